#include "app/backend/serial/bridge/serial_servo_bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "app/backend/serial/bootloader/iap_client.hpp"
#include "app/backend/serial/link/timestamped_serial_link.hpp"
#include "app/backend/serial/protocol/servo_records.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::serial {

namespace {

using Kind = ServoEventKind;

constexpr int kScanLastId = 253;
constexpr int kScanTotal = 254;

std::string upperHex2(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

std::string shortReadText(int expected, std::size_t actual) {
  return "读取数据长度不足: 期望" + std::to_string(expected) + "字节, 实际" + std::to_string(actual) + "字节";
}

std::string servoErrorText(int error) { return "舵机错误代码: " + std::to_string(error); }

// The parameters of a WRITE or REG WRITE: the start address, then the register bytes.
ServoBytes addressed(int address, const ServoBytes& data) {
  ServoBytes params(data.size() + 1);
  params[0] = static_cast<std::uint8_t>(address);
  std::copy(data.begin(), data.end(), params.begin() + 1);
  return params;
}

// The label that starts a failed position write's error text.
std::string modeErrorLabel(WriteMode mode) {
  switch (mode) {
    case WriteMode::sync:
      return "同步写";
    case WriteMode::async:
      return "异步写";
    case WriteMode::normal:
      break;
  }
  return "普通写";
}

// A synchronous write with no IDs listed goes to the addressed servo alone.
std::vector<int> syncTargets(int servoId, std::vector<int> syncIds) {
  if (syncIds.empty()) syncIds.push_back(servoId);
  return syncIds;
}

async::Duration sweepPause(std::int64_t ms) {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, SerialServoBridge::sweepPauseMaxMs));
}

// a + b without overflow: the sweep's step comes from outside and may be anything.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > max - b) return max;
  if (b < 0 && a < min - b) return min;
  return a + b;
}

std::int64_t limitPosition(std::int64_t position) { return std::clamp<std::int64_t>(position, -32768, 32767); }

// The clock of a bridge made without one: a stopwatch on the current loop.
SerialHostClock defaultClock(std::optional<SerialHostClock> clock) {
  if (clock) return std::move(*clock);
  return SerialHostClock();
}

}  // namespace

SerialServoBridge::SerialServoBridge(std::shared_ptr<SerialLink> link, std::optional<SerialHostClock> clock)
    : _link(std::move(link)), _clock(defaultClock(std::move(clock))) {
  _link->setOnUnexpectedClose([this](const std::string& message) { _handleUnexpectedClose(message); });
}

SerialServoBridge::~SerialServoBridge() { _link->setOnUnexpectedClose({}); }

SerialServoBridge& SerialServoBridge::instance() {
  // Never opens its link and never runs a job, so it needs no loop: a fixed clock will do.
  static SerialServoBridge bridge(createSystemSerialLink(),
                                  SerialHostClock(SerialHostClock::Options{[] { return async::Duration(0); }, 0}));
  return bridge;
}

void SerialServoBridge::_emit(ServoRequestId requestId, ServoEventKind kind) {
  _events.emit(ServoEvent{requestId, std::move(kind)});
}

void SerialServoBridge::_enqueue(async::JobQueue::Job<void> job) { (void)_queue.enqueue(std::move(job)); }

async::Future<void> SerialServoBridge::_stopAllSessions() {
  _sessions.realtimeGeneration++;
  _sessions.realtimeRequestId.reset();
  _sessions.autoScanRunning = false;
  _sessions.autoScanGeneration++;
  _sessions.autoStepRunning = false;
  _sessions.autoStepGeneration++;
  _sessions.scanCancel = true;
  _sessions.scanGeneration++;
  return async::Future<void>::done();
}

// Transactions

async::Task<std::optional<SerialReceivedChunk>> SerialServoBridge::_readChunk(async::Duration timeout) {
  if (auto* stamped = dynamic_cast<TimestampedSerialLink*>(_link.get())) {
    auto chunk = co_await stamped->nextTimestampedChunk(timeout);
    co_return chunk;
  }
  // A link without reception times: stamp the bytes when the read returns.
  auto bytes = co_await _link->nextChunk(timeout);
  if (!bytes) co_return std::nullopt;
  co_return SerialReceivedChunk::stampedAt(std::move(*bytes),
                                           _clock.epochAnchorMs() * 1000 + _clock.elapsed().count());
}

