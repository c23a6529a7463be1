/*
 * Stands in for the servo bridge in store tests. Each request method packs its arguments into
 * BridgeArgument values and passes them to _record, which numbers the call, appends it to the log
 * and reports it to onRequest. Events travel back only through tasks posted on the current event
 * loop, which later hand them to the subscribers through _emit. _emit throws if it runs while a
 * request is being recorded, so a store that expects an answer inside its own request call fails
 * loudly. Tests read the log through calls, callsOf and countOf.
 */
#include "tests/support/fake_servo_bridge.hpp"

#include <stdexcept>

#include "platform/async/event_loop.hpp"

namespace corvantis::testing {

namespace {

// Widens the sync IDs to int64 so they fit the vector<int64_t> alternative of BridgeArgument; an
// empty list stays empty.
std::vector<std::int64_t> ids(const std::vector<int>& values) { return {values.begin(), values.end()}; }

}  // namespace

// Returns copies of the matching calls in request order; an op never requested gives an empty
// vector, so countOf returns 0.
std::vector<BridgeCall> FakeServoBridge::callsOf(std::string_view op) const {
  std::vector<BridgeCall> out;
  for (const auto& call : _calls) {
    if (call.op == op) out.push_back(call);
  }
  return out;
}

ServoRequestId FakeServoBridge::_record(std::string op, std::vector<BridgeArgument> args) {
  // The flag stays set while onRequest runs, so an event emitted from that callback counts as
  // inside the request and makes _emit throw.
  _inRequest = true;
  // Pre-increment from 0 makes the first id 1 and the third 3, matching what nextId predicts as
  // _counter + 1.
  const ServoRequestId id = ++_counter;
  _calls.push_back({id, std::move(op), std::move(args)});
  // Passes the stored element, because op and args were moved into it; the reference stays valid
  // only until the next push_back.
  if (onRequest) onRequest(_calls.back());
  _inRequest = false;
  return id;
}

void FakeServoBridge::_emit(const ServoEvent& event) {
  // The proxy never answers inside the call that made the request; a store relying on that would break.
  if (_inRequest) throw std::logic_error("event delivered inside a request call: " + event.toString());
  _events.emit(event);
}

void FakeServoBridge::deliver(ServoEvent event) {
  // The task captures this, so the bridge must outlive every task it posted; nothing reaches the
  // subscribers until the loop runs the task.
  async::EventLoop::current().post([this, event = std::move(event)] { _emit(event); });
}

void FakeServoBridge::deliverEach(std::vector<ServoEvent> events) {
  // Each event gets its own task, so other tasks posted in the meantime may run between two of
  // them.
  for (auto& event : events) deliver(std::move(event));
}

void FakeServoBridge::deliverTogether(std::vector<ServoEvent> events) {
  // All events reach the subscribers within one task, in vector order, with no other task between
  // them; an empty vector posts a task that emits nothing.
  async::EventLoop::current().post([this, events = std::move(events)] {
    for (const auto& event : events) _emit(event);
  });
}

ServoRequestId FakeServoBridge::refreshPorts() { return _record("refreshPorts", {}); }
ServoRequestId FakeServoBridge::connect(std::string portName, int baudRate) {
  return _record("connect", {std::move(portName), std::int64_t{baudRate}});
}
ServoRequestId FakeServoBridge::disconnect() { return _record("disconnect", {}); }
ServoRequestId FakeServoBridge::checkConnection() { return _record("checkConnection", {}); }
ServoRequestId FakeServoBridge::startScan() { return _record("startScan", {}); }
ServoRequestId FakeServoBridge::cancelScan() { return _record("cancelScan", {}); }
ServoRequestId FakeServoBridge::readStatus(int servoId) { return _record("readStatus", {std::int64_t{servoId}}); }
ServoRequestId FakeServoBridge::readAllParameters(int servoId) {
  return _record("readAllParameters", {std::int64_t{servoId}});
}
ServoRequestId FakeServoBridge::startRealtime(int servoId, int frequencyHz) {
  return _record("startRealtime", {std::int64_t{servoId}, std::int64_t{frequencyHz}});
}
ServoRequestId FakeServoBridge::stopRealtime(ServoRequestId startRequestId) {
  // The start request's id is recorded as int64, so a test can match it against the id that
  // startRealtime returned.
  return _record("stopRealtime", {static_cast<std::int64_t>(startRequestId)});
}
ServoRequestId FakeServoBridge::writeParameter(int servoId, int address, std::vector<std::uint8_t> data) {
  return _record("writeParameter", {std::int64_t{servoId}, std::int64_t{address}, std::move(data)});
}
ServoRequestId FakeServoBridge::executeAction(int servoId) { return _record("executeAction", {std::int64_t{servoId}}); }
ServoRequestId FakeServoBridge::writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                                              std::int64_t speed, std::int64_t position, std::int64_t runTime,
                                              std::vector<int> syncIds) {
  // The mode is recorded as its name string, so tests compare it against writeModeName output.
  return _record("writePosition", {std::int64_t{servoId}, std::string(writeModeName(mode)), noWait, acceleration, speed, position,
                                   runTime, ids(syncIds)});
}
ServoRequestId FakeServoBridge::writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) {
  return _record("writeTorque", {std::int64_t{servoId}, enabled, std::string(writeModeName(mode)), ids(syncIds)});
}
ServoRequestId FakeServoBridge::startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                                              WriteMode mode, std::int64_t acceleration, std::int64_t speed,
                                              std::int64_t runTime, std::vector<int> syncIds) {
  return _record("startAutoScan", {std::int64_t{servoId}, posA, posB, dwellMs, std::string(writeModeName(mode)), acceleration, speed,
                                   runTime, ids(syncIds)});
}
ServoRequestId FakeServoBridge::stopAutoScan() { return _record("stopAutoScan", {}); }
ServoRequestId FakeServoBridge::startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                                              std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration,
                                              std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) {
  return _record("startAutoStep", {std::int64_t{servoId}, start, end, step, intervalMs, std::string(writeModeName(mode)), acceleration,
                                   speed, runTime, ids(syncIds)});
}
ServoRequestId FakeServoBridge::stopAutoStep() { return _record("stopAutoStep", {}); }
ServoRequestId FakeServoBridge::loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) {
  return _record("loadFirmware", {std::move(bytes), std::move(fileName)});
}
ServoRequestId FakeServoBridge::startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                                    std::optional<int> targetServoId, bool forceUpgrade,
                                                    bool eraseNvs) {
  // Built by hand because an absent targetServoId must still take a slot as monostate, which keeps
  // forceUpgrade and eraseNvs at positions 3 and 4 in both cases.
  std::vector<BridgeArgument> args;
  args.emplace_back(std::move(bytes));
  args.emplace_back(std::move(fileName));
  if (targetServoId) {
    args.emplace_back(std::int64_t{*targetServoId});
  } else {
    args.emplace_back(std::monostate{});
  }
  args.emplace_back(forceUpgrade);
  args.emplace_back(eraseNvs);
  return _record("startFirmwareUpdate", std::move(args));
}
ServoRequestId FakeServoBridge::cancelFirmwareUpdate() { return _record("cancelFirmwareUpdate", {}); }

}  // namespace corvantis::testing
