// Construction, navigation, disposal, and what the store does for its concerns when their work crosses
// into another's.
#include "app/state/app_store.hpp"

#include <cassert>

namespace corvantis::state {

AppStore::AppStore(Deps deps)
    : Toasts(deps.loop, *this),
      BridgeWaits(deps.loop, *this),
      ChartView(*this, *this),
      Connection(deps.loop, deps.bridge, *this, *this, *this, *this, *this),
      ServoList(deps.loop, deps.bridge, *this, *this, *this, *this),
      LiveSession(deps.loop, deps.bridge, *this, *this, *this),
      ParameterSession(deps.loop, deps.bridge, *this, *this, *this, *this, *this, *this),
      ServoControl(deps.loop, deps.bridge, *this, *this, *this),
      FirmwareBatch(deps.bridge, *this, *this, *this, *this, *this, {deps.wallClock, deps.fileDialog, deps.fileReader},
                    *this),
      Settings(deps.loop, deps.settingsStorage, *this, *this, *this,
               {static_cast<Connection&>(*this), chartDataSource(), static_cast<ChartView&>(*this)}),
      _loop(deps.loop),
      _bridge(deps.bridge) {
  // Every field already holds its initial value and the chart data source exists.
  Settings::load();
  _bridgeSubscription = _bridge.events().listen([this](const ServoEvent& event) { _handleBridgeEvent(event); });
  // The first request: it starts the bridge worker.
  (void)_bridge.refreshPorts();
  log(tr("firmwareUpgrade.logs.initCompleted"));
  log(tr("firmwareUpgrade.logs.waiting"));
  Connection::startTimers();
  // Counted without notifying: the pages that show it read it on their own rebuilds.
  _runtimeTimer = _loop.setInterval(std::chrono::seconds(1), [this] { ++_runtimeSeconds; });
  ServoList::schedulePoll();
  ParameterSession::scheduleRefresh();
}

AppStore::~AppStore() {
  if (!_disposed) dispose();
  // A running operation would go on in a frame that points at this store.
  assert(TaskScope::running() == 0 && "destroyed with operations still running");
}

void AppStore::setCurrentView(std::string viewId) {
  if (viewId == _currentView) return;
  const std::string previous = std::exchange(_currentView, std::move(viewId));
  notifyListeners();
  if (previous == "realtime-plot" && _currentView != "realtime-plot") {
    stopDebug();
  } else if (_currentView == "realtime-plot") {
    LiveSession::scheduleEnsure();
  } else if (_currentView == "parameter-config") {
    activateParameterConfig();
  }
}

void AppStore::selectServo(std::int64_t id) {
  if (selectedServoId() == id) {
    activateServo(servos()->size() <= 1 ? selectedServoId() : std::nullopt);
  } else {
    activateServo(id);
  }
}

void AppStore::activateServo(std::optional<std::int64_t> id) {
  if (id == selectedServoId()) return;
  discardPendingPreview();
  setSelection(id);
  clearDirty();
  notifyListeners();
  if (_currentView == "parameter-config") {
    _loop.queueMicrotask([this] {
      if (!_disposed) requestRefreshNow();
    });
  }
}

void AppStore::startFirmwareScan() {
  if (firmwareUpgrading()) return;
  log(tr("firmwareUpgrade.logs.startScan"));
  startScan();
}

void AppStore::cancelFirmwareScan() {
  cancelScan();
  log(tr("firmwareUpgrade.logs.scanCancelled"));
}

void AppStore::portOpened() {
  if (_currentView == "realtime-plot") LiveSession::scheduleEnsure();
}

// The bridge's disconnect ends both sweeps without a stop event of their own; this is also the reopen
// after a baud-rate change, which the user did not ask for.
void AppStore::portClosed() {
  endSweeps();
  LiveSession::stopLocally();
}

void AppStore::portLost() {
  endScan();
  endSweeps();
  LiveSession::stopLocally();
}

void AppStore::servoListChanged() {
  if (keepListed(listedServoIds())) notifyFirmware();
}

void AppStore::servoIdWritten(std::int64_t oldId, std::int64_t newId) { renameServo(oldId, newId); }

void AppStore::upgradeStarting() {
  if (scanning()) {
    log(tr("firmwareUpgrade.logs.scanningDetected"), "warning");
    cancelScan();
  }
  if (debugRunning() || LiveSession::starting()) LiveSession::stopLocally();
  stopSweeps();
}

void AppStore::dispose() {
  if (_disposed) return;
  _disposed = true;
  _bridgeSubscription.cancel();
  Connection::stopTimers();
  _runtimeTimer.cancel();
  stopPoll();
  stopRefresh();
  LiveSession::stopTimers();
  ServoControl::stopTimers();
  Toasts::clear();
  Settings::flush();
  Settings::cancelSave();
  // Operations still waiting would otherwise wake later (time-outs, polls) into a store that is gone:
  // they fail now, and every way they report (toasts, saves, notifications) is closed.
  const auto disposed = std::make_exception_ptr(StateError("Store disposed"));
  failWaits(disposed);
  failReads(disposed);
  failFileReads(disposed);
  failSleeps(disposed);
  toastsNotifier.dispose();
  firmwareRevision.dispose();
  feedbackNotifier.dispose();
  Notifier::dispose();
}

}  // namespace corvantis::state
