#pragma once
// A store on the manual-clock loop over the recording bridge, with fakes for its other services, and
// the test's view of the store's inner state.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_store.hpp"
#include "platform/async/event_loop.hpp"
#include "tests/support/fake_servo_bridge.hpp"

namespace corvantis::state {

// What the tests read and set inside the store.
struct AppStoreTestAccess {
  static std::optional<RequestId>& previewRequestId(AppStore& s) { return s._previewRequestId; }
  static bool hasPendingPreview(AppStore& s) { return s._pendingPreview.has_value(); }
  static void setPendingPreview(AppStore& s, std::int64_t servoId, std::int64_t position) {
    s._pendingPreview = AppStore::PendingPreview{servoId, position};
    s._previewTimer = s._loop.setTimeout(std::chrono::milliseconds(16), [] {});
  }
  static bool previewTimerActive(AppStore& s) { return s._previewTimer.isActive(); }
  static std::optional<RequestId>& firmwareRequestId(AppStore& s) { return s._firmwareRequestId; }
  static bool& firmwareUpgrading(AppStore& s) { return s._firmwareUpgrading; }
  static std::optional<RequestId>& pendingConnectRequestId(AppStore& s) { return s._pendingConnectRequestId; }
  static std::optional<RequestId>& cancelledConnectRequestId(AppStore& s) { return s._cancelledConnectRequestId; }
  static std::optional<RequestId>& reconnectRequestId(AppStore& s) { return s._reconnectRequestId; }
  static std::optional<RequestId>& parameterReadRequestId(AppStore& s) { return s._parameterReadRequestId; }
  static bool& parameterReadInFlight(AppStore& s) { return s._parameterReadInFlight; }
  static bool parameterConfigActivated(AppStore& s) { return s._parameterConfigActivated; }
  static bool& connecting(AppStore& s) { return s._connecting; }
  static bool& connected(AppStore& s) { return s._connected; }
  static bool& reconnecting(AppStore& s) { return s._reconnecting; }
  static std::optional<std::int64_t>& selectedServoId(AppStore& s) { return s._selectedServoId; }
  static std::string& currentPort(AppStore& s) { return s._currentPort; }
  static void setServoIds(AppStore& s, const std::vector<std::int64_t>& ids) {
    auto list = std::make_shared<std::vector<models::ServoListItem>>();
    for (auto id : ids) list->push_back(models::ServoListItem{id, "Unknown", "v1.0", 2048, 30.0, 0.0, "正常"});
    s._servos = std::move(list);
  }
  static std::set<std::string>& dirtyParameterFields(AppStore& s) { return s._dirtyParameterFields; }
  static std::map<RequestId, async::Completer<void>>& pendingOperations(AppStore& s) { return s._pendingOperations; }
  static std::map<RequestId, async::Completer<ParameterSnapshot>>& pendingParameterReads(AppStore& s) {
    return s._pendingParameterReads;
  }
  static const std::optional<std::int64_t>& debugStartRequestedMs(AppStore& s) { return s._debugStartRequestedMs; }
  static const std::optional<std::int64_t>& lastRealtimeEventMs(AppStore& s) { return s._lastRealtimeEventMs; }
  static const std::optional<std::int64_t>& lastPreviewWriteMs(AppStore& s) { return s._lastPreviewWriteMs; }
  static std::set<std::int64_t>& firmwareSelection(AppStore& s) { return s._firmwareSelection; }
  static std::optional<std::int64_t> validSelectedServoId(AppStore& s, bool notify) {
    return s._validSelectedServoId(notify);
  }
  static bool debugStarting(AppStore& s) { return s._debugStarting; }
  static bool watchdogActive(AppStore& s) { return s._debugWatchdogTimer.isActive(); }
  static bool& autoScanRunning(AppStore& s) { return s._autoScanRunning; }
  static bool& autoStepRunning(AppStore& s) { return s._autoStepRunning; }
  static void setServos(AppStore& s, const std::vector<std::int64_t>& ids) {
    auto servos = std::make_shared<std::vector<models::ServoListItem>>();
    for (auto id : ids) servos->push_back({id, "Unknown", "v0.0", 0, 0.0, 0.0, "正常"});
    s._servos = std::move(servos);
    s._servoIds.reset();
  }

