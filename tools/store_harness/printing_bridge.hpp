/*
 * Wraps another ServoBridge, forwarding each request to it unchanged and handing the callback one
 * JSON report per request: {"id": the id the inner bridge returned, "op": the operation's name,
 * "args": its arguments as an array}. The inner call has returned before the report is made, so
 * the report carries the real id. events, hasActiveRealtimeRequest and hasFailed pass straight
 * through without a report. The wrapper holds only a reference to the inner bridge, which must
 * outlive it.
 */
#pragma once
// A bridge in front of another that reports every request (id, operation, arguments) as it is made.

#include <functional>

#include "app/backend/servo_bridge.hpp"
#include "tools/store_harness/harness_json.hpp"

namespace corvantis::harness {

class PrintingBridge final : public ServoBridge {
 public:
  PrintingBridge(ServoBridge& inner, std::function<void(const Json&)> onRequest)
      : _inner(inner), _onRequest(std::move(onRequest)) {}

  // Events are the inner bridge's own stream, so listeners get exactly what they would get from
  // the inner bridge.
  async::EventStream<ServoEvent>& events() override { return _inner.events(); }
  bool hasActiveRealtimeRequest() const override { return _inner.hasActiveRealtimeRequest(); }
  bool hasFailed() const override { return _inner.hasFailed(); }

  // Operations without arguments report an empty array.
  ServoRequestId refreshPorts() override { return _report(_inner.refreshPorts(), "refreshPorts", Json::array()); }
  ServoRequestId connect(std::string portName, int baudRate) override {
    // portName is copied rather than moved into the inner call because the braced args read it
    // too, and the order in which call arguments are evaluated is unspecified.
    return _report(_inner.connect(portName, baudRate), "connect", {portName, baudRate});
  }
  ServoRequestId disconnect() override { return _report(_inner.disconnect(), "disconnect", Json::array()); }
  ServoRequestId checkConnection() override {
    return _report(_inner.checkConnection(), "checkConnection", Json::array());
  }
  ServoRequestId startScan() override { return _report(_inner.startScan(), "startScan", Json::array()); }
  ServoRequestId cancelScan() override { return _report(_inner.cancelScan(), "cancelScan", Json::array()); }
  ServoRequestId readStatus(int servoId) override {
    // A single argument is wrapped with Json::array explicitly, so it is reported as a one-element
    // array.
    return _report(_inner.readStatus(servoId), "readStatus", Json::array({servoId}));
  }
  ServoRequestId readAllParameters(int servoId) override {
    return _report(_inner.readAllParameters(servoId), "readAllParameters", Json::array({servoId}));
  }
  ServoRequestId startRealtime(int servoId, int frequencyHz) override {
    return _report(_inner.startRealtime(servoId, frequencyHz), "startRealtime", {servoId, frequencyHz});
  }
  ServoRequestId stopRealtime(ServoRequestId startRequestId) override {
    return _report(_inner.stopRealtime(startRequestId), "stopRealtime", Json::array({startRequestId}));
  }
  ServoRequestId writeParameter(int servoId, int address, std::vector<std::uint8_t> data) override {
    Json bytes = Json::array();
    // Bytes become a list of integers, built before data is moved into the inner call.
    for (auto b : data) bytes.push_back(static_cast<int>(b));
    return _report(_inner.writeParameter(servoId, address, std::move(data)), "writeParameter",
                   {servoId, address, bytes});
  }
  ServoRequestId executeAction(int servoId) override {
    return _report(_inner.executeAction(servoId), "executeAction", Json::array({servoId}));
  }
  ServoRequestId writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t position, std::int64_t runTime,
                               std::vector<int> syncIds) override {
    // args is built before the call because syncIds is moved into it afterwards; the mode is
    // reported by its name from writeModeName.
    const Json args{servoId, writeModeName(mode), noWait, acceleration, speed, position, runTime, syncIds};
    return _report(_inner.writePosition(servoId, mode, noWait, acceleration, speed, position, runTime,
                                        std::move(syncIds)),
                   "writePosition", args);
  }
  ServoRequestId writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) override {
    const Json args{servoId, enabled, writeModeName(mode), syncIds};
    return _report(_inner.writeTorque(servoId, enabled, mode, std::move(syncIds)), "writeTorque", args);
  }
  ServoRequestId startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                               WriteMode mode, std::int64_t acceleration, std::int64_t speed, std::int64_t runTime,
                               std::vector<int> syncIds) override {
    const Json args{servoId, posA, posB, dwellMs, writeModeName(mode), acceleration, speed, runTime, syncIds};
    return _report(_inner.startAutoScan(servoId, posA, posB, dwellMs, mode, acceleration, speed, runTime,
                                        std::move(syncIds)),
                   "startAutoScan", args);
  }
  ServoRequestId stopAutoScan() override { return _report(_inner.stopAutoScan(), "stopAutoScan", Json::array()); }
  ServoRequestId startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                               std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) override {
    const Json args{servoId, start, end, step, intervalMs, writeModeName(mode), acceleration, speed, runTime, syncIds};
    return _report(_inner.startAutoStep(servoId, start, end, step, intervalMs, mode, acceleration, speed,
                                        runTime, std::move(syncIds)),
                   "startAutoStep", args);
  }
  ServoRequestId stopAutoStep() override { return _report(_inner.stopAutoStep(), "stopAutoStep", Json::array()); }
  // File contents are reported by their size.
  ServoRequestId loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) override {
    // The size is read before bytes is moved into the inner call.
    const Json args{Json{{"size", bytes.size()}}, fileName};
    return _report(_inner.loadFirmware(std::move(bytes), std::move(fileName)), "loadFirmware", args);
  }
  ServoRequestId startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                     std::optional<int> targetServoId, bool forceUpgrade, bool eraseNvs) override {
    // An absent target servo is reported as null.
    const Json args{Json{{"size", bytes.size()}}, fileName, targetServoId ? Json(*targetServoId) : Json(nullptr),
                    forceUpgrade, eraseNvs};
    return _report(_inner.startFirmwareUpdate(std::move(bytes), std::move(fileName), targetServoId, forceUpgrade,
                                              eraseNvs),
                   "startFirmwareUpdate", args);
  }
  ServoRequestId cancelFirmwareUpdate() override {
    return _report(_inner.cancelFirmwareUpdate(), "cancelFirmwareUpdate", Json::array());
  }

 private:
  ServoRequestId _report(ServoRequestId id, const char* op, Json args) {
    // A value that is not an array is wrapped into a one-element array, so "args" is always an
    // array.
    if (!args.is_array()) args = Json::array({args});
    _onRequest(Json{{"id", id}, {"op", op}, {"args", std::move(args)}});
    return id;
  }

  // A reference: the inner bridge must outlive this wrapper.
  ServoBridge& _inner;
  std::function<void(const Json&)> _onRequest;
};

}  // namespace corvantis::harness
