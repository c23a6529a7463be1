/*
 * Drives one servo's upgrade through its boot loader. runFirmwareUpdate reads the file with the
 * given reader, and runPreparedFirmwareUpdate checks the inputs. A FirmwareUpdateRun then makes up
 * to kAttempts attempts: each enters the boot loader (_enterIapAttempt, using
 * _handshakeAfterReboot for each speed's timed window), transfers the image (_runIapTransfer) and
 * restores the work speed. The run's fields carry what one attempt learned to the next: the stage
 * reached, whether an erase began, the speeds negotiated and the speed at the last failure. These
 * decide the next attempt's candidate speeds and whether _resetFailedIapDevice runs at the end.
 */
#include "app/backend/serial/firmware/firmware_updater.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "app/backend/serial/bootloader/iap_client.hpp"
#include "app/backend/serial/bootloader/iap_protocol.hpp"
#include "app/backend/serial/protocol/servo_protocol.hpp"
#include "platform/async/timing.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

namespace {

using namespace std::chrono_literals;

// Attempt 0 plus three retries. The failure text reports the index of the last failed attempt,
// which equals the number of retries made.
constexpr int kAttempts = 4;
// How long each candidate speed has to answer handshakes in the windowed (reboot) path.
constexpr async::Duration kHandshakeWindow = 300ms;
constexpr async::Duration kRetryPause = 500ms;
// The pause _restoreWorkBaudRate always takes before switching the link back to the work speed.
constexpr async::Duration kBeforeRestore = 1s;
// The single reply wait used at each speed while probing for a boot loader left waiting.
constexpr async::Duration kResetProbeWait = 50ms;
constexpr const char* kCancelled = "操作已取消";

// Formats microseconds as milliseconds with one decimal; for example, 1234 becomes "1.2ms".
std::string milliseconds(std::int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fms", static_cast<double>(micros) / 1000.0);
  return text;
}

// The handshake payload: the image's hardware id, appended by detail::appendU32Le.
SerialBytes hardwareIdData(std::uint32_t hardwareId) {
  SerialBytes bytes;
  detail::appendU32Le(bytes, hardwareId);
  return bytes;
}

// Appends `rate` unless present: the first occurrence keeps its place.
void addUnique(std::vector<int>& rates, int rate) {
  if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
}

// One run of the driver: the state that lasts across its attempts.
class FirmwareUpdateRun {
 public:
  // _link is bound from _options after _options is initialised, so the member declaration order
  // matters. runPreparedFirmwareUpdate has already rejected a null link.
  FirmwareUpdateRun(FirmwareInfo info, FirmwareUpdateOptions options)
      : _info(std::move(info)), _options(std::move(options)), _link(*_options.link),
        _loop(async::EventLoop::current()) {}

  async::Task<FirmwareUpdateResult> run();

 private:
  // Having no callback means the run is never cancelled.
  bool _cancelled() const { return _options.isCancelled && _options.isCancelled(); }
  void _report(FirmwareStage stage, double percent) {
    if (_options.onProgress) _options.onProgress(stage, percent);
  }
  // A stage of the transfer: remembered as the last entered; the erase marks the erase as begun.
  void _transferStage(FirmwareStage stage, double percent) {
    _lastStage = stage;
    // The attempt flag decides whether to pause before a retry. The run flag decides whether the
    // final reset runs.
    if (stage == FirmwareStage::erase) _eraseBegunInAttempt = _eraseBegunInRun = true;
    _report(stage, percent);
  }
  std::vector<int> _candidateSpeeds(int attempt) const;
  async::Task<std::unique_ptr<IapProtocol>> _enterIapAttempt(std::vector<int> speeds, bool sendReboot,
                                                             bool useRetryHandshake);
  async::Task<bool> _handshakeAfterReboot(IapProtocol& iap, async::Stopwatch& window, async::Stopwatch& attemptWatch,
                                          detail::IapHandshakeTrace& trace);
  async::Task<void> _runIapTransfer(IapProtocol& iap);
  async::Task<void> _restoreWorkBaudRate();
  async::Task<void> _resetFailedIapDevice();

