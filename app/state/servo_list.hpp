#pragma once
// Owns the servos found on the bus, the selected one, the scan's progress and the status poll of the
// listed servos while the dashboard is shown. The list is replaced by a new snapshot on every change,
// so a page holding the old one sees it unchanged. Asks the store whether a port is open, a firmware
// batch runs and which page is shown, the settings for the poll rate, and its host to follow a change
// of the list.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/models/servo.hpp"
#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"
#include "app/state/toasts.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

class ServoListHost {
 public:
  // The list changed: the firmware targets keep only listed ids.
  virtual void servoListChanged() = 0;

 protected:
  ~ServoListHost() = default;
};

class ServoList {
 public:
  using Servos = std::shared_ptr<const std::vector<models::ServoListItem>>;

  ServoList(async::EventLoop& loop, ServoBridge& bridge, const StoreContext& store, Toasts& toasts,
            const Notifier& changes, ServoListHost& host)
      : _loop(loop), _bridge(bridge), _store(store), _toasts(toasts), _changes(changes), _host(host) {}

  void startScan();
  void cancelScan();
  // The scan's own view ends (the port closed); the bridge ends the scan itself.
  void endScan() { _scanning = false; }
  // Sets the selection without anything else; the store does what goes with it.
  void setSelection(std::optional<std::int64_t> id) { _selectedServoId = id; }
  // The servo `oldId` now answers at `newId`; a selection of it moves with it.
  void renameServo(std::int64_t oldId, std::int64_t newId);

  // The selected servo when servo commands may use it, else none (with a warning when `notify`).
  std::optional<std::int64_t> validSelectedServoId(bool notify = true);
  // The listed ids in list order, made on demand and dropped whenever the list is replaced.
  const std::vector<std::int64_t>& listedServoIds() const;
  // The listed ids as a synchronous write addresses them.
  std::vector<int> syncIds() const;

  // Only the events of the scan the store asked for last: a scan given up may still be ending.
  void handleScanEvent(RequestId id, const ServoEventKind& kind);
  void handleStatus(RequestId id, const ServoListItem& servo);
  // A status read of the poll was answered (by its status or its error).
  void statusAnswered(RequestId id) { _statusPollRequestIds.erase(id); }

  // The status poll: one step every 1000 / servoManagementFreq ms (at least 100).
  void schedulePoll();
  void stopPoll() { _pollTimer.cancel(); }

  CORVANTIS_STORE_VALUE(Servos, servos, std::make_shared<const std::vector<models::ServoListItem>>());
  CORVANTIS_STORE_VALUE(std::optional<std::int64_t>, selectedServoId);
  CORVANTIS_STORE_VALUE(bool, scanning, false);
  CORVANTIS_STORE_VALUE(std::int64_t, scanCurrentId, 1);
  CORVANTIS_STORE_VALUE(std::int64_t, scanFoundCount, 0);

 private:
  friend struct AppStoreTestAccess;

  void _autoSelectServo();
  bool _mergeServo(const models::ServoListItem& servo);
  void _setServos(Servos servos);
  void _requestStatuses();

  async::EventLoop& _loop;
  ServoBridge& _bridge;
  const StoreContext& _store;
  Toasts& _toasts;
  const Notifier& _changes;
  ServoListHost& _host;
  mutable std::optional<std::vector<std::int64_t>> _servoIds;
  std::optional<RequestId> _scanRequestId;
  // The status reads of the last poll step not answered yet: the next step waits for them, so silent
  // servos cannot pile requests up in the bridge's queue.
  std::set<RequestId> _statusPollRequestIds;
  async::Timer _pollTimer;
};

}  // namespace corvantis::state
