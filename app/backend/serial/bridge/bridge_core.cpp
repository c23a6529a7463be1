/*
 * Turns servo requests into jobs on one queue and reports each outcome as a ServoEvent. Every
 * public method takes a fresh ServoRequestId, enqueues a job and returns the id at once. The job
 * later emits a success event, or an Error event through _failureAsError, under that id. Jobs
 * reach the servos through _transact, which writes one frame and collects chunks until
 * takeServoReply finds the answer or replyDeadline passes, or through writes that read no reply.
 * The open link's port name and baud rate are kept in _portName and _baudRate. A successful open
 * sets them; a disconnect clears them, and so does an unexpected close, which also stops all
 * sessions and emits a closed ConnectionState.
 */
#include "app/backend/serial/bridge/bridge_core.hpp"

#include <algorithm>
#include <cstdio>

#include "app/backend/serial/link/timestamped_serial_link.hpp"
#include "app/backend/serial/protocol/servo_records.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::serial {

namespace {

using Kind = ServoEventKind;

// For example, 42 gives 2A; used in the parameter-write error prefix.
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
  // For example, address 0x2A with data 01 02 gives 2A 01 02.
  ServoBytes params(data.size() + 1);
  params[0] = static_cast<std::uint8_t>(address);
  std::copy(data.begin(), data.end(), params.begin() + 1);
  return params;
}

// The label that starts a failed position write's error text.
std::string modeErrorLabel(WriteMode mode) {
  // Normal mode breaks out of the switch and shares the final return with any value outside the
  // three.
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
  // Given IDs are used as they are, with no check that servoId is among them.
  if (syncIds.empty()) syncIds.push_back(servoId);
  return syncIds;
}

// The clock of a bridge made without one: a stopwatch on the current loop.
SerialHostClock defaultClock(std::optional<SerialHostClock> clock) {
  if (clock) return std::move(*clock);
  return SerialHostClock();
}

}  // namespace

BridgeCore::BridgeCore(std::shared_ptr<SerialLink> link, std::optional<SerialHostClock> clock)
    : _link(std::move(link)), _clock(defaultClock(std::move(clock))) {
  // The callback captures this, and the destructor clears it, so the link, which the shared
  // pointer may keep alive longer, does not call into a destroyed core.
  _link->setOnUnexpectedClose([this](const std::string& message) { _handleUnexpectedClose(message); });
}

BridgeCore::~BridgeCore() { _link->setOnUnexpectedClose({}); }

void BridgeCore::_emit(ServoRequestId requestId, ServoEventKind kind) {
  _events.emit(ServoEvent{requestId, std::move(kind)});
}

// The result of enqueue is dropped; each job reports its own outcome as an event.
void BridgeCore::_enqueue(async::JobQueue::Job<void> job) { (void)_queue.enqueue(std::move(job)); }

async::Task<void> BridgeCore::_emitJob(ServoRequestId id, ServoEventKind kind) {
  _emit(id, std::move(kind));
  co_return;
}

bool BridgeCore::_refusedWhileClosed(ServoRequestId id, ServoEventKind refusal) {
  if (_link->isOpen()) return false;
  _enqueue([this, id, refusal = std::move(refusal)]() mutable { return _emitJob(id, std::move(refusal)); });
  return true;
}

