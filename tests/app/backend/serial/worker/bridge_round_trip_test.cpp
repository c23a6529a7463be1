// Every operation from the proxy through the real dispatcher to the bridge, on one manual loop: each
// argument must arrive in its own slot. The bridge here only writes down what it is called with.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/worker/background_servo_bridge.hpp"
#include "app/backend/serial/worker/servo_bridge_worker.hpp"

namespace corvantis::serial {
namespace {

// The piece overloads turn each argument into text that also shows its kind: strings are quoted
// and integers are bare. A string that lands in an integer slot, or the reverse, therefore gives a
// different text and fails the comparison.
std::string piece(const std::string& v) { return "\"" + v + "\""; }
// A write mode prints as its quoted name through writeModeName, so WriteMode::sync shows as "sync"
// in the expected texts.
std::string piece(WriteMode v) { return piece(std::string(writeModeName(v))); }
std::string piece(bool v) { return v ? "true" : "false"; }
std::string piece(std::int64_t v) { return std::to_string(v); }
std::string piece(int v) { return std::to_string(v); }
std::string piece(std::uint64_t v) { return std::to_string(v); }
// An empty optional prints as absent. The firmware update passes 61 as its target, so "61" is
// expected.
std::string piece(const std::optional<int>& v) { return v ? std::to_string(*v) : "absent"; }
template <class T>
std::string piece(const std::vector<T>& list) {
  std::string out = "[";
  // A separator is added only when out already holds more than the opening bracket. Each element
  // goes through std::to_string, so byte lists print as numbers: {55, 56} gives "[55 56]".
  for (const auto& v : list) out += (out.size() > 1 ? " " : "") + std::to_string(v);
  return out + "]";
}

template <class... Ts>
std::string call(const char* name, const Ts&... values) {
  // call joins the name and the pieces as "name(a, b)". The fold expression clears first after the
  // first piece, and with no values it yields just "name()".
  std::string out = name;
  out += "(";
  bool first = true;
  ((out += (first ? "" : ", ") + piece(values), first = false), ...);
  return out + ")";
}

// RecordingBridge stands in for the real bridge. Each operation appends its call text and returns
// a fresh id, it never emits events, and it never reports realtime activity or failure.
class RecordingBridge final : public ServoBridge {
 public:
  // The call texts are kept in the order the dispatcher reaches the bridge.
  std::vector<std::string> calls;

  async::EventStream<ServoEvent>& events() override { return _events; }
  bool hasActiveRealtimeRequest() const override { return false; }
  bool hasFailed() const override { return false; }

  // Every override passes its parameters to call in declared order. An argument that the
  // dispatcher puts in the wrong slot then shows as a mismatched text.
  ServoRequestId refreshPorts() override { return _record(call("refreshPorts")); }
  ServoRequestId connect(std::string portName, int baudRate) override {
    return _record(call("connect", portName, baudRate));
  }
  ServoRequestId disconnect() override { return _record(call("disconnect")); }
  ServoRequestId checkConnection() override { return _record(call("checkConnection")); }
  ServoRequestId startScan() override { return _record(call("startScan")); }
  ServoRequestId cancelScan() override { return _record(call("cancelScan")); }
  ServoRequestId readStatus(int servoId) override { return _record(call("readStatus", servoId)); }
  ServoRequestId readAllParameters(int servoId) override { return _record(call("readAllParameters", servoId)); }
  ServoRequestId startRealtime(int servoId, int frequencyHz) override {
    return _record(call("startRealtime", servoId, frequencyHz));
  }
  // stopRealtime records the id it receives, so the expected text checks that the dispatcher
  // passes the bridge's own id for the session, not the proxy's.
  ServoRequestId stopRealtime(ServoRequestId startRequestId) override {
    return _record(call("stopRealtime", startRequestId));
  }
  ServoRequestId writeParameter(int servoId, int address, std::vector<std::uint8_t> data) override {
    return _record(call("writeParameter", servoId, address, data));
  }
  ServoRequestId executeAction(int servoId) override { return _record(call("executeAction", servoId)); }
  ServoRequestId writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t position, std::int64_t runTime,
                               std::vector<int> syncIds) override {
    return _record(call("writePosition", servoId, mode, noWait, acceleration, speed, position, runTime, syncIds));
  }
  ServoRequestId writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) override {
    return _record(call("writeTorque", servoId, enabled, mode, syncIds));
  }
  ServoRequestId startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                               WriteMode mode, std::int64_t acceleration, std::int64_t speed, std::int64_t runTime,
                               std::vector<int> syncIds) override {
    return _record(
        call("startAutoScan", servoId, posA, posB, dwellMs, mode, acceleration, speed, runTime, syncIds));
  }
  ServoRequestId stopAutoScan() override { return _record(call("stopAutoScan")); }
  ServoRequestId startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                               std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) override {
    return _record(call("startAutoStep", servoId, start, end, step, intervalMs, mode, acceleration, speed, runTime,
                        syncIds));
  }
  ServoRequestId stopAutoStep() override { return _record(call("stopAutoStep")); }
  ServoRequestId loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) override {
    return _record(call("loadFirmware", bytes, fileName));
  }
  ServoRequestId startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                     std::optional<int> targetServoId, bool forceUpgrade, bool eraseNvs) override {
    return _record(call("startFirmwareUpdate", bytes, fileName, targetServoId, forceUpgrade, eraseNvs));
  }
  ServoRequestId cancelFirmwareUpdate() override { return _record(call("cancelFirmwareUpdate")); }

 private:
  // Worker ids far from the proxy's, so that a stop passing the wrong one shows.
  ServoRequestId _record(std::string text) {
    calls.push_back(std::move(text));
    // The id is incremented before it is returned, so the first call gets 7001 and the ninth call,
    // startRealtime, gets 7009.
    return ++_lastId;
  }
  async::Broadcast<ServoEvent> _events;
  ServoRequestId _lastId = 7000;
};