async::Task<ServoTransactionResult> SerialServoBridge::_transact(int instruction, ServoBytes params, int servoId) {
  if (!_link->isOpen()) throw ServoLinkException("串口未连接");
  const ServoBytes frame = buildServoFrame(servoId, instruction, params);
  _link->discardInput();
  co_await _link->write(frame);
  if (!_link->isOpen()) throw ServoLinkException("串口连接已中断");

  ServoFrameBuffer buffer;
  const async::Duration deadline = _clock.elapsed() + replyDeadline;
  while (true) {
    const async::Duration remaining = deadline - _clock.elapsed();
    if (remaining < async::Duration(1)) throw ServoLinkException("等待响应超时");
    auto chunk = co_await _readChunk(remaining);
    if (!_link->isOpen()) throw ServoLinkException("串口连接已中断");
    // A read may come back empty before the deadline (a driver's timer, a spurious wake-up): the wait
    // ends only once the deadline has passed.
    if (!chunk) continue;
    buffer.append(chunk->bytes);
    if (auto reply = takeServoReply(buffer, frame, servoId)) {
      co_return ServoTransactionResult{_clock.elapsed(), chunk->receivedAtEpochUs, chunk->receivedAtMs,
                                       std::move(*reply)};
    }
  }
}

async::Task<ServoCapturedRead> SerialServoBridge::_readDataCaptured(int servoId, int address, int length) {
  // Built apart: g++ 12 cannot lower an initializer list in a coroutine call.
  ServoBytes params(2);
  params[0] = static_cast<std::uint8_t>(address);
  params[1] = static_cast<std::uint8_t>(length);
  auto result = co_await _transact(ServoInstruction::read, std::move(params), servoId);
  const auto actual = result.response.params.size();
  if (actual < static_cast<std::size_t>(length)) {
    throw ServoLinkException(shortReadText(length, actual));
  }
  co_return ServoCapturedRead{std::move(result.response.params), result.observedAt, result.receivedAtEpochUs,
                              result.receivedAtMs};
}

async::Task<ServoBytes> SerialServoBridge::_readData(int servoId, int address, int length) {
  auto read = co_await _readDataCaptured(servoId, address, length);
  co_return std::move(read.bytes);
}

async::Task<void> SerialServoBridge::_checkedWrite(int instruction, int servoId, int address, ServoBytes data) {
  auto result = co_await _transact(instruction, addressed(address, data), servoId);
  if (result.response.error != 0) {
    throw ServoLinkException(servoErrorText(result.response.error));
  }
}

async::Task<void> SerialServoBridge::_writeDataChecked(int servoId, int address, ServoBytes data) {
  co_await _checkedWrite(ServoInstruction::write, servoId, address, std::move(data));
}

async::Task<void> SerialServoBridge::_regWriteChecked(int servoId, int address, ServoBytes data) {
  co_await _checkedWrite(ServoInstruction::regWrite, servoId, address, std::move(data));
}

async::Task<void> SerialServoBridge::_writeControlNoWait(ServoBytes frame) { co_await _link->write(std::move(frame)); }

async::Task<void> SerialServoBridge::_syncWriteSamePayload(int address, ServoBytes payload, std::vector<int> servoIds) {
  ServoBytes params(2);
  params[0] = static_cast<std::uint8_t>(address);
  params[1] = static_cast<std::uint8_t>(payload.size());
  for (int id : servoIds) {
    params.push_back(static_cast<std::uint8_t>(id));
    params.insert(params.end(), payload.begin(), payload.end());
  }
  co_await _link->write(buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, params));
}

// Connection

ServoRequestId SerialServoBridge::refreshPorts() {
  const auto id = _ids.next();
  _enqueue([this, id] { return _refreshPortsJob(id); });
  return id;
}

