#include "app/state/app_store.hpp"

#include <algorithm>
#include <cassert>

namespace corvantis::state {

namespace {

using namespace std::chrono_literals;

async::Duration ms(std::int64_t value) { return std::chrono::milliseconds(value); }

}  // namespace

AppStore::AppStore(Deps deps)
    : _loop(deps.loop),
      _wallClock(deps.wallClock),
      _bridge(deps.bridge),
      _settingsStorage(deps.settingsStorage),
      _fileDialog(deps.fileDialog),
      _fileReader(deps.fileReader),
      _feedbackStopwatch(deps.loop) {
  // Every field already holds its initial value and the chart data source exists.
  _loadSettings();
  _bridgeSubscription = _bridge.events().listen([this](const ServoEvent& event) { _handleBridgeEvent(event); });
  // The first request: it starts the bridge worker.
  (void)_bridge.refreshPorts();
  _log(tr("firmwareUpgrade.logs.initCompleted"));
  _log(tr("firmwareUpgrade.logs.waiting"));
  _startPeriodicTimers();
  _scheduleServoManagementRefresh();
  _scheduleParameterConfigRefresh();
}

AppStore::~AppStore() {
  if (!_disposed) dispose();
  // A running operation would go on in a frame that points at this store.
  assert(_operations.running() == 0 && "destroyed with operations still running");
}

void AppStore::_startPeriodicTimers() {
  _portTimer = _loop.setInterval(ms(200), [this] {
    if (!_connected || _reconnecting) (void)_bridge.refreshPorts();
  });
  _connectionWatchTimer = _loop.setInterval(ms(200), [this] {
    if (_connected && !_reconnecting && !_firmwareUpgrading) (void)_bridge.checkConnection();
  });
  // Counted without notifying: the pages that show it read it on their own rebuilds.
  _runtimeTimer = _loop.setInterval(1s, [this] { ++_runtimeSeconds; });
}

void AppStore::_scheduleServoManagementRefresh() {
  if (_disposed) return;
  _servoManagementTimer.cancel();
  const auto period = std::max<std::int64_t>(100, 1000 / std::max<std::int64_t>(1, _servoManagementFreq));
  _servoManagementTimer = _loop.setTimeout(ms(period), [this] {
    _requestServoManagementRefresh();
    _scheduleServoManagementRefresh();
  });
}

void AppStore::_scheduleParameterConfigRefresh() {
  if (_disposed) return;
  _parameterConfigTimer.cancel();
  const auto period =
      _dataUpdateFreq == 0 ? 1000 : std::max<std::int64_t>(50, 1000 / std::max<std::int64_t>(1, _dataUpdateFreq));
  _parameterConfigTimer = _loop.setTimeout(ms(period), [this] {
    _requestParameterRefreshNow();
    _scheduleParameterConfigRefresh();
  });
}

void AppStore::setCurrentView(std::string viewId) {
  if (viewId == _currentView) return;
  const std::string previous = std::exchange(_currentView, std::move(viewId));
  notifyListeners();
  if (previous == "realtime-plot" && _currentView != "realtime-plot") {
    stopDebug();
  } else if (_currentView == "realtime-plot") {
    _loop.queueMicrotask([this] {
      if (!_disposed) ensureDebugRunning();
    });
  } else if (_currentView == "parameter-config") {
    activateParameterConfig();
  }
}

void AppStore::activateParameterConfig() {
  if (_parameterConfigActivated) return;
  _parameterConfigActivated = true;
  _loop.queueMicrotask([this] {
    if (!_disposed) _requestParameterRefreshNow();
  });
}

std::int64_t AppStore::_nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(_loop.now()).count();
}

void AppStore::_log(std::string message, std::string level) {
  if (_disposed) return;
  auto logs = std::make_shared<std::vector<models::FirmwareLogEntry>>(*_firmwareLogs);
  logs->push_back({localClockText(_wallClock.epochMillis()), std::move(message), std::move(level)});
  _firmwareLogs = std::move(logs);
  _notifyFirmware();
}

void AppStore::_notifyFirmware() {
  if (_disposed) return;
  firmwareRevision.set(firmwareRevision.value() + 1);
}

void AppStore::dispose() {
  if (_disposed) return;
  _disposed = true;
  _bridgeSubscription.cancel();
  for (auto* timer : {&_portTimer, &_connectionWatchTimer, &_runtimeTimer, &_servoManagementTimer,
                      &_parameterConfigTimer, &_debugWatchdogTimer, &_feedbackTimer}) {
    timer->cancel();
  }
  _feedbackStopwatch.stop();
  _feedbackStopwatch.reset();
  _previewTimer.cancel();
  _controlNotifyTimer.cancel();
  _clearToasts();
  _flushSettings();
  _settingsSaveTimer.cancel();
  // Operations still waiting would otherwise wake later (time-outs, polls) into a store that is gone:
  // they fail now, and every way they report (toasts, saves, notifications) is closed.
  _failPendingWaits();
  toastsNotifier.dispose();
  firmwareRevision.dispose();
  feedbackNotifier.dispose();
  Notifier::dispose();
}

}  // namespace corvantis::state
