#pragma once
// A bridge for store tests: records every request as (id, operation, arguments), numbers ids from 1 as
// the proxy does (also for requests it would refuse) and hands events to its subscribers synchronously,
// as the proxy does, from tasks the test posts: never inside a request call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/backend/servo_bridge.hpp"
#include "platform/async/broadcast.hpp"

namespace corvantis::testing {

// One argument as the request received it; absent optional values are monostate.
using BridgeArgument =
    std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::int64_t>, std::vector<std::uint8_t>>;

struct BridgeCall {
  ServoRequestId id = 0;
  std::string op;
  std::vector<BridgeArgument> args;
  bool operator==(const BridgeCall&) const = default;
};

class FakeServoBridge final : public ServoBridge {
 public:
  async::SyncBroadcast<ServoEvent>& events() override { return _events; }

  const std::vector<BridgeCall>& calls() const { return _calls; }
  std::vector<BridgeCall> callsOf(std::string_view op) const;
  std::size_t countOf(std::string_view op) const { return callsOf(op).size(); }
  // The id the next request gets.
  ServoRequestId nextId() const { return _counter + 1; }
  // Sees each request as it is made (the harness prints them).
  std::function<void(const BridgeCall&)> onRequest;

  // What the live-data watchdog asks of the proxy; the test sets the answers.
  bool hasActiveRealtimeRequest() const override { return realtimeRequestActive; }
  bool hasFailed() const override { return failed; }
  bool realtimeRequestActive = false;
  bool failed = false;

  // Posts one task on the current loop that hands `event` to the subscribers.
  void deliver(ServoEvent event);
  // Posts one task per event, in order.
  void deliverEach(std::vector<ServoEvent> events);
  // Hands the events over in one task, as the proxy hands over one envelope's outputs.
  void deliverTogether(std::vector<ServoEvent> events);

  ServoRequestId refreshPorts() override;
  ServoRequestId connect(std::string portName, int baudRate) override;
  ServoRequestId disconnect() override;
  ServoRequestId checkConnection() override;
  ServoRequestId startScan() override;
  ServoRequestId cancelScan() override;
  ServoRequestId readStatus(int servoId) override;
  ServoRequestId readAllParameters(int servoId) override;
  ServoRequestId startRealtime(int servoId, int frequencyHz) override;
  ServoRequestId stopRealtime(ServoRequestId startRequestId) override;
  ServoRequestId writeParameter(int servoId, int address, std::vector<std::uint8_t> data) override;
  ServoRequestId executeAction(int servoId) override;
  ServoRequestId writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t position, std::int64_t runTime,
                               std::vector<int> syncIds) override;
  ServoRequestId writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) override;
  ServoRequestId startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                               WriteMode mode, std::int64_t acceleration, std::int64_t speed,
                               std::int64_t runTime, std::vector<int> syncIds) override;
  ServoRequestId stopAutoScan() override;
  ServoRequestId startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                               std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) override;
  ServoRequestId stopAutoStep() override;
  ServoRequestId loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) override;
  ServoRequestId startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                     std::optional<int> targetServoId, bool forceUpgrade, bool eraseNvs) override;
  ServoRequestId cancelFirmwareUpdate() override;

 private:
  ServoRequestId _record(std::string op, std::vector<BridgeArgument> args);
  void _emit(const ServoEvent& event);

  async::SyncBroadcast<ServoEvent> _events;
  std::vector<BridgeCall> _calls;
  ServoRequestId _counter = 0;
  bool _inRequest = false;
};

}  // namespace corvantis::testing