async::Task<void> SerialServoBridge::_refreshPortsJob(ServoRequestId id) {
  std::exception_ptr failure;
  try {
    auto names = co_await _link->availablePortNames();
    std::vector<SerialPortInfo> ports;
    for (auto& name : names) ports.push_back(SerialPortInfo{std::move(name), "usb"});
    _emit(id, Kind::Ports{std::move(ports)});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _emit(id, Kind::Error{"获取串口列表失败: " + failureText(failure)});
}

ServoRequestId SerialServoBridge::connect(std::string portName, int baudRate) {
  const auto id = _ids.next();
  _enqueue([this, id, portName = std::move(portName), baudRate]() mutable {
    return _connectJob(id, std::move(portName), baudRate);
  });
  return id;
}

async::Task<void> SerialServoBridge::_connectJob(ServoRequestId id, std::string portName, int baudRate) {
  std::exception_ptr failure;
  try {
    const bool supported = co_await _link->isSupported();
    if (!supported) throw StateError("当前系统不支持串口");
    co_await _link->open(baudRate, portName);
    _portName = _link->portName();
    _baudRate = _link->baudRate();
    _emit(id, Kind::Connected{_portName.value_or(portName), _baudRate.value_or(baudRate)});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _emit(id, Kind::Error{"无法打开串口 " + portName + ": " + failureText(failure)});
}

ServoRequestId SerialServoBridge::disconnect() {
  const auto id = _ids.next();
  (void)_stopAllSessions();
  _enqueue([this, id] { return _disconnectJob(id); });
  return id;
}

async::Task<void> SerialServoBridge::_disconnectJob(ServoRequestId id) {
  std::exception_ptr failure;
  try {
    co_await _link->close();
  } catch (...) {
    failure = std::current_exception();
  }
  _portName.reset();
  _baudRate.reset();
  if (failure) {
    _emit(id, Kind::Error{"断开串口失败: " + failureText(failure)});
  } else {
    _emit(id, Kind::Disconnected{});
  }
}

ServoRequestId SerialServoBridge::checkConnection() {
  const auto id = _ids.next();
  _enqueue([this, id] { return _checkConnectionJob(id); });
  return id;
}

async::Task<void> SerialServoBridge::_checkConnectionJob(ServoRequestId id) {
  std::optional<std::int64_t> baudRate;
  if (_baudRate) baudRate = *_baudRate;
  _emit(id, Kind::ConnectionState{_link->isOpen(), _portName, baudRate});
  co_return;
}

async::Task<void> SerialServoBridge::_emitJob(ServoRequestId id, ServoEventKind kind) {
  _emit(id, std::move(kind));
  co_return;
}

void SerialServoBridge::_handleUnexpectedClose(const std::string&) {
  (void)_stopAllSessions();
  _portName.reset();
  _baudRate.reset();
  _emit(_ids.next(), Kind::ConnectionState{false, std::nullopt, std::nullopt});
}

// Bus scan

ServoRequestId SerialServoBridge::startScan() {
  const auto id = _ids.next();
  if (!_link->isOpen()) {
    _enqueue([this, id] { return _emitJob(id, Kind::Error{"未连接到串口，无法扫描舵机"}); });
    return id;
  }
  const auto generation = ++_sessions.scanGeneration;
  _sessions.scanCancel = false;
  async::spawn(_scanLoop(id, generation));
  return id;
}

bool SerialServoBridge::_scanStopped(std::uint64_t generation) const {
  return _sessions.scanCancel || _sessions.scanGeneration != generation;
}

async::Task<void> SerialServoBridge::_scanLoop(ServoRequestId requestId, std::uint64_t generation) {
  _emit(requestId, Kind::ScanStarted{});
  std::vector<std::uint8_t> found;
  for (int servoId = 0; servoId <= kScanLastId; ++servoId) {
    if (_scanStopped(generation)) {
      _emit(requestId, Kind::ScanCancelled{});
      co_return;
    }
    _emit(requestId, Kind::ScanProgress{servoId, servoId + 1, kScanTotal});
    bool answered = false;
    try {
      co_await _enqueueValue<ServoBytes>([this, servoId] { return _readData(servoId, 0, 9); });
      answered = true;
    } catch (...) {
      // No answer, a short one or a closed link: nobody at this ID.
    }
    if (_scanStopped(generation)) {
      _emit(requestId, Kind::ScanCancelled{});
      co_return;
    }
    if (answered) {
      found.push_back(static_cast<std::uint8_t>(servoId));
      auto status = co_await _enqueueValue<ServoStatusRaw>([this, servoId] { return _readServoStatusRaw(servoId); });
      _emit(requestId, Kind::ServoFound{servoListItemFromStatus(servoId, status)});
    }
    co_await async::delay(scanPause);
  }
  const auto count = static_cast<std::int64_t>(found.size());
  _emit(requestId, Kind::ScanComplete{true, std::move(found), count});
}

ServoRequestId SerialServoBridge::cancelScan() {
  const auto id = _ids.next();
  _sessions.scanCancel = true;
  _enqueue([this, id] { return _emitJob(id, Kind::ScanCancelled{}); });
  return id;
}

// Status, parameters, action

async::Task<ServoStatusRaw> SerialServoBridge::_readServoStatusRaw(int servoId) {
  ServoBytes identity;
  ServoBytes realtime;
  bool failed = false;
  try {
    identity = co_await _readData(servoId, ServoRegisters::identity.address, ServoRegisters::identity.length);
    realtime = co_await _readData(servoId, ServoRegisters::realtime.address, ServoRegisters::realtime.length);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return ServoStatusRaw::unavailable();
  co_return parseServoStatusRaw(identity[ServoRegisters::identityFirmwareMajor],
                                identity[ServoRegisters::identityFirmwareMinor],
                                getServoModelName(identity[ServoRegisters::identityModelHigh],
                                                  identity[ServoRegisters::identityModelLow]),
                                realtime);
}

ServoRequestId SerialServoBridge::readStatus(int servoId) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId] { return _readStatusJob(id, servoId); });
  return id;
}