  // The awaited operations, started now and their outcome as a future.
  static async::Future<void> waitForBridgeOperation(AppStore& s, RequestId id) {
    return async::startFuture(s._waitForBridgeOperation(id));
  }
  static async::Future<void> writeParameter(AppStore& s, std::int64_t servoId, detail::ParameterWrite write) {
    return async::startFuture(s._writeParameterForIo(servoId, std::move(write)));
  }
  static async::Future<ParameterSnapshot> readParameters(AppStore& s, std::int64_t servoId) {
    return async::startFuture(s._readParametersForIo(servoId));
  }
  // A parameter write run as the store's own operations run: in its scope, failures to `outcome`.
  static void spawnWrite(AppStore& s, std::int64_t servoId, detail::ParameterWrite write,
                         std::shared_ptr<std::string> outcome) {
    s._operations.spawn(writeInScope(&s, servoId, std::move(write), std::move(outcome)));
  }

 private:
  static async::Task<void> writeInScope(AppStore* s, std::int64_t servoId, detail::ParameterWrite write,
                                        std::shared_ptr<std::string> outcome) {
    try {
      co_await s->_writeParameterForIo(servoId, std::move(write));
      *outcome = "written";
    } catch (const std::exception& failure) {
      *outcome = failure.what();
    }
  }
};

namespace testing {

using corvantis::testing::BridgeArgument;
using corvantis::testing::BridgeCall;
using corvantis::testing::FakeServoBridge;

class FixedWallClock final : public WallClock {
 public:
  std::int64_t epochMillis() const override {
    ++reads;
    if (onRead) onRead();
    return millis;
  }
  std::int64_t millis = 1'700'000'000'000;
  mutable int reads = 0;
  std::function<void()> onRead;
};

// Settings in memory that count their reads and keep every write.
class FakeSettingsStorage final : public SettingsStorage {
 public:
  SettingsMap read() override {
    ++reads;
    if (onRead) onRead();
    return stored;
  }
  void write(const SettingsMap& value) override {
    writes.push_back(value);
    stored = value;
  }
  SettingsMap stored = SettingsMap::object();
  int reads = 0;
  std::vector<SettingsMap> writes;
  std::function<void()> onRead;
};

class FakeFileDialog final : public FileDialog {
 public:
  async::Task<std::optional<PickedFile>> pickFirmwareFile() override { co_return std::nullopt; }
};

class FakeFileReader final : public FileReader {
 public:
  async::Task<std::vector<std::uint8_t>> readBinaryFile(std::string path) override {
    throw StateError("no file " + path);
    co_return std::vector<std::uint8_t>{};
  }
};

// How a completed future failed: "StateError: <message>", another failure's what(), or "no failure".
template <class T>
std::string failureOf(const async::Future<T>& future) {
  try {
    (void)future.get();
    return "no failure";
  } catch (const StateError& failure) {
    return "StateError: " + failure.message();
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

class StoreTest : public ::testing::Test {
 protected:
  using Access = AppStoreTestAccess;
  using Kind = ServoEventKind;

  StoreTest() {
    // A clock far from zero, as a running machine's would be.
    loop.advanceClock(std::chrono::hours(1000));
  }
  ~StoreTest() override { destroy(); }

  AppStore& make() {
    store = std::make_unique<AppStore>(AppStore::Deps{loop, wallClock, bridge, settings, dialog, reader});
    return *store;
  }
  // Dispose, let the failures that disposal hands out run, then destroy.
  void destroy() {
    if (!store) return;
    store->dispose();
    loop.runUntilIdle();
    store.reset();
  }
  void deliver(RequestId id, ServoEventKind kind) {
    bridge.deliver(ServoEvent{id, std::move(kind)});
    loop.runUntilIdle();
  }
  void advanceMs(std::int64_t ms) { loop.advance(std::chrono::milliseconds(ms)); }
  std::vector<std::pair<std::string, std::string>> toasts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& toast : *store->toastsNotifier.value()) {
      out.emplace_back(std::string(toastLevelName(toast->level)), toast->message);
    }
    return out;
  }

  async::ManualLoop loop;
  FixedWallClock wallClock;
  FakeServoBridge bridge;
  FakeSettingsStorage settings;
  FakeFileDialog dialog;
  FakeFileReader reader;
  std::unique_ptr<AppStore> store;
};

}  // namespace testing
}  // namespace corvantis::state