  FirmwareInfo _info;
  FirmwareUpdateOptions _options;
  SerialLink& _link;
  const async::EventLoop& _loop;

  FirmwareStage _lastStage = FirmwareStage::connect;
  // Set once any reboot frame has gone out. Together with forceUpgrade, it allows the final reset
  // when no erase began.
  bool _rebootSent = false;
  bool _eraseBegunInRun = false;
  bool _eraseBegunInAttempt = false;
  bool _handshakePassed = false;
  // Filled by _runIapTransfer. Read when choosing later attempts' candidate speeds and the final
  // reset's probe speeds.
  std::vector<int> _negotiatedRates;  // oldest first, no duplicates
  std::optional<std::string> _lastFailure;
  int _lastFailedAttempt = 0;
  // The link's speed when the last attempt failed, or the default when the link reports none.
  int _speedAtLastFailure = kIapDefaultBaudRate;
  // The speed tried first in the next attempt: the failure speed if the failure came during erase,
  // write or verify, otherwise the default.
  int _firstCandidateSpeed = kIapDefaultBaudRate;
};

// Attempt 0 tries only the default speed. Later attempts try, in order and without repeats: the
// chosen first speed, the default, the failure speed, each negotiated speed oldest first, then the
// fallback. For example, with default D and a failure while writing at a negotiated 3000000, the
// list is 3000000, D, 6000000.
std::vector<int> FirmwareUpdateRun::_candidateSpeeds(int attempt) const {
  std::vector<int> speeds;
  if (attempt == 0) {
    speeds.push_back(kIapDefaultBaudRate);
    return speeds;
  }
  addUnique(speeds, _firstCandidateSpeed);
  addUnique(speeds, kIapDefaultBaudRate);
  addUnique(speeds, _speedAtLastFailure);
  for (int rate : _negotiatedRates) addUnique(speeds, rate);
  addUnique(speeds, kIapFallbackBaudRate);
  return speeds;
}

async::Task<FirmwareUpdateResult> FirmwareUpdateRun::run() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Cancellation is checked here only between attempts. Inside an attempt, the steps check it
    // themselves up to the erase.
    if (_cancelled()) break;
    // Per-attempt state is cleared. The run-wide fields are kept for choosing the next speeds.
    _lastStage = FirmwareStage::connect;
    _handshakePassed = false;
    _eraseBegunInAttempt = false;