async::Task<void> SerialServoBridge::_readStatusJob(ServoRequestId id, int servoId) {
  auto status = co_await _readServoStatusRaw(servoId);
  _emit(id, Kind::Status{servoListItemFromStatus(servoId, status)});
}

ServoRequestId SerialServoBridge::readAllParameters(int servoId) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId] { return _readAllParametersJob(id, servoId); });
  return id;
}

async::Task<void> SerialServoBridge::_readAllParametersJob(ServoRequestId id, int servoId) {
  std::exception_ptr failure;
  try {
    auto block = co_await _readData(servoId, ServoRegisters::parameters.address, ServoRegisters::parameters.length);
    _emit(id, Kind::Parameters{servoId, parameterSnapshotFromRaw(parseServoParameterSnapshot(block))});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _emit(id, Kind::Error{"参数读取失败 - 舵机" + std::to_string(servoId) + ": " + failureText(failure)});
  }
}

ServoRequestId SerialServoBridge::writeParameter(int servoId, int address, std::vector<std::uint8_t> data) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId, address, data = std::move(data)]() mutable {
    return _writeParameterJob(id, servoId, address, std::move(data));
  });
  return id;
}

async::Task<void> SerialServoBridge::_writeParameterJob(ServoRequestId id, int servoId, int address, ServoBytes data) {
  std::exception_ptr failure;
  try {
    co_await _writeDataChecked(servoId, address, std::move(data));
    _emit(id, Kind::OperationComplete{"writeParameter"});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _emit(id, Kind::Error{"参数写入失败 - 舵机" + std::to_string(servoId) + ", 地址0x" + upperHex2(address) + ": " +
                          failureText(failure)});
  }
}

ServoRequestId SerialServoBridge::executeAction(int servoId) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId] { return _executeActionJob(id, servoId); });
  return id;
}

async::Task<void> SerialServoBridge::_executeActionJob(ServoRequestId id, int servoId) {
  std::exception_ptr failure;
  try {
    if (!_link->isOpen()) throw ServoLinkException("串口未连接");
    co_await _writeControlNoWait(buildServoFrame(servoId, ServoInstruction::action));
    _emit(id, Kind::OperationComplete{"executeAction"});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _emit(id, Kind::Error{"ACTION指令执行失败 - 舵机" + std::to_string(servoId) + ": " + failureText(failure)});
  }
}

