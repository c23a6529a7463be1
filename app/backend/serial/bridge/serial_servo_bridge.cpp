/*
 * The serial bridge's firmware operations and its process-wide instance. loadFirmware queues a job
 * that reads the file with the configured reader and reports its header. startFirmwareUpdate marks
 * an upgrade active, stops the sessions and queues a job that drives runFirmwareUpdate over this
 * bridge's link. The shared _firmware state holds the active flag, last reported stage, whether
 * erase began and any cancel request; the update's callbacks write it and cancelFirmwareUpdate
 * reads it.
 */
#include "app/backend/serial/bridge/serial_servo_bridge.hpp"

#include "app/backend/serial/bootloader/iap_client.hpp"

namespace corvantis::serial {

namespace {

using Kind = ServoEventKind;

}  // namespace

SerialServoBridge& SerialServoBridge::instance() {
  // Never opens its link and never runs a job, so it needs no loop: a fixed clock will do.
  static SerialServoBridge bridge(createSystemSerialLink(),
                                  SerialHostClock(SerialHostClock::Options{[] { return async::Duration(0); }, 0}));
  return bridge;
}

// Firmware

ServoRequestId SerialServoBridge::loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) {
  const auto id = _nextId();
  // The bytes and name are moved into the job, so it owns them until it runs.
  _enqueue([this, id, bytes = std::move(bytes), fileName = std::move(fileName)]() mutable {
    return _failureAsError(id, "解析固件文件失败: ", _loadFirmware(id, std::move(bytes), std::move(fileName)));
  });
  return id;
}

async::Task<void> SerialServoBridge::_loadFirmware(ServoRequestId id, ServoBytes bytes, std::string fileName) {
  // Throws rather than emitting, so the missing reader ends the job as a failure.
  if (!_firmwareReader) throw StateError("没有可用的固件文件读取器");
  const FirmwareInfo info = _firmwareReader(bytes);
  // The version is "major.minor", e.g. major 1 and minor 2 give "1.2".
  _emit(id, Kind::FirmwareLoaded{fileName, static_cast<std::int64_t>(bytes.size()),
                                 std::to_string(info.header.versionMajor) + "." +
                                     std::to_string(info.header.versionMinor),
                                 info.hardwareVersion, info.header.originalSize, info.crc32});
  _emit(id, Kind::OperationComplete{"loadFirmware"});
  co_return;
}

ServoRequestId SerialServoBridge::startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string,
                                                      std::optional<int> targetServoId, bool forceUpgrade,
                                                      bool eraseNvs) {
  const auto id = _nextId();
  // Checked before the closed-port check, so a second request gets this message even if the port
  // has since closed.
  if (_firmware.active) {
    // Answered now, not queued: the running upgrade holds the queue until it ends.
    _emit(id, Kind::FirmwareFinished{false, "固件升级已在进行中"});
    return id;
  }
  if (_refusedWhileClosed(id, Kind::FirmwareFinished{false, "未连接串口"})) return id;
  // Marked active before the job runs, so a cancel arriving while it waits in the queue is already
  // recorded.
  _firmware = FirmwareState{true, false, false, std::nullopt};
  _stopAllSessions();
  _enqueue([this, id, bytes = std::move(bytes), targetServoId, forceUpgrade, eraseNvs]() mutable {
    return _firmwareUpdateJob(id, std::move(bytes), targetServoId, forceUpgrade, eraseNvs);
  });
  return id;
}

async::Task<void> SerialServoBridge::_firmwareUpdateJob(ServoRequestId id, ServoBytes bytes,
                                                        std::optional<int> targetServoId, bool forceUpgrade,
                                                        bool eraseNvs) {
  FirmwareUpdateOptions options;
  options.eraseNvs = eraseNvs;
  options.forceUpgrade = forceUpgrade;
  options.servoId = targetServoId;
  options.link = &link();
  // Falls back to the IAP default rate when the link reports no baud rate.
  options.workBaudRate = link().baudRate().value_or(kIapDefaultBaudRate);
  options.onProgress = [this, id](FirmwareStage stage, double percent) {
    _firmware.stage = stage;
    // Once erase is reported, cancelFirmwareUpdate rejects every later cancel.
    if (stage == FirmwareStage::erase) _firmware.writeStarted = true;
    _emit(id, Kind::FirmwareProgress{std::string(firmwareStageName(stage)), percent});
  };
  options.onBaudNegotiated = [this, id](int requested, int effective) {
    _emit(id, Kind::FirmwareBaudNegotiated{requested, effective});
  };
  options.isCancelled = [this] { return _firmware.cancelRequested; };

  FirmwareUpdateResult result;
  std::exception_ptr failure;
  try {
    result = co_await runFirmwareUpdate(std::move(bytes), _firmwareReader, std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  // A thrown failure becomes a failed result, so the reset and the finish event below run on both
  // paths.
  if (failure) result = FirmwareUpdateResult::failed(failureText(failure));
  if (result.success) _emit(id, Kind::FirmwareProgress{std::string(firmwareStageName(FirmwareStage::completed)), 100});
  // Cleared first, so a new upgrade may be asked for as soon as the finish arrives.
  _firmware = FirmwareState{};
  _emit(id, Kind::FirmwareFinished{result.success, result.message});
}

ServoRequestId SerialServoBridge::cancelFirmwareUpdate() {
  const auto id = _nextId();
  // With no upgrade running the id is returned and no event is emitted.
  if (!_firmware.active) return id;
  // Allowed before erase, either before any stage is reported or while the reported stage permits
  // it; e.g. after "erase" it is rejected.
  if (!_firmware.writeStarted && (!_firmware.stage || firmwareStageAllowsCancel(*_firmware.stage))) {
    _firmware.cancelRequested = true;  // heeded at the driver's next look
  } else {
    _emit(id, Kind::FirmwareCancelRejected{"当前阶段无法取消，固件写入已开始"});
  }
  return id;
}

}  // namespace corvantis::serial
