/*
 * Exposes the store's private members to tests: each static accessor takes the store and mostly
 * returns a reference, so one call serves both to read and to assign, while those returning by
 * value or const reference are for reading only. Where a member is reached through a cast to
 * ServoControl, BridgeWaits, ServoList or TaskScope, it is named through that base of AppStore.
 * The async wrappers hand the store's coroutines to startFuture, and spawnWrite runs a write
 * inside the store's own task scope, so tests can watch an operation before and after the loop
 * drives it.
 */
#pragma once
// The store's inner state as tests and test tools read and set it (the store and each of its concerns
// name this struct their friend). After setting a value, call the store's notifyListeners() as the store itself would.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/state/app_store.hpp"
#include "platform/async/future.hpp"

namespace corvantis::state {

// What the tests read and set inside the store.
struct AppStoreTestAccess {
  // A reference into the store's own optional, so assigning std::nullopt or an id here changes
  // what the store holds.
  static std::optional<RequestId>& previewRequestId(AppStore& s) { return s._previewRequestId; }
  static bool hasPendingPreview(AppStore& s) { return s._pendingPreview.has_value(); }
  // Plants a pending preview and arms a 16 ms timer whose callback does nothing, so
  // previewTimerActive() reports true without the timer itself sending anything; the new handle
  // takes the place of whatever _previewTimer held.
  static void setPendingPreview(AppStore& s, std::int64_t servoId, std::int64_t position) {
    auto& control = static_cast<ServoControl&>(s);
    control._pendingPreview = ServoControl::PendingPreview{servoId, position};
    control._previewTimer = control._loop.setTimeout(std::chrono::milliseconds(16), [] {});
  }
  static bool previewTimerActive(AppStore& s) { return s._previewTimer.isActive(); }
  static std::optional<RequestId>& firmwareRequestId(AppStore& s) { return s._firmwareRequestId; }
  static bool& firmwareUpgrading(AppStore& s) { return s._firmwareUpgrading; }
  static std::vector<std::optional<int>>& firmwareTargets(AppStore& s) { return s._firmwareTargets; }
  static std::optional<RequestId>& pendingConnectRequestId(AppStore& s) { return s._pendingConnectRequestId; }
  static std::set<RequestId>& cancelledConnectRequestIds(AppStore& s) { return s._cancelledConnectRequestIds; }
  static std::optional<RequestId>& reconnectRequestId(AppStore& s) { return s._reconnectRequestId; }
  static std::optional<RequestId>& parameterReadRequestId(AppStore& s) { return s._parameterReadRequestId; }
  static bool& parameterReadInFlight(AppStore& s) { return s._parameterReadInFlight; }
  static bool parameterConfigActivated(AppStore& s) { return s._parameterConfigActivated; }
  static std::optional<std::int64_t>& parameterSource(AppStore& s) { return s._parameterSource; }
  static std::optional<RequestId>& scanRequestId(AppStore& s) { return s._scanRequestId; }
  static bool& connecting(AppStore& s) { return s._connecting; }
  static bool& connected(AppStore& s) { return s._connected; }
  static bool& reconnecting(AppStore& s) { return s._reconnecting; }
  static std::optional<std::int64_t>& selectedServoId(AppStore& s) { return s._selectedServoId; }
  static std::string& currentPort(AppStore& s) { return s._currentPort; }
  static std::string& selectedPort(AppStore& s) { return s._selectedPort; }
  static bool& scanning(AppStore& s) { return s._scanning; }
  static std::int64_t& scanCurrentId(AppStore& s) { return s._scanCurrentId; }
  static std::int64_t& scanFoundCount(AppStore& s) { return s._scanFoundCount; }
  static std::shared_ptr<const std::vector<std::string>>& ports(AppStore& s) { return s._ports; }
  static std::shared_ptr<const std::vector<models::ServoListItem>>& servos(AppStore& s) { return s._servos; }
  static std::string& locale(AppStore& s) { return s._locale; }
  static std::set<std::string>& dirtyParameterFields(AppStore& s) { return s._dirtyParameterFields; }
  // Reached through the BridgeWaits base, where the completers of awaited bridge operations are
  // kept by request id.
  static std::map<RequestId, async::Completer<void>>& pendingOperations(AppStore& s) {
    return static_cast<BridgeWaits&>(s)._pendingOperations;
  }
  static std::map<RequestId, async::Completer<ParameterSnapshot>>& pendingParameterReads(AppStore& s) {
    return s._pendingParameterReads;
  }
  // The three timestamps below come back as const references: tests may read them but not set
  // them.
  static const std::optional<std::int64_t>& debugStartRequestedMs(AppStore& s) { return s._debugStartRequestedMs; }
  static const std::optional<std::int64_t>& lastRealtimeEventMs(AppStore& s) { return s._lastRealtimeEventMs; }
  static const std::optional<std::int64_t>& lastPreviewWriteMs(AppStore& s) { return s._lastPreviewWriteMs; }
  static std::set<std::int64_t>& firmwareSelection(AppStore& s) { return s._firmwareSelection; }
  // Calls the store's own private validSelectedServoId, passing on whether it should notify.
  static std::optional<std::int64_t> validSelectedServoId(AppStore& s, bool notify) {
    return s.validSelectedServoId(notify);
  }
  static bool debugStarting(AppStore& s) { return s._debugStarting; }
  static bool& debugRunning(AppStore& s) { return s._debugRunning; }
  static double& firmwareBatchProgress(AppStore& s) { return s._firmwareBatchProgress; }
  static std::string& firmwareStatusText(AppStore& s) { return s._firmwareStatusText; }
  static std::shared_ptr<const std::vector<models::FirmwareLogEntry>>& firmwareLogs(AppStore& s) {
    return s._firmwareLogs;
  }
  static std::optional<models::FirmwareUpgradeReport>& firmwareReport(AppStore& s) { return s._firmwareReport; }
  static bool watchdogActive(AppStore& s) { return s._watchdogTimer.isActive(); }
  static bool& autoScanRunning(AppStore& s) { return s._autoScanRunning; }
  static bool& autoStepRunning(AppStore& s) { return s._autoStepRunning; }
  // Replaces the servo list with one placeholder item per id, in the given order, each with the
  // same fixed name, version and readings; an empty ids vector leaves an empty list. _servoIds is
  // reset together with the list swap.
  static void setServos(AppStore& s, const std::vector<std::int64_t>& ids) {
    auto servos = std::make_shared<std::vector<models::ServoListItem>>();
    for (auto id : ids) servos->push_back({id, "Unknown", "v1.0", 2048, 30.0, 0.0, "正常"});
    auto& list = static_cast<ServoList&>(s);
    list._servos = std::move(servos);
    list._servoIds.reset();
  }

