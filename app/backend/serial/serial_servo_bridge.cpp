/*
 * Runs the servo bus for the UI. Each public call takes a fresh request ID, queues a job and
 * returns the ID at once; the job later emits events tagged with that ID. Jobs run through one
 * queue, so bus transactions never overlap. Each transaction writes a frame and waits for the
 * matching reply. Long-running loops (the bus scan) are spawned, not queued: they push each read
 * through the queue and stop when a cancel flag is set or their generation number goes stale.
 * Disconnects and unexpected closes bump every generation at once.
 */
#include "app/backend/serial/serial_servo_bridge.hpp"

#include <cstdio>

#include "app/backend/serial/timestamped_serial_link.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::serial {

namespace {

using Kind = ServoEventKind;

// IDs 0 through 253 are probed, 254 in all; 254 itself is the broadcast ID and is never scanned.
constexpr int kScanLastId = 253;
constexpr int kScanTotal = 254;

// Two uppercase hex digits for error text, e.g. 42 gives "2A". Larger values print in full rather
// than being cut.
std::string upperHex2(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

std::string shortReadText(int expected, std::size_t actual) {
  return "读取数据长度不足: 期望" + std::to_string(expected) + "字节, 实际" + std::to_string(actual) + "字节";
}

std::string servoErrorText(int error) { return "舵机错误代码: " + std::to_string(error); }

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

// The queue's result is dropped; outcomes reach callers only as events.
void SerialServoBridge::_enqueue(async::JobQueue::Job<void> job) { (void)_queue.enqueue(std::move(job)); }

async::Future<void> SerialServoBridge::_stopAllSessions() {
  // Each bump makes a running loop that compared against the old generation stop at its next
  // check. The scan loop also sees scanCancel. Nothing is awaited, so the returned future is
  // already done.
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
  // A link that stamps chunks on reception gives the more accurate times, so it is preferred.
  if (auto* stamped = dynamic_cast<TimestampedSerialLink*>(_link.get())) {
    auto chunk = co_await stamped->nextTimestampedChunk(timeout);
    co_return chunk;
  }
  // A link without reception times: stamp the bytes when the read returns.
  auto bytes = co_await _link->nextChunk(timeout);
  if (!bytes) co_return std::nullopt;
  // The epoch stamp is the anchor in milliseconds times 1000 plus the elapsed count.
  co_return SerialReceivedChunk::stampedAt(std::move(*bytes),
                                           _clock.epochAnchorMs() * 1000 + _clock.elapsed().count());
}

async::Task<ServoTransactionResult> SerialServoBridge::_transact(int instruction, ServoBytes params, int servoId) {
  if (!_link->isOpen()) throw ServoLinkException("串口未连接");
  // Built before any I/O, so an over-long parameter list throws here without touching the bus.
  const ServoBytes frame = buildServoFrame(servoId, instruction, params);
  // Drops stale bytes from earlier traffic so they cannot be taken for this reply.
  _link->discardInput();
  co_await _link->write(frame);
  // The link can close while writing; checking here gives a link error instead of waiting out the
  // deadline.
  if (!_link->isOpen()) throw ServoLinkException("串口连接已中断");

  ServoFrameBuffer buffer;
  // The deadline is fixed once, so the total wait is bounded by replyDeadline however many chunks
  // arrive. For example, with a deadline at 100 and elapsed at 40, the next read may wait 60.
  const async::Duration deadline = _clock.elapsed() + replyDeadline;
  while (true) {
    const async::Duration remaining = deadline - _clock.elapsed();
    if (remaining < async::Duration(1)) throw ServoLinkException("等待响应超时");
    auto chunk = co_await _readChunk(remaining);
    if (!_link->isOpen()) throw ServoLinkException("串口连接已中断");
    if (!chunk) throw ServoLinkException("等待响应超时");
    buffer.append(chunk->bytes);
    // The buffer keeps partial frames across chunks, and takeServoReply skips the PC's own echo
    // and frames from other IDs. The result's times come from the chunk that completed the reply.
    if (auto reply = takeServoReply(buffer, frame, servoId)) {
      co_return ServoTransactionResult{_clock.elapsed(), chunk->receivedAtEpochUs, chunk->receivedAtMs,
                                       std::move(*reply)};
    }
  }
}

async::Task<ServoCapturedRead> SerialServoBridge::_readDataCaptured(int servoId, int address, int length) {
  // Built apart: g++ 12 cannot lower an initializer list in a coroutine call.
  ServoBytes params(2);
  // Both values are stored as their low eight bits.
  params[0] = static_cast<std::uint8_t>(address);
  params[1] = static_cast<std::uint8_t>(length);
  auto result = co_await _transact(ServoInstruction::read, std::move(params), servoId);
  const auto actual = result.response.params.size();
  // A reply with fewer data bytes than requested fails, so callers may index up to length - 1.
  // Longer replies are passed on whole.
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
  // The parameters are the start address followed by the data, e.g. address 42 with data {1, 2}
  // gives {42, 1, 2}. A non-zero servo error byte then fails the write.
  ServoBytes params(1, static_cast<std::uint8_t>(address));
  params.insert(params.end(), data.begin(), data.end());
  auto result = co_await _transact(instruction, std::move(params), servoId);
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

// Writes without checking the link, discarding input or waiting for a reply, for instructions the
// servo does not answer.
async::Task<void> SerialServoBridge::_writeControlNoWait(ServoBytes frame) { co_await _link->write(std::move(frame)); }

// Sent to the broadcast ID with no reply expected. With a 7-byte payload each servo adds 8 bytes,
// so 31 servos give 250 parameters. A 32nd servo gives 258, and buildServoFrame throws.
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
    // Every port is tagged "usb" whatever its kind.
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
    // The link's reported name and rate are kept and preferred over the requested ones in the
    // event.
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
  // Cleared even when closing failed, so the bridge no longer reports a port either way.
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
  // Read when the job runs, so the state reflects any connect or disconnect queued earlier.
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
  // No caller asked, so the event gets a fresh request ID.
  _emit(_ids.next(), Kind::ConnectionState{false, std::nullopt, std::nullopt});
}

// Bus scan

ServoRequestId SerialServoBridge::startScan() {
  const auto id = _ids.next();
  if (!_link->isOpen()) {
    // Even the error is queued, so it arrives after jobs already in the queue.
    _enqueue([this, id] { return _emitJob(id, Kind::Error{"未连接到串口，无法扫描舵机"}); });
    return id;
  }
  // A new generation makes any earlier scan loop stop at its next check; clearing the flag lets
  // this one run.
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
    // Checked before and after each read, so a cancel during the wait on a read still ends the
    // loop before it reports anything.
    if (_scanStopped(generation)) {
      _emit(requestId, Kind::ScanCancelled{});
      co_return;
    }
    // Progress counts from one, e.g. ID 0 reports 1 of 254.
    _emit(requestId, Kind::ScanProgress{servoId, servoId + 1, kScanTotal});
    bool answered = false;
    try {
      // Reads the 9-byte identity block; each read is queued, so other requests interleave with
      // the scan.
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
      // The status is a second queued job; its failures yield the unavailable status rather than
      // ending the scan.
      auto status = co_await _enqueueValue<ServoStatusRaw>([this, servoId] { return _readServoStatusRaw(servoId); });
      _emit(requestId, Kind::ServoFound{ServoListItem::fromStatus(servoId, status)});
    }
    co_await async::delay(scanPause);
  }
  const auto count = static_cast<std::int64_t>(found.size());
  _emit(requestId, Kind::ScanComplete{true, std::move(found), count});
}

ServoRequestId SerialServoBridge::cancelScan() {
  const auto id = _ids.next();
  // The flag takes effect at once. A running loop emits its own ScanCancelled under the scan's
  // request ID, while this job answers the cancel's ID.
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
    // Both reads must succeed. _readData guarantees at least 9 identity bytes, so the indexing
    // below stays in range.
    identity = co_await _readData(servoId, ServoRegisters::identity.address, ServoRegisters::identity.length);
    realtime = co_await _readData(servoId, ServoRegisters::realtime.address, ServoRegisters::realtime.length);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return ServoStatusRaw::unavailable();
  // The model code is high << 8 | low.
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
  _emit(id, Kind::Status{ServoListItem::fromStatus(servoId, status)});
}

ServoRequestId SerialServoBridge::readAllParameters(int servoId) {
  const auto id = _ids.next();
  _enqueue([this, id, servoId] { return _readAllParametersJob(id, servoId); });
  return id;
}

async::Task<void> SerialServoBridge::_readAllParametersJob(ServoRequestId id, int servoId) {
  std::exception_ptr failure;
  try {
    // The whole 40-byte block in one read, decoded into a snapshot.
    auto block = co_await _readData(servoId, ServoRegisters::parameters.address, ServoRegisters::parameters.length);
    _emit(id, Kind::Parameters{servoId, ParameterSnapshot::fromRaw(parseServoParameterSnapshot(block))});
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
    // The message names the servo and its address in hex, e.g. 0x2A.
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
    // Checked here because the no-wait write does not check. ACTION gets no reply, so success
    // means only that the frame was written.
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

}  // namespace corvantis::serial