// Only failures are emitted here, as the prefix followed by the failure's text; a job emits its
// own success event.
async::Task<void> BridgeCore::_failureAsError(ServoRequestId id, std::string prefix, async::Task<void> job) {
  std::exception_ptr failure;
  try {
    co_await std::move(job);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _emit(id, Kind::Error{prefix + failureText(failure)});
}

// Transactions

async::Task<std::optional<SerialReceivedChunk>> BridgeCore::_readChunk(async::Duration timeout) {
  // A timestamped link supplies its own reception times. Any other link is stamped here when the
  // read returns, from the clock's epoch anchor times 1000 plus its elapsed count.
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

async::Task<ServoTransactionResult> BridgeCore::_transact(int instruction, ServoBytes params, int servoId) {
  if (!_link->isOpen()) throw ServoLinkException("串口未连接");
  const ServoBytes frame = buildServoFrame(servoId, instruction, params);
  // Stale bytes are dropped before the write, so they are not taken for this request's reply.
  _link->discardInput();
  co_await _link->write(frame);
  // The link can close while a write or read is awaited, so the code checks that it is open after
  // each one.
  if (!_link->isOpen()) throw ServoLinkException("串口连接已中断");

  ServoFrameBuffer buffer;
  // One deadline covers the whole exchange, measured on the bridge's clock; less than one tick
  // left counts as timed out.
  const async::Duration deadline = _clock.elapsed() + replyDeadline;
  while (true) {
    const async::Duration remaining = deadline - _clock.elapsed();
    if (remaining < async::Duration(1)) throw ServoLinkException("等待响应超时");
    auto chunk = co_await _readChunk(remaining);
    if (!_link->isOpen()) throw ServoLinkException("串口连接已中断");
    // A read may come back empty before the deadline (a driver's timer, a spurious wake-up): the wait
    // ends only once the deadline has passed.
    if (!chunk) continue;
    // Chunks accumulate until takeServoReply, given the sent frame and id, finds a complete reply,
    // so a reply split over chunks waits for its rest.
    buffer.append(chunk->bytes);
    if (auto reply = takeServoReply(buffer, frame, servoId)) {
      // observedAt is the clock's elapsed time at completion; the reception times come from the
      // chunk that completed the reply.
      co_return ServoTransactionResult{_clock.elapsed(), chunk->receivedAtEpochUs, chunk->receivedAtMs,
                                       std::move(*reply)};
    }
  }
}

async::Task<ServoCapturedRead> BridgeCore::_readDataCaptured(int servoId, int address, int length) {
  // Built apart: g++ 12 cannot lower an initializer list in a coroutine call.
  ServoBytes params(2);
  params[0] = static_cast<std::uint8_t>(address);
  params[1] = static_cast<std::uint8_t>(length);
  auto result = co_await _transact(ServoInstruction::read, std::move(params), servoId);
  const auto actual = result.response.params.size();
  // Fewer parameter bytes than requested fail: length 4 with 3 bytes back fails with expected 4,
  // actual 3. Extra bytes are passed on unchanged.
  if (actual < static_cast<std::size_t>(length)) {
    throw ServoLinkException(shortReadText(length, actual));
  }
  co_return ServoCapturedRead{std::move(result.response.params), result.observedAt, result.receivedAtEpochUs,
                              result.receivedAtMs};
}

async::Task<ServoBytes> BridgeCore::_readData(int servoId, int address, int length) {
  auto read = co_await _readDataCaptured(servoId, address, length);
  co_return std::move(read.bytes);
}

async::Task<void> BridgeCore::_checkedWrite(int instruction, int servoId, int address, ServoBytes data) {
  auto result = co_await _transact(instruction, addressed(address, data), servoId);
  // A nonzero error byte in the servo's status becomes a failure, with its number in the text.
  if (result.response.error != 0) {
    throw ServoLinkException(servoErrorText(result.response.error));
  }
}

async::Task<void> BridgeCore::_writeDataChecked(int servoId, int address, ServoBytes data) {
  co_await _checkedWrite(ServoInstruction::write, servoId, address, std::move(data));
}

async::Task<void> BridgeCore::_regWriteChecked(int servoId, int address, ServoBytes data) {
  co_await _checkedWrite(ServoInstruction::regWrite, servoId, address, std::move(data));
}

// Writes the frame and reads nothing back.
async::Task<void> BridgeCore::_writeControlNoWait(ServoBytes frame) { co_await _link->write(std::move(frame)); }

async::Task<void> BridgeCore::_syncWriteSamePayload(int address, ServoBytes payload, std::vector<int> servoIds) {
  ServoBytes params(2);
  params[0] = static_cast<std::uint8_t>(address);
  params[1] = static_cast<std::uint8_t>(payload.size());
  // Layout: address, per-servo length, then each id followed by the same payload. A 2-byte payload
  // for ids 1 and 2 gives address, 2, 1, p0, p1, 2, p0, p1, sent to the broadcast id with no reply
  // read.
  for (int id : servoIds) {
    params.push_back(static_cast<std::uint8_t>(id));
    params.insert(params.end(), payload.begin(), payload.end());
  }
  co_await _link->write(buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, params));
}

async::Task<ServoStatusRaw> BridgeCore::_readServoStatusRaw(int servoId) {
  ServoBytes identity;
  ServoBytes realtime;
  bool failed = false;
  try {
    // Either read failing, for any reason, yields the unavailable status instead of a failure.
    identity = co_await _readData(servoId, ServoRegisters::identity.address, ServoRegisters::identity.length);
    realtime = co_await _readData(servoId, ServoRegisters::realtime.address, ServoRegisters::realtime.length);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return ServoStatusRaw::unavailable();
  // The indexes are in range: _readData has already failed any reply shorter than the requested
  // length.
  co_return parseServoStatusRaw(identity[ServoRegisters::identityFirmwareMajor],
                                identity[ServoRegisters::identityFirmwareMinor],
                                getServoModelName(identity[ServoRegisters::identityModelHigh],
                                                  identity[ServoRegisters::identityModelLow]),
                                realtime);
}

async::Task<void> BridgeCore::_writePositionNoWait(int servoId, ServoBytes block) {
  co_await _writeControlNoWait(
      buildServoFrame(servoId, ServoInstruction::write, addressed(ServoRegisters::control.address, block)));
  // The echo and the servo's reply are dropped unread: the write never waits on the servo.
  co_await async::delay(plainWriteSettle);
  _link->discardInput();
}

async::Task<void> BridgeCore::_writePositionInner(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                                                  std::int64_t speed, std::int64_t position, std::int64_t runTime,
                                                  std::vector<int> syncIds) {
  if (!_link->isOpen()) throw ServoLinkException("串口未连接");
  ServoBytes block = buildControlData(acceleration, position, runTime, speed);
  const int address = ServoRegisters::control.address;
  // In sync mode all targets get one frame and no reply is read. Async with noWait sends an
  // unchecked REG WRITE, and async alone checks its reply. Normal mode writes without waiting,
  // whatever noWait says.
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

// Connection

ServoRequestId BridgeCore::refreshPorts() {
  const auto id = _ids.next();
  _enqueue([this, id] { return _failureAsError(id, "获取串口列表失败: ", _listPorts(id)); });
  return id;
}

async::Task<void> BridgeCore::_listPorts(ServoRequestId id) {
  auto names = co_await _link->availablePortNames();
  std::vector<SerialPortInfo> ports;
  // Every port is reported with the type usb.
  for (auto& name : names) ports.push_back(SerialPortInfo{std::move(name), "usb"});
  _emit(id, Kind::Ports{std::move(ports)});
}

ServoRequestId BridgeCore::connect(std::string portName, int baudRate) {
  const auto id = _ids.next();
  _enqueue([this, id, portName = std::move(portName), baudRate] {
    return _failureAsError(id, "无法打开串口 " + portName + ": ", _open(id, portName, baudRate));
  });
  return id;
}

async::Task<void> BridgeCore::_open(ServoRequestId id, std::string portName, int baudRate) {
  // An unsupported platform fails as a StateError, reported under the connect prefix with the port
  // name.
  const bool supported = co_await _link->isSupported();
  if (!supported) throw StateError("当前系统不支持串口");
  co_await _link->open(baudRate, portName);
  _portName = _link->portName();
  _baudRate = _link->baudRate();
  // Reports what the link actually opened, falling back to the requested name and rate where the
  // link reports none.
  _emit(id, Kind::Connected{_portName.value_or(portName), _baudRate.value_or(baudRate)});
}

ServoRequestId BridgeCore::disconnect() {
  const auto id = _ids.next();
  // Sessions stop during the call itself, before the queued close runs.
  _stopAllSessions();
  _enqueue([this, id] { return _disconnectJob(id); });
  return id;
}

async::Task<void> BridgeCore::_disconnectJob(ServoRequestId id) {
  std::exception_ptr failure;
  try {
    co_await _link->close();
  } catch (...) {
    failure = std::current_exception();
  }
  // The stored port and rate are cleared whether or not the close failed; only the event differs.
  _portName.reset();
  _baudRate.reset();
  if (failure) {
    _emit(id, Kind::Error{"断开串口失败: " + failureText(failure)});
  } else {
    _emit(id, Kind::Disconnected{});
  }
}

ServoRequestId BridgeCore::checkConnection() {
  const auto id = _ids.next();
  _enqueue([this, id] { return _checkConnectionJob(id); });
  return id;
}

async::Task<void> BridgeCore::_checkConnectionJob(ServoRequestId id) {
  std::optional<std::int64_t> baudRate;
  // A snapshot taken when the job runs, not when it was requested.
  if (_baudRate) baudRate = *_baudRate;
  _emit(id, Kind::ConnectionState{_link->isOpen(), _portName, baudRate});
  co_return;
}

// Runs from the link's callback, outside the queue, and uses a fresh id because no request caused
// it.
void BridgeCore::_handleUnexpectedClose(const std::string&) {
  _stopAllSessions();
  _portName.reset();
  _baudRate.reset();
  _emit(_ids.next(), Kind::ConnectionState{false, std::nullopt, std::nullopt});
}

// Status, parameters, action

ServoRequestId BridgeCore::readStatus(int servoId) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId] { return _readStatusJob(id, servoId); });
  return id;
}