    std::exception_ptr failure;
    bool cancelledAfterTransfer = false;
    try {
      // The retry stage reports the attempt number in place of a percent.
      if (attempt > 0) _report(FirmwareStage::retry, attempt);
      _report(FirmwareStage::connect, 0);
      _report(FirmwareStage::connect, 100);
      _report(FirmwareStage::handshake, 0);
      // With forceUpgrade, attempt 0 sends no reboot frame and polls with handshakeWithRetry while
      // the servo is power-cycled. Every other attempt sends the reboot and uses the timed window.
      const bool useRetryHandshake = _options.forceUpgrade && attempt == 0;
      auto iap = co_await _enterIapAttempt(_candidateSpeeds(attempt), !useRetryHandshake, useRetryHandshake);
      _handshakePassed = true;
      _report(FirmwareStage::handshake, 100);
      co_await _runIapTransfer(*iap);
      _report(FirmwareStage::reconnect, 0);
      co_await _restoreWorkBaudRate();
      // A cancel noticed after a finished transfer still ends as a cancelled failure, not a
      // success, and the loop stops.
      if (_cancelled()) {
        cancelledAfterTransfer = true;
      } else {
        _report(FirmwareStage::completed, 100);
        co_return FirmwareUpdateResult::succeeded();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (cancelledAfterTransfer) {
      _lastFailedAttempt = attempt;
      break;
    }

    _lastFailure = failureText(failure);
    // Read before any speed is restored, so it is the speed at which the failure happened.
    _speedAtLastFailure = _link.baudRate().value_or(kIapDefaultBaudRate);
    // A boot loader that answered once may need a moment; one that never answered is not waited for,
    // and after an erase every moment counts against the servo left without firmware.
    if (_handshakePassed && !_eraseBegunInAttempt && attempt != kAttempts - 1 && !_cancelled()) {
      co_await async::delay(kRetryPause);
    }
    // Only the erase, write and verify stages count as during the transfer. A failure in execute
    // or in any earlier stage sends the next attempt back to the default speed first.
    const bool duringTransfer = _lastStage == FirmwareStage::erase || _lastStage == FirmwareStage::write ||
                                _lastStage == FirmwareStage::verify;
    _firstCandidateSpeed = duringTransfer ? _speedAtLastFailure : kIapDefaultBaudRate;
    _lastFailedAttempt = attempt;
  }

  // The final reset runs only when no erase began anywhere in the run and a boot loader may have
  // been entered: a reboot was sent, or the run was forced. After an erase there is no old
  // firmware to return to.
  if (!_eraseBegunInRun && (_rebootSent || _options.forceUpgrade)) co_await _resetFailedIapDevice();

  // The restore is attempted even after a cancel or a failed reset probe, so the link ends at the
  // work speed whenever possible.
  std::exception_ptr restoreFailure;
  try {
    _report(FirmwareStage::reconnect, 0);
    co_await _restoreWorkBaudRate();
  } catch (...) {
    restoreFailure = std::current_exception();
  }
  if (restoreFailure) {
    // Already worded by _restoreWorkBaudRate.
    _lastFailure = failureText(restoreFailure) + "; " + _lastFailure.value_or("");
  }
  // A cancel takes precedence over any collected failure text.
  if (_cancelled()) co_return FirmwareUpdateResult::failed(kCancelled);
  // Without any recorded failure text, a handshake failure is reported.
  co_return FirmwareUpdateResult::failed("固件更新失败，已重试 " + std::to_string(_lastFailedAttempt) + " 次：" +
                                         _lastFailure.value_or("握手失败"));
}

// Waits kBeforeRestore, sets the work speed and discards input received in the meantime. Any
// failure is rethrown as an IapCommandException carrying the cause's text.
async::Task<void> FirmwareUpdateRun::_restoreWorkBaudRate() {
  co_await async::delay(kBeforeRestore);
  std::exception_ptr failure;
  try {
    co_await _link.setBaudRate(_options.workBaudRate);
    _link.discardInput();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw IapCommandException("恢复工作波特率失败: " + failureText(failure));
}

async::Task<std::unique_ptr<IapProtocol>> FirmwareUpdateRun::_enterIapAttempt(std::vector<int> speeds, bool sendReboot,
                                                                              bool useRetryHandshake) {
  // Checked before any traffic, so a cancel between attempts sends nothing.
  if (_cancelled()) throw IapCommandException(kCancelled);
  async::Stopwatch attemptWatch(_loop);
  attemptWatch.start();
  async::Stopwatch window(_loop);
  // These stay empty when no reboot frame is sent, and describe then leaves out the reboot
  // timings.
  std::optional<std::int64_t> rebootStart;
  std::optional<std::int64_t> rebootEnd;

  if (sendReboot) {
    // The reboot is a servo-protocol frame, so it goes out at the work speed. It is broadcast only
    // when there is no servo id, which only forced runs allow.
    if (_link.baudRate() != _options.workBaudRate) co_await _link.setBaudRate(_options.workBaudRate);
    _link.discardInput();
    rebootStart = attemptWatch.elapsed().count();
    const int target = _options.servoId.value_or(servoBroadcastId);
    co_await _link.write(buildServoFrame(target, ServoInstruction::restartToBootLoader));
    rebootEnd = attemptWatch.elapsed().count();
    window.start();
    _rebootSent = true;
  }

  const std::uint32_t hardwareId = _info.hardwareVersion;
  std::vector<detail::IapHandshakeTrace> traces;
  // Each speed is tried in turn. Input is discarded after each speed change, so bytes received at
  // the previous speed are not read as replies.
  for (int speed : speeds) {
    if (_cancelled()) throw IapCommandException(kCancelled);
    const auto changeStart = attemptWatch.elapsed();
    co_await _link.setBaudRate(speed);
    const auto changeTime = attemptWatch.elapsed() - changeStart;
    _link.discardInput();
    auto iap = std::make_unique<IapProtocol>(_link, _loop);
    bool answered = false;
    if (useRetryHandshake) {
      // The forced first attempt uses the library's retrying handshake, which keeps no trace.
      answered = co_await handshakeWithRetry(*iap, hardwareId, [this] { return _cancelled(); });
    } else {
      detail::IapHandshakeTrace trace;
      trace.baudRate = speed;
      trace.baudChangeUs = changeTime.count();
      trace.rebootWriteStartUs = rebootStart;
      trace.rebootWriteEndUs = rebootEnd;
      // A trace is recorded for every windowed speed tried. They are listed in the failure message
      // only when no speed answers.
      traces.push_back(std::move(trace));
      window.start();
      answered = co_await _handshakeAfterReboot(*iap, window, attemptWatch, traces.back());
    }
    // The first speed that answers wins, and its protocol object goes to the caller for the
    // transfer.
    if (answered) co_return iap;
    // The next speed's window starts where this one ended.
    window.reset();
  }

  std::string message = "握手失败：" + std::to_string(kHandshakeWindow.count() / 1000) + "ms 窗口内未收到有效握手应答";
  for (const auto& trace : traces) message += "；[" + trace.describe() + "]";
  throw IapCommandException(message);
}

async::Task<bool> FirmwareUpdateRun::_handshakeAfterReboot(IapProtocol& iap, async::Stopwatch& window,
                                                           async::Stopwatch& attemptWatch,
                                                           detail::IapHandshakeTrace& trace) {
  // Not handshakeOnce: an invalid reply here only counts against the window (the line may still carry
  // the reboot's echo or the servo's last words), and the traces need the write times.
  const std::uint32_t hardwareId = _info.hardwareVersion;
  // Sends one handshake and waits for one reply per round, until the window runs out or a cancel
  // is seen.
  while (window.elapsed() < kHandshakeWindow && !_cancelled()) {
    // Recorded only once, at the first send at this speed.
    if (!trace.firstHandshakeUs) trace.firstHandshakeUs = attemptWatch.elapsed().count();
    trace.handshakesSent++;
    const auto writeStart = attemptWatch.elapsed();
    co_await iap.sendRequest(IapCommand::handshake, hardwareIdData(hardwareId));
    trace.handshakeWriteUs += (attemptWatch.elapsed() - writeStart).count();

    const auto rest = kHandshakeWindow - window.elapsed();
    // With 1 to 4999 microseconds of the window left, the reply wait is cut to that remainder; for
    // example, 2000us left gives a 2000us wait. With more left, or with the window already
    // overrun, the standard handshake wait is used.
    const auto wait = (rest >= 1us && rest <= 4999us) ? rest : IapWait::handshake;
    std::optional<IapResponseFrame> frame;
    try {
      // No reply, or an invalid reply, is counted and the loop continues. Any other exception ends
      // the attempt.
      frame = co_await iap.receiveResponse(wait);
    } catch (const IapNoResponse& none) {
      trace.noDataCount++;
      trace.lastReceive = none.message();
    } catch (const IapInvalidResponse& invalid) {
      trace.invalidCount++;
      trace.lastReceive = invalid.message();
      trace.invalidReason = invalid.message();
    }
    if (!frame) continue;
    // A wrong hardware id, a device error or another reply ends the attempt.
    validateHandshakeResponse(hardwareId, *frame);
    co_return true;
  }
  co_return false;
}

async::Task<void> FirmwareUpdateRun::_runIapTransfer(IapProtocol& iap) {
  // Order matters: the write length and the device maximum are read at the handshake speed, before
  // negotiateBaudRate is given the link and may change its speed.
  const int writeLength = co_await getWriteMaxLength(iap);
  const int maximum = co_await getMaxBaudRate(iap);
  const int rate = co_await negotiateBaudRate(iap, _link, maximum);
  // Kept so that later attempts and the final reset also look for the boot loader at this speed.
  addUnique(_negotiatedRates, rate);
  if (_options.onBaudNegotiated) _options.onBaudNegotiated(maximum, rate);

  // The last point a cancel is heeded: from the erase on the servo has no firmware until the end.
  if (_cancelled()) throw IapCommandException(kCancelled);

  _transferStage(FirmwareStage::erase, 0);
  const bool erased = co_await eraseFlash(iap, _info.flashAddress, _info.dataSize);
  if (!erased) throw IapCommandException("擦除失败");
  // NVS is erased only when requested and when the image names a non-empty NVS region at a
  // non-zero address.
  if (_options.eraseNvs && _info.nvsAddress != 0 && _info.nvsSize != 0) {
    const bool nvsErased = co_await eraseFlash(iap, _info.nvsAddress, _info.nvsSize);
    if (!nvsErased) throw IapCommandException("NVS擦除失败");
  }
  _transferStage(FirmwareStage::erase, 100);

  _transferStage(FirmwareStage::write, 0);
  // Write progress also goes through _transferStage, so a failure mid-write leaves the last stage
  // at write.
  co_await writeFirmwareData(
      iap, _info.flashAddress, _info.data, rate,
      [this](int percent) { _transferStage(FirmwareStage::write, percent); },
      writeLength);

  _transferStage(FirmwareStage::verify, 0);
  // Verification covers only originalSize bytes against the header's CRC, not the padded dataSize
  // that was written.
  const bool verified = co_await verifyFirmware(iap, _info.flashAddress, _info.header.originalSize, _info.crc32);
  if (!verified) throw IapCommandException("验证失败");
  _transferStage(FirmwareStage::verify, 100);

  _transferStage(FirmwareStage::execute, 0);
  const bool executed = co_await executeFirmware(iap, _info.flashAddress);
  if (!executed) throw IapCommandException("执行失败");
  _transferStage(FirmwareStage::execute, 100);
}

async::Task<void> FirmwareUpdateRun::_resetFailedIapDevice() {
  // A boot loader that was reached but not flashed keeps waiting; find it at any speed it may be on and
  // send it back to the old firmware.
  std::vector<int> speeds;
  // The current speed is probed first, then the default, each negotiated speed and the fallback,
  // without repeats.
  if (auto current = _link.baudRate()) addUnique(speeds, *current);
  addUnique(speeds, kIapDefaultBaudRate);
  for (int rate : _negotiatedRates) addUnique(speeds, rate);
  addUnique(speeds, kIapFallbackBaudRate);

  for (int speed : speeds) {
    bool reset = false;
    try {
      co_await _link.setBaudRate(speed);
      _link.discardInput();
      IapProtocol iap(_link, _loop);
      co_await iap.sendRequest(IapCommand::handshake, hardwareIdData(_info.hardwareVersion));
      // One short wait per speed. When nothing arrives, the exception is caught below and the next
      // speed is tried.
      const auto frame = co_await iap.receiveResponse(kResetProbeWait);
      // Any handshake, value or status reply with error code 0 or 12 counts. The device id comes
      // from the low 16 bits of the data, and a zero id is not used.
      const bool handshakeReply = frame.command == IapCommand::handshake || frame.command == IapCommand::replyValue ||
                                  frame.command == IapCommand::replyStatus;
      const std::uint32_t deviceId = frame.data & 0xFFFF;
      if (handshakeReply && (frame.errorCode == 0 || frame.errorCode == 12) && deviceId != 0) {
        // A full handshake with the device's own id must succeed before the reset is sent.
        const auto attempt = co_await handshakeOnce(iap, deviceId);
        if (std::holds_alternative<IapHandshakeOk>(attempt)) reset = co_await resetDevice(iap);
      }
    } catch (...) {
      // Not at this speed: try the next.
    }
    // Stops at the first speed where the reset succeeded. If no speed succeeds, it returns
    // quietly.
    if (reset) co_return;
  }
}

}  // namespace

// An absent message prints as null, as in "FirmwareUpdateResult(success: true, message: null)".
std::string FirmwareUpdateResult::toString() const {
  return std::string("FirmwareUpdateResult(success: ") + (success ? "true" : "false") +
         ", message: " + message.value_or("null") + ")";
}

// Completed, like the stages before the erase, still allows a cancel. Every stage from the erase
// through reconnect does not.
bool firmwareStageAllowsCancel(FirmwareStage stage) {
  switch (stage) {
    case FirmwareStage::erase:
    case FirmwareStage::write:
    case FirmwareStage::verify:
    case FirmwareStage::execute:
    case FirmwareStage::reconnect:
      return false;
    case FirmwareStage::parse:
    case FirmwareStage::connect:
    case FirmwareStage::handshake:
    case FirmwareStage::retry:
    case FirmwareStage::completed:
      break;
  }
  return true;
}

async::Task<FirmwareUpdateResult> runFirmwareUpdate(SerialBytes firmwareBytes, FirmwareFileReader readFirmware,
                                                    FirmwareUpdateOptions options) {
  std::optional<FirmwareInfo> info;
  std::exception_ptr failure;
  // Parse failures, including a missing reader, become failed results. The parse stage reports 0
  // before the read and 100 after it.
  try {
    if (options.onProgress) options.onProgress(FirmwareStage::parse, 0);
    if (!readFirmware) throw StateError("没有可用的固件文件读取器");
    info = readFirmware(firmwareBytes);
    if (options.onProgress) options.onProgress(FirmwareStage::parse, 100);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return FirmwareUpdateResult::failed("解析固件文件失败: " + failureText(failure));
  // info always holds a value here, because any throw while reading set failure and returned
  // above.
  co_return co_await runPreparedFirmwareUpdate(std::move(*info), std::move(options));
}

async::Task<FirmwareUpdateResult> runPreparedFirmwareUpdate(FirmwareInfo info, FirmwareUpdateOptions options) {
  // The checks run in order and each returns a failed result before any serial traffic: cancel,
  // zero hardware id, a missing or out-of-range (0 to 253) servo id unless forced, then a missing
  // link.
  if (options.isCancelled && options.isCancelled()) co_return FirmwareUpdateResult::failed(kCancelled);
  if (info.hardwareVersion == 0) co_return FirmwareUpdateResult::failed("固件缺少有效硬件 ID，无法开始更新");
  if (!options.forceUpgrade && (!options.servoId || *options.servoId < 0 || *options.servoId > 253)) {
    co_return FirmwareUpdateResult::failed("普通更新需要有效的单播舵机 ID");
  }
  if (options.link == nullptr) co_return FirmwareUpdateResult::failed("未连接串口");
  FirmwareUpdateRun run(std::move(info), std::move(options));
  co_return co_await run.run();
}

namespace detail {

// Joins the parts with a full-width comma. The reboot timings appear only when a reboot was sent,
// and the gap only when a handshake was sent. For example, a reboot written from 1000us to 3500us
// shows a reboot write of 2.5ms.
std::string IapHandshakeTrace::describe() const {
  std::vector<std::string> parts;
  parts.push_back("波特率=" + std::to_string(baudRate));
  parts.push_back("串口配置=" + milliseconds(baudChangeUs));
  if (rebootWriteStartUs && rebootWriteEndUs) {
    parts.push_back("重启写入=" + milliseconds(*rebootWriteEndUs - *rebootWriteStartUs));
  }
  if (firstHandshakeUs && rebootWriteEndUs) {
    parts.push_back("重启写入返回→首握手调用=" + milliseconds(*firstHandshakeUs - *rebootWriteEndUs));
  }
  if (handshakesSent == 0) parts.push_back("首握手未发出");
  parts.push_back("握手发送=" + std::to_string(handshakesSent) + " 次/写入累计" + milliseconds(handshakeWriteUs));
  parts.push_back("无数据=" + std::to_string(noDataCount) + " 次");
  parts.push_back("无效帧=" + std::to_string(invalidCount) + " 次");
  if (invalidReason) parts.push_back("无效帧原因=" + *invalidReason);
  if (lastReceive) parts.push_back("末次接收=" + *lastReceive);
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "，") + parts[i];
  return text;
}

}  // namespace detail
}  // namespace corvantis::serial
