#pragma once
// Owns the parameter page's session: the values shown and edited, the names being edited, the busy
// flag of a read or write, the automatic read while the page is shown and the reads the session waits
// for. Every write is checked: read the servo, write the group's registers, read it back and compare.
// Asks the store for the shown page, whether a port is open or a firmware batch runs, and the read
// rate; the bridge waits for the answers; its host for the selected servo, to follow a changed id and
// to reopen the port at a changed rate.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/models/parameter.hpp"
#include "app/state/bridge_waits.hpp"
#include "app/state/observable.hpp"
#include "app/state/parameter_groups.hpp"
#include "app/state/store_concern.hpp"
#include "app/state/task_scope.hpp"
#include "app/state/toasts.hpp"
#include "platform/async/future.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

class ParameterSessionHost {
 public:
  virtual std::optional<std::int64_t> parameterServo() const = 0;
  virtual bool servoListed(std::int64_t id) const = 0;
  // A scan is filling the list: it does not yet name every servo on the bus.
  virtual bool servoScanRunning() const = 0;
  // A write moved the selected servo from `oldId` to `newId`.
  virtual void servoIdWritten(std::int64_t oldId, std::int64_t newId) = 0;
  // A write changed the servo's rate: the port opens again at `rate`.
  virtual async::Task<void> reopenPortAt(int rate) = 0;

 protected:
  ~ParameterSessionHost() = default;
};

class ParameterSession {
 public:
  ParameterSession(async::EventLoop& loop, ServoBridge& bridge, const StoreContext& store, Toasts& toasts,
                   BridgeWaits& waits, TaskScope& operations, const Notifier& changes, ParameterSessionHost& host)
      : _loop(loop), _bridge(bridge), _store(store), _toasts(toasts), _waits(waits), _operations(operations),
        _changes(changes), _host(host) {}

  void activateParameterConfig();
  // The page assigns a field of editParameterState() and then calls markDirty with its name.
  models::ParameterState& editParameterState() { return _parameterState; }
  void markDirty(std::string fieldName);
  void clearDirty() { _dirtyParameterFields.clear(); }
  void setParameterAutoRead(bool on);
  // They return at their first wait and report their outcome as a toast; while parameterBusy they do
  // nothing.
  void readParams(std::string group);
  void readAllParams();
  void writeParams(std::string group);
  void writeAllParams();

  // The automatic read: one step every 1000 / dataUpdateFreq ms (at least 50; 1000 at a rate of 0).
  void scheduleRefresh();
  void stopRefresh() { _refreshTimer.cancel(); }
  void requestRefreshNow();

  void handleSnapshot(RequestId id, const ServoEventKind::Parameters& parameters);
  // True when the failed request was a read the session waits for.
  bool failRead(RequestId id, const std::string& message);
  // True when the failed request was the automatic read: nothing to show, the next one may go out.
  bool failAutoRead(RequestId id);
  // Disposal: every read waited for ends with `failure`.
  void failReads(const std::exception_ptr& failure);

  async::Task<void> writeParameter(std::int64_t servoId, detail::ParameterWrite write);
  async::Task<ParameterSnapshot> readParameters(std::int64_t servoId);

  CORVANTIS_STORE_VALUE(models::ParameterState, parameterState);
  CORVANTIS_STORE_VALUE(std::set<std::string>, dirtyParameterFields);
  CORVANTIS_STORE_VALUE(bool, parameterBusy, false);
  CORVANTIS_STORE_VALUE(bool, parameterAutoRead, true);

 private:
  friend struct AppStoreTestAccess;

  // The selection and busy checks of a read or write operation; true when it may start, now busy. A write
  // (`writesId`: one that may write the id) must also pass _mayWrite.
  bool _beginOperation(std::optional<bool> writesId = std::nullopt);
  bool _mayWrite(bool writesId);
  // The page's values now come from `servoId`'s snapshot, around the names being edited.
  void _apply(std::int64_t servoId, const models::ParameterConfigSnapshot& servo);
  // The servo acknowledged its new id: the list, the selection and the page's values follow it.
  void _followServoId(std::int64_t oldId, std::int64_t newId);
  // Reads the selected servo at once when the page shows another one's values.
  void _refreshIfStale();
  // Runs `steps` to their end; a failure becomes an error toast of `failedKey` with {reason}.
  async::Task<void> _runOperation(async::Task<void> steps, std::string failedKey);
  async::Task<void> _readGroupSteps(std::string group);
  async::Task<void> _readAllSteps();
  async::Task<void> _writeGroupSteps(std::string group);
  async::Task<void> _writeAllSteps();
  // The group's first check whose value read back differs from the value written, as a StateError.
  void _verifyGroup(std::string_view group, const models::ParameterState& values,
                    const models::ParameterConfigSnapshot& servo) const;
  // Writes the group to `servoId`; the id to use afterwards.
  // Register 5 only when `idEdited`: the user changed the id field.
  async::Task<std::int64_t> _writeGroup(std::string group, std::int64_t servoId, models::ParameterState values,
                                        models::ParameterConfigSnapshot servo, bool idEdited);
  void _endRead(RequestId id);

  async::EventLoop& _loop;
  ServoBridge& _bridge;
  const StoreContext& _store;
  Toasts& _toasts;
  BridgeWaits& _waits;
  TaskScope& _operations;
  const Notifier& _changes;
  ParameterSessionHost& _host;
  bool _parameterConfigActivated = false;
  // The servo whose values the page shows; a write goes only to that servo.
  std::optional<std::int64_t> _parameterSource;
  bool _parameterReadInFlight = false;
  std::optional<RequestId> _parameterReadRequestId;
  std::map<RequestId, async::Completer<ParameterSnapshot>> _pendingParameterReads;
  async::Timer _refreshTimer;
};

}  // namespace corvantis::state