async::Task<void> BridgeCore::_readStatusJob(ServoRequestId id, int servoId) {
  // Not wrapped in _failureAsError: read failures already arrive as an unavailable status.
  auto status = co_await _readServoStatusRaw(servoId);
  _emit(id, Kind::Status{servoListItemFromStatus(servoId, status)});
}

ServoRequestId BridgeCore::readAllParameters(int servoId) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId] {
    return _failureAsError(id, "参数读取失败 - 舵机" + std::to_string(servoId) + ": ", _readAllParameters(id, servoId));
  });
  return id;
}

async::Task<void> BridgeCore::_readAllParameters(ServoRequestId id, int servoId) {
  auto block = co_await _readData(servoId, ServoRegisters::parameters.address, ServoRegisters::parameters.length);
  // The whole parameter block is read in one transaction and parsed at once.
  _emit(id, Kind::Parameters{servoId, parameterSnapshotFromRaw(parseServoParameterSnapshot(block))});
}

ServoRequestId BridgeCore::writeParameter(int servoId, int address, std::vector<std::uint8_t> data) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId, address, data = std::move(data)]() mutable {
    return _failureAsError(id, "参数写入失败 - 舵机" + std::to_string(servoId) + ", 地址0x" + upperHex2(address) + ": ",
                           _writeParameter(id, servoId, address, std::move(data)));
  });
  return id;
}