// Real-time polling

ServoRequestId SerialServoBridge::startRealtime(int servoId, int frequencyHz) {
  const auto id = _ids.next();
  if (!_link->isOpen()) {
    _enqueue([this, id] { return _emitJob(id, Kind::Error{"未连接到串口，无法启动数据采集"}); });
    return id;
  }
  const auto rate = std::clamp(frequencyHz, realtimeMinHz, realtimeMaxHz);
  const auto generation = ++_sessions.realtimeGeneration;
  _sessions.realtimeRequestId = id;
  // The loop only queues its first read before it suspends, so realtimeStarted precedes every sample.
  async::spawn(_realtimeLoop(id, generation, servoId, rate));
  _emit(id, Kind::RealtimeStarted{servoId, rate});
  return id;
}

ServoRequestId SerialServoBridge::stopRealtime(ServoRequestId startRequestId) {
  const auto id = _ids.next();
  if (_sessions.realtimeRequestId == startRequestId) {
    _sessions.realtimeGeneration++;
    _sessions.realtimeRequestId.reset();
  }
  _emit(id, Kind::OperationComplete{"stopRealtime"});
  return id;
}

bool SerialServoBridge::_realtimeActive(std::uint64_t generation) const {
  return _sessions.realtimeGeneration == generation && _link->isOpen();
}

async::Task<ServoCapturedRead> SerialServoBridge::_realtimeRead(std::uint64_t generation, int servoId) {
  // A read queued before a stop must not reach the bus after it.
  if (!_realtimeActive(generation)) throw ServoLinkException("数据采集会话已结束");
  auto read = co_await _readDataCaptured(servoId, ServoRegisters::realtime.address, ServoRegisters::realtime.length);
  co_return read;
}

async::Task<void> SerialServoBridge::_realtimeLoop(ServoRequestId requestId, std::uint64_t generation, int servoId,
                                                   int rate) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const async::Duration period(1'000'000 / rate);
  async::Duration deadline = _clock.elapsed() + period;
  // A day back, so that the first failure is always reported.
  async::Duration lastErrorReport = _clock.elapsed() - std::chrono::hours(24);
  // Epoch microseconds minus elapsed microseconds at the last good reply: dates later failures.
  std::optional<std::int64_t> epochOffsetUs;

  while (_realtimeActive(generation)) {
    std::optional<ServoCapturedRead> read;
    try {
      auto result = co_await _enqueueValue<ServoCapturedRead>(
          [this, generation, servoId] { return _realtimeRead(generation, servoId); });
      read = std::move(result);
    } catch (...) {
      // Reported below, at most once per interval; a failed read never ends the session.
    }
    if (!_realtimeActive(generation)) break;

    if (read) {
      if (read->receivedAtEpochUs) epochOffsetUs = *read->receivedAtEpochUs - read->observedAt.count();
      std::vector<RealtimeSample> samples;
      samples.push_back(realtimeSampleFromData(servoId, static_cast<std::uint64_t>(read->receivedAtMs),
                                                 read->receivedAtEpochUs, parseServoRealtimeData(read->bytes)));
      _emit(requestId, Kind::RealtimeSamples{std::move(samples)});
    } else {
      const auto now = _clock.elapsed();
      if (duration_cast<milliseconds>(now - lastErrorReport) >= realtimeErrorInterval) {
        Kind::RealtimeError error;
        error.servoId = servoId;
        if (epochOffsetUs) {
          const std::int64_t us = now.count() + *epochOffsetUs;
          error.timestampUs = us;
          error.timestampMs = static_cast<std::uint64_t>(us / 1000);
        } else {
          error.timestampMs = static_cast<std::uint64_t>(_clock.epochAnchorMs() + now.count() / 1000);
        }
        error.status = "通信超时";
        _emit(requestId, std::move(error));
        lastErrorReport = now;
      }
    }

    // Late reads drop the periods they missed instead of catching up in a burst.
    const auto now = _clock.elapsed();
    if (now < deadline) {
      co_await async::delay(deadline - now);
    } else {
      co_await async::yieldNow();
      deadline = now;
    }
    deadline += period;
  }

  if (_sessions.realtimeRequestId == requestId) _sessions.realtimeRequestId.reset();
  _emit(requestId, Kind::RealtimeStopped{servoId});
}