// The stop request does nothing because the dispatcher runs on the test's manual loop and is owned
// by the test's own pointer, not by a thread.
struct NoStop final : BridgeWorkerHandle {
  void requestStop() override {}
};

TEST(BridgeRoundTrip, EveryArgumentOfEveryOperationArrivesInItsOwnSlot) {
  // On the manual loop nothing is dispatched until runUntilIdle, so all the proxy's requests are
  // queued before the bridge sees any of them.
  async::ManualLoop loop;
  RecordingBridge bridge;
  std::unique_ptr<detail::BridgeWorker> dispatcher;
  // The launcher builds the real dispatcher on the same loop and starts it at once, with the
  // recording bridge passed by reference. The error and exit ports are ignored.
  BackgroundServoBridge proxy(
      [&](BridgeWorkerBootstrap bootstrap, worker::SendPort<worker::WorkerError>,
          worker::SendPort<worker::WorkerExit>) -> std::unique_ptr<BridgeWorkerHandle> {
        dispatcher = std::make_unique<detail::BridgeWorker>(std::move(bootstrap), bridge, [] {});
        dispatcher->start();
        return std::make_unique<NoStop>();
      },
      [] { return true; });

  // Each proxy call only queues a message, and the bridge is reached at runUntilIdle below.
  proxy.refreshPorts();
  proxy.connect("COM11", 12);
  proxy.disconnect();
  proxy.checkConnection();
  proxy.startScan();
  proxy.cancelScan();
  proxy.readStatus(13);
  proxy.readAllParameters(14);
  // startRealtime is the ninth recorded call, so 7000 + 9 = 7009. The proxy hands back its own id,
  // which the dispatcher must map to the bridge's id when the stop arrives.
  const auto realtime = proxy.startRealtime(15, 16);  // the bridge's id for it: 7009
  proxy.stopRealtime(realtime);
  proxy.writePosition(17, WriteMode::sync, true, 19, 20, 21, 22, {23, 24});
  proxy.writeTorque(25, true, WriteMode::async, {27, 28});
  proxy.writeParameter(29, 30, {31, 32});
  proxy.executeAction(33);
  proxy.startAutoScan(34, 35, 36, 37, WriteMode::sync, 39, 40, 41, {42, 43});
  proxy.stopAutoScan();
  proxy.startAutoStep(44, 45, 46, 47, 48, WriteMode::async, 50, 51, 52, {53, 54});
  proxy.stopAutoStep();
  proxy.loadFirmware({55, 56}, "file57.sfw");
  proxy.startFirmwareUpdate({58, 59}, "file60.sfw", 61, true, false);
  proxy.cancelFirmwareUpdate();
  loop.runUntilIdle();

  const std::vector<std::string> expected = {
      "refreshPorts()",
      "connect(\"COM11\", 12)",
      "disconnect()",
      "checkConnection()",
      "startScan()",
      "cancelScan()",
      "readStatus(13)",
      "readAllParameters(14)",
      "startRealtime(15, 16)",
      "stopRealtime(7009)",
      "writePosition(17, \"sync\", true, 19, 20, 21, 22, [23 24])",
      "writeTorque(25, true, \"async\", [27 28])",
      "writeParameter(29, 30, [31 32])",
      "executeAction(33)",
      "startAutoScan(34, 35, 36, 37, \"sync\", 39, 40, 41, [42 43])",
      "stopAutoScan()",
      "startAutoStep(44, 45, 46, 47, 48, \"async\", 50, 51, 52, [53 54])",
      "stopAutoStep()",
      "loadFirmware([55 56], \"file57.sfw\")",
      "startFirmwareUpdate([58 59], \"file60.sfw\", 61, true, false)",
      "cancelFirmwareUpdate()",
  };
  // The dispatcher also makes a connection check of its own for the cancel.
  auto calls = bridge.calls;
  // The extra connection check comes after cancelFirmwareUpdate. It is checked and removed before
  // the list is compared.
  ASSERT_EQ(calls.size(), kBridgeOperationCount + 1);
  EXPECT_EQ(calls.back(), "checkConnection()");
  calls.pop_back();
  EXPECT_EQ(calls, expected);
  // Tying the list to kBridgeOperationCount makes the test fail if an operation is added without
  // being covered here.
  EXPECT_EQ(expected.size(), kBridgeOperationCount);
}

}  // namespace
}  // namespace corvantis::serial