  // The awaited operations, started now and their outcome as a future.
  static async::Future<void> waitForBridgeOperation(AppStore& s, RequestId id) {
    return async::startFuture(s.wait(id));
  }
  static async::Future<void> writeParameter(AppStore& s, std::int64_t servoId, detail::ParameterWrite write) {
    return async::startFuture(s.writeParameter(servoId, std::move(write)));
  }
  static async::Future<ParameterSnapshot> readParameters(AppStore& s, std::int64_t servoId) {
    return async::startFuture(s.readParameters(servoId));
  }
  // A parameter write run as the store's own operations run: in its scope, failures to `outcome`.
  static void spawnWrite(AppStore& s, std::int64_t servoId, detail::ParameterWrite write,
                         std::shared_ptr<std::string> outcome) {
    // Unlike writeParameter above, nothing is returned to await: the task goes to the store's
    // TaskScope and the test learns the result only through the shared outcome string, which the
    // task keeps alive after this call returns.
    static_cast<TaskScope&>(s).spawn(writeInScope(&s, servoId, std::move(write), std::move(outcome)));
  }

 private:
  // Takes the store by pointer, so the store must outlive the spawned task. Only std::exception
  // and its subclasses are caught, putting what() into outcome; the string stays unchanged if any
  // other kind of exception escapes.
  static async::Task<void> writeInScope(AppStore* s, std::int64_t servoId, detail::ParameterWrite write,
                                        std::shared_ptr<std::string> outcome) {
    try {
      co_await s->writeParameter(servoId, std::move(write));
      *outcome = "written";
    } catch (const std::exception& failure) {
      *outcome = failure.what();
    }
  }
};


}  // namespace corvantis::state