// Position and torque writes

async::Task<void> SerialServoBridge::_writePositionNoWait(int servoId, ServoBytes block) {
  co_await _writeControlNoWait(
      buildServoFrame(servoId, ServoInstruction::write, addressed(ServoRegisters::control.address, block)));
  // The echo and the servo's reply are dropped unread: the write never waits on the servo.
  co_await async::delay(plainWriteSettle);
  _link->discardInput();
}

async::Task<void> SerialServoBridge::_writePositionInner(int servoId, WriteMode mode, bool noWait,
                                                         std::int64_t acceleration, std::int64_t speed,
                                                         std::int64_t position, std::int64_t runTime,
                                                         std::vector<int> syncIds) {
  if (!_link->isOpen()) throw ServoLinkException("串口未连接");
  ServoBytes block = buildControlData(acceleration, position, runTime, speed);
  const int address = ServoRegisters::control.address;
  if (mode == WriteMode::sync) {
    co_await _syncWriteSamePayload(address, std::move(block), syncTargets(servoId, std::move(syncIds)));
  } else if (mode == WriteMode::async && noWait) {
    co_await _writeControlNoWait(buildServoFrame(servoId, ServoInstruction::regWrite, addressed(address, block)));
  } else if (mode == WriteMode::async) {
    co_await _regWriteChecked(servoId, address, std::move(block));
  } else {
    co_await _writePositionNoWait(servoId, std::move(block));
  }
}

ServoRequestId SerialServoBridge::writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                                                std::int64_t speed, std::int64_t position, std::int64_t runTime,
                                                std::vector<int> syncIds) {
  const auto id = _ids.next();
  _enqueue([=, this, syncIds = std::move(syncIds)]() mutable {
    return _writePositionJob(id, servoId, mode, noWait, acceleration, speed, position, runTime,
                             std::move(syncIds));
  });
  return id;
}

async::Task<void> SerialServoBridge::_writePositionJob(ServoRequestId id, int servoId, WriteMode mode, bool noWait,
                                                       std::int64_t acceleration, std::int64_t speed,
                                                       std::int64_t position, std::int64_t runTime,
                                                       std::vector<int> syncIds) {
  std::exception_ptr failure;
  try {
    co_await _writePositionInner(servoId, mode, noWait, acceleration, speed, position, runTime, std::move(syncIds));
    _emit(id, Kind::OperationComplete{"writePosition"});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _emit(id, Kind::Error{modeErrorLabel(mode) + "写失败: " + failureText(failure)});
}

ServoRequestId SerialServoBridge::writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId, enabled, mode, syncIds = std::move(syncIds)]() mutable {
    return _writeTorqueJob(id, servoId, enabled, mode, std::move(syncIds));
  });
  return id;
}