async::Task<void> BridgeCore::_writeParameter(ServoRequestId id, int servoId, int address, ServoBytes data) {
  co_await _writeDataChecked(servoId, address, std::move(data));
  _emit(id, Kind::OperationComplete{"writeParameter"});
}

ServoRequestId BridgeCore::executeAction(int servoId) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId] {
    return _failureAsError(id, "ACTION指令执行失败 - 舵机" + std::to_string(servoId) + ": ",
                           _executeAction(id, servoId));
  });
  return id;
}

async::Task<void> BridgeCore::_executeAction(ServoRequestId id, int servoId) {
  if (!_link->isOpen()) throw ServoLinkException("串口未连接");
  // ACTION carries no parameters and waits for no reply. The open check comes first, so a closed
  // link fails with its own text.
  co_await _writeControlNoWait(buildServoFrame(servoId, ServoInstruction::action));
  _emit(id, Kind::OperationComplete{"executeAction"});
}

// Position and torque writes

ServoRequestId BridgeCore::writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                                         std::int64_t speed, std::int64_t position, std::int64_t runTime,
                                         std::vector<int> syncIds) {
  const auto id = _ids.next();
  // Captures everything by value, moving only syncIds in; the error label is picked from the mode.
  _enqueue([=, this, syncIds = std::move(syncIds)]() mutable {
    return _failureAsError(id, modeErrorLabel(mode) + "写失败: ",
                           _writePosition(id, servoId, mode, noWait, acceleration, speed, position, runTime,
                                          std::move(syncIds)));
  });
  return id;
}

async::Task<void> BridgeCore::_writePosition(ServoRequestId id, int servoId, WriteMode mode, bool noWait,
                                             std::int64_t acceleration, std::int64_t speed, std::int64_t position,
                                             std::int64_t runTime, std::vector<int> syncIds) {
  co_await _writePositionInner(servoId, mode, noWait, acceleration, speed, position, runTime, std::move(syncIds));
  _emit(id, Kind::OperationComplete{"writePosition"});
}

ServoRequestId BridgeCore::writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId, enabled, mode, syncIds = std::move(syncIds)]() mutable {
    return _failureAsError(id, "扭矩开关写入失败: ", _writeTorque(id, servoId, enabled, mode, std::move(syncIds)));
  });
  return id;
}

async::Task<void> BridgeCore::_writeTorque(ServoRequestId id, int servoId, bool enabled, WriteMode mode,
                                           std::vector<int> syncIds) {
  if (!_link->isOpen()) throw ServoLinkException("串口未连接");
  // One register byte, 1 to enable and 0 to disable.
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
}

}  // namespace corvantis::serial