async::Task<void> SerialServoBridge::_writeTorqueJob(ServoRequestId id, int servoId, bool enabled, WriteMode mode,
                                                     std::vector<int> syncIds) {
  std::exception_ptr failure;
  try {
    if (!_link->isOpen()) throw ServoLinkException("串口未连接");
    ServoBytes data(1, enabled ? 1 : 0);
    const int address = ServoRegisters::torqueSwitch.address;
    // Unlike a position write, a plain or deferred torque write always checks the servo's reply.
    if (mode == WriteMode::sync) {
      co_await _syncWriteSamePayload(address, std::move(data), syncTargets(servoId, std::move(syncIds)));
    } else if (mode == WriteMode::async) {
      co_await _regWriteChecked(servoId, address, std::move(data));
    } else {
      co_await _writeDataChecked(servoId, address, std::move(data));
    }
    _emit(id, Kind::OperationComplete{"writeTorque"});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _emit(id, Kind::Error{"扭矩开关写入失败: " + failureText(failure)});
}

// Automatic sweeps

ServoRequestId SerialServoBridge::startAutoScan(int servoId, std::int64_t posA, std::int64_t posB,
                                                std::int64_t dwellMs, WriteMode mode, std::int64_t acceleration,
                                                std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) {
  const auto id = _ids.next();
  if (!_link->isOpen()) {
    _enqueue([this, id] { return _emitJob(id, Kind::Error{"未连接到串口，无法启动自动扫描"}); });
    return id;
  }
  const auto generation = ++_sessions.autoScanGeneration;
  _autoScanConfig = detail::AutoScanConfig{
      detail::SweepWrite{servoId, mode, acceleration, speed, runTime, std::move(syncIds)}, posA, posB,
      dwellMs};
  _sessions.autoScanRunning = true;
  _emit(id, Kind::AutoScanStarted{});
  async::spawn(_autoScanLoop(generation));
  return id;
}

ServoRequestId SerialServoBridge::stopAutoScan() {
  const auto id = _ids.next();
  _sessions.autoScanRunning = false;
  _sessions.autoScanGeneration++;
  _emit(id, Kind::AutoScanStopped{});
  return id;
}

async::Future<void> SerialServoBridge::_queueSweepWrite(const detail::SweepWrite& write, std::int64_t position) {
  // Built outside the sweep coroutines: g++ 12 mishandles a capturing temporary inside co_await.
  return _queue.enqueue([this, write, position] {
    return _writePositionInner(write.servoId, write.mode, true, write.acceleration, write.speed, position,
                               write.runTime, write.syncIds);
  });
}

bool SerialServoBridge::_autoScanActive(std::uint64_t generation) const {
  return _sessions.autoScanRunning && _sessions.autoScanGeneration == generation;
}

async::Task<void> SerialServoBridge::_autoScanLoop(std::uint64_t generation) {
  while (_autoScanActive(generation)) {
    for (int leg = 0; leg < 2; ++leg) {
      if (!_autoScanActive(generation)) break;
      // While this sweep is active the configuration is its own.
      const detail::AutoScanConfig config = *_autoScanConfig;
      const std::int64_t target = leg == 0 ? config.posA : config.posB;
      // A failed write is skipped: the sweep ends only by being stopped.
      const auto written = _queueSweepWrite(config.write, target);
      co_await written;
      co_await async::delay(sweepPause(config.dwellMs));
    }
  }
}

ServoRequestId SerialServoBridge::startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                                                std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration,
                                                std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) {
  const auto id = _ids.next();
  if (!_link->isOpen()) {
    _enqueue([this, id] { return _emitJob(id, Kind::Error{"未连接到串口，无法启动自动步进"}); });
    return id;
  }
  const auto generation = ++_sessions.autoStepGeneration;
  _autoStepConfig = detail::AutoStepConfig{
      detail::SweepWrite{servoId, mode, acceleration, speed, runTime, std::move(syncIds)},
      start, end, step, intervalMs, start, 1};
  _sessions.autoStepRunning = true;
  _emit(id, Kind::AutoStepStarted{});
  async::spawn(_autoStepLoop(generation));
  return id;
}

ServoRequestId SerialServoBridge::stopAutoStep() {
  const auto id = _ids.next();
  _sessions.autoStepRunning = false;
  _sessions.autoStepGeneration++;
  _emit(id, Kind::AutoStepStopped{});
  return id;
}

bool SerialServoBridge::_autoStepActive(std::uint64_t generation) const {
  return _sessions.autoStepRunning && _sessions.autoStepGeneration == generation;
}

async::Task<void> SerialServoBridge::_autoStepLoop(std::uint64_t generation) {
  while (_autoStepActive(generation)) {
    const detail::AutoStepConfig config = *_autoStepConfig;
    const auto written = _queueSweepWrite(config.write, config.position);
    co_await written;
    // Stopped or replaced meanwhile: the configuration may be another sweep's now.
    if (!_autoStepActive(generation)) break;
    const auto next = detail::advanceAutoStep(*_autoStepConfig);
    _autoStepConfig->direction = next.first;
    _autoStepConfig->position = next.second;
    co_await async::delay(sweepPause(config.intervalMs));
  }
}

namespace detail {

std::pair<int, std::int64_t> advanceAutoStep(const AutoStepConfig& config) {
  const std::int64_t width = config.step < 1 ? 1 : config.step;
  const bool ascending = config.end >= config.start;
  if (config.direction >= 0) {
    const auto next = limitPosition(saturatingAdd(config.position, ascending ? width : -width));
    const bool short_ = ascending ? next < config.end : next > config.end;
    return short_ ? std::pair<int, std::int64_t>(1, next) : std::pair<int, std::int64_t>(-1, config.end);
  }
  const auto next = limitPosition(saturatingAdd(config.position, ascending ? -width : width));
  const bool short_ = ascending ? next > config.start : next < config.start;
  return short_ ? std::pair<int, std::int64_t>(-1, next) : std::pair<int, std::int64_t>(1, config.start);
}

}  // namespace detail

// Firmware

ServoRequestId SerialServoBridge::loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) {
  const auto id = _ids.next();
  _enqueue([this, id, bytes = std::move(bytes), fileName = std::move(fileName)]() mutable {
    return _loadFirmwareJob(id, std::move(bytes), std::move(fileName));
  });
  return id;
}

async::Task<void> SerialServoBridge::_loadFirmwareJob(ServoRequestId id, ServoBytes bytes, std::string fileName) {
  std::exception_ptr failure;
  try {
    if (!_firmwareReader) throw StateError("没有可用的固件文件读取器");
    const FirmwareInfo info = _firmwareReader(bytes);
    _emit(id, Kind::FirmwareLoaded{fileName, static_cast<std::int64_t>(bytes.size()),
                                   std::to_string(info.header.versionMajor) + "." +
                                       std::to_string(info.header.versionMinor),
                                   info.hardwareVersion, info.header.originalSize, info.crc32});
    _emit(id, Kind::OperationComplete{"loadFirmware"});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _emit(id, Kind::Error{"解析固件文件失败: " + failureText(failure)});
  co_return;
}

ServoRequestId SerialServoBridge::startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string,
                                                      std::optional<int> targetServoId, bool forceUpgrade,
                                                      bool eraseNvs) {
  const auto id = _ids.next();
  if (_firmware.active) {
    // Answered now, not queued: the running upgrade holds the queue until it ends.
    _emit(id, Kind::FirmwareFinished{false, "固件升级已在进行中"});
    return id;
  }
  if (!_link->isOpen()) {
    _enqueue([this, id] { return _emitJob(id, Kind::FirmwareFinished{false, "未连接串口"}); });
    return id;
  }
  _firmware = FirmwareState{true, false, false, std::nullopt};
  (void)_stopAllSessions();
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
  options.link = _link.get();
  options.workBaudRate = _link->baudRate().value_or(kIapDefaultBaudRate);
  options.onProgress = [this, id](FirmwareStage stage, double percent) {
    _firmware.stage = stage;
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
  if (failure) result = FirmwareUpdateResult::failed(failureText(failure));
  if (result.success) _emit(id, Kind::FirmwareProgress{std::string(firmwareStageName(FirmwareStage::completed)), 100});
  // Cleared first, so a new upgrade may be asked for as soon as the finish arrives.
  _firmware = FirmwareState{};
  _emit(id, Kind::FirmwareFinished{result.success, result.message});
}

ServoRequestId SerialServoBridge::cancelFirmwareUpdate() {
  const auto id = _ids.next();
  if (!_firmware.active) return id;
  if (!_firmware.writeStarted && (!_firmware.stage || firmwareStageAllowsCancel(*_firmware.stage))) {
    _firmware.cancelRequested = true;  // heeded at the driver's next look
  } else {
    _emit(id, Kind::FirmwareCancelRejected{"当前阶段无法取消，固件写入已开始"});
  }
  return id;
}

}  // namespace corvantis::serial
