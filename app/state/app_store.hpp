#pragma once
// The one application store: connection and ports, servos and selection, the parameter page's values,
// live data, servo control, chart view, firmware batch, toasts and locale. Pages read its values and
// rebuild when it notifies; it is the only caller of the bridge and matches the bridge's events to its
// requests by request id.
//
// Runs on one loop (the UI worker's; ManualLoop in tests): no threads, no locks. Its parts live in one
// file per concern: app_store.cpp (construction, timers, navigation, disposal), app_store_events.cpp (the
// bridge event handler), app_store_awaited.cpp (awaited bridge operations), app_store_toasts.cpp,
// app_store_connection.cpp (connection, port list, automatic reconnect), app_store_scan.cpp (scan, servo
// list, selection, status poll), app_store_parameters.cpp (parameter read, write and verify, the auto-read
// step), app_store_live_data.cpp (the real-time session), app_store_control.cpp (servo commands, preview
// writes, sweeps), app_store_firmware.cpp (firmware file and upgrade batch).

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/backend/servo_bridge.hpp"
#include "app/backend/servo_signals.hpp"
#include "app/chart/realtime_chart_data_source.hpp"
#include "app/i18n/app_strings.hpp"
#include "app/models/firmware_log_entry.hpp"
#include "app/models/firmware_upgrade_report.hpp"
#include "app/models/parameter.hpp"
#include "app/models/realtime_sample.hpp"
#include "app/models/servo.hpp"
#include "app/state/observable.hpp"
#include "app/state/parameter_groups.hpp"
#include "app/state/store_deps.hpp"
#include "app/state/task_scope.hpp"
#include "app/state/toast.hpp"
#include "platform/async/future.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

using RequestId = ServoRequestId;

namespace detail {
// What a {reason} or {error} placeholder shows: the bare message of a StateError (the bridge's error
// events and our time-outs), the text form of anything else.
std::string reasonText(const std::exception_ptr& failure);
// "123 B", "12 KB" (rounded), "1.3 MB" (one decimal); halves round away from zero.
std::string firmwareSizeText(std::int64_t bytes);
}  // namespace detail

// Read access to a store value by its field name, as pages and the harness know it.
#define CORVANTIS_STORE_VALUE(Type, name, ...) \
 public:                                       \
  const Type& name() const { return _##name; } \
                                               \
 private:                                      \
  Type _##name { __VA_ARGS__ }

class AppStore : public Notifier {
 public:
  using Deps = StoreDeps;
  template <class T>
  using Snapshot = std::shared_ptr<const T>;
  using FileInfo = std::vector<std::pair<std::string, std::string>>;  // label, value

  // The application's store: the current loop, the process-wide bridge and the production services.
  AppStore();
  explicit AppStore(Deps deps);
  // The store must be disposed and the failures that disposal hands to its waiting operations must have
  // run (one pass of the loop's microtasks) before it is destroyed.
  ~AppStore() override;

  void dispose();
  bool isDisposed() const { return _disposed; }

  // Navigation
  void setCurrentView(std::string viewId);

  // Texts
  const i18n::detail::Lookup& strings() const { return i18n::AppStrings::forLocale(_locale); }
  std::string tr(std::string_view key, const i18n::TextValues& values = {}) const {
    return strings().tr(key, values);
  }

  // Toasts: a toast equal in level and text to one shown is not added again; each shows for 1700 ms.
  void notify(ToastLevel level, std::string text);
  void info(std::string text) { notify(ToastLevel::info, std::move(text)); }
  void success(std::string text) { notify(ToastLevel::success, std::move(text)); }
  void warning(std::string text) { notify(ToastLevel::warning, std::move(text)); }
  void error(std::string text) { notify(ToastLevel::error, std::move(text)); }

  // Connection (app_store_connection.cpp). Port and rate change only while no port is open or opening.
  void toggleConnect();
  void setSerialPort(std::string name);
  void setBaudRate(int rate);

  // Scan, servo list and selection (app_store_scan.cpp)
  void startScan();
  void cancelScan();
  // A tap on a servo card: the selected one again clears the selection, unless it is the only servo.
  void selectServo(std::int64_t id);
  void activateServo(std::optional<std::int64_t> id);

  // Parameters (app_store_parameters.cpp). The page assigns a field of editParameterState() and then
  // calls markDirty with its name. The read and write operations return at their first wait and report
  // their outcome as a toast; while parameterBusy they do nothing.
  void activateParameterConfig();
  models::ParameterState& editParameterState() { return _parameterState; }
  void markDirty(std::string fieldName);
  void setParameterAutoRead(bool on);
  void readParams(std::string group);
  void readAllParams();
  void writeParams(std::string group);
  void writeAllParams();

  // Live data (app_store_live_data.cpp): on the real-time page with a port open, one real-time session
  // for the selected servo at servoDebugFreq (limited to 1..1000).
  void ensureDebugRunning();
  void stopDebug();

  // Servo control (app_store_control.cpp). Every command goes to the selected servo with the operation
  // mode and the listed ids; its values are rounded half away from zero. A change of 1e-9 or less is
  // no change.
  void setOperationMode(std::string mode);
  // Moves the servo while the slider is dragged: the newest position goes out once the previous write
  // has completed, at least 16 ms after it.
  void setPositionSlider(double value);
  void setControlTarget(double value);
  void setControlSpeed(double value);
  void setAcceleration(double value);
  void setRunTime(double value);
  void applyPosition();
  void setMiddle();
  // Only in "async" mode: sends the pending preview, then the action that carries out the staged writes.
  void executeAsyncAction();
  void toggleTorqueOutput(bool on);
  void toggleAutoScan();
  void toggleAutoStep();

  // Firmware file, targets and batch (app_store_firmware.cpp). File and option changes are refused while
  // a batch runs or a file loads.
  using ReadBytes = std::function<async::Task<std::vector<std::uint8_t>>()>;
  void pickFirmwareFile();
  // The store's file reader, for the bytes of a file dropped on the firmware page.
  FileReader& fileReader() const { return _fileReader; }
  // Also the page's drop target, with `dropped` true.
  void openFirmwareFile(std::string name, std::optional<std::string> path, ReadBytes readBytes, bool dropped = false);
  void removeFirmwareFile();
  void setForceUpgrade(bool on);
  void setEraseNvs(bool on);
  void selectFirmwareServo(std::int64_t id);
  void selectAllFirmwareServos(bool all);
  const std::set<std::int64_t>& selectedFirmwareServos() const { return _firmwareSelection; }
  void startFirmwareScan();
  void cancelFirmwareScan();
  void clearFirmwareLogs();
  void dismissFirmwareReport() { _firmwareReport.reset(); }
  // "Updating {index}/{total} · ID: {id}" while a batch runs, else empty.
  std::string firmwareBatchStatus() const;
  void startUpgrade();
  void cancelFirmwareUpgrade();

  // Observables of their own.
  ObservableValue<ToastSnapshot> toastsNotifier{std::make_shared<const ToastList>()};
  ObservableValue<models::RealtimeFeedback> feedbackNotifier{models::RealtimeFeedback{}};
  ObservableValue<std::int64_t> firmwareRevision{0};

  const chart::RealtimeChartDataSource& chartDataSource() const { return _chartDataSource; }
  // The chart widget takes its source by reference; it only reads it.
  chart::RealtimeChartDataSource& chartDataSource() { return _chartDataSource; }
  bool smoothing() const { return _chartDataSource.smoothing(); }
  double smoothingFactor() const { return _chartDataSource.smoothingFactor(); }

  // Settings (app_store_settings.cpp). Pages assign the settable fields below without a notification
  // and then call commit, which notifies and saves 250 ms after the last change.
  void commit();
  void setLocale(std::string value);
  // Everything but port, baud rate, locale and anti-aliasing back to its initial value; saved at once.
  void restoreDefaults();
  // A value that is not finite is refused: the file could not hold it.
  void setLineWidth(double value);
  void setSmoothing(bool on) { _chartDataSource.setSmoothing(on); }
  void setSmoothingFactor(double value) { _chartDataSource.setSmoothingFactor(value); }
  void setServoManagementFreq(std::int64_t value) { _servoManagementFreq = value; }
  void setServoDebugFreq(std::int64_t value) { _servoDebugFreq = value; }
  void setDataUpdateFreq(std::int64_t value) { _dataUpdateFreq = value; }
  void setAutoScanStart(double value);
  void setAutoScanEnd(double value);
  void setAutoScanDelay(double value);
  void setAutoStepStart(double value);
  void setAutoStepEnd(double value);
  void setAutoStepCount(double value);
  void setAutoStepDelay(double value);

  // Chart view (app_store_chart_view.cpp): series keys "position", "load", "speed", "temperature",
  // "current", "voltage"; time per division "10s" (widest) to "0.1s".
  bool isSeriesVisible(std::string_view series) const;
  void setCurrentYAxisSeries(std::string series);
  void toggleLegend(std::string_view series);
  void setXDivValue(std::string value);
  // A positive delta narrows the division by one step, any other widens it.
  void stepXDivByWheel(double delta);
  double xDivSeconds() const;
  double chartWindowSeconds() const { return 10 * xDivSeconds(); }
  void clearChartData() { _chartDataSource.reset(); }

  // Operations that run now in the store's scope; for tests that check none outlives the store.
  std::size_t runningOperations() const { return _operations.running(); }

  // Connection
  CORVANTIS_STORE_VALUE(bool, connected, false);
  CORVANTIS_STORE_VALUE(bool, connecting, false);
  CORVANTIS_STORE_VALUE(bool, reconnecting, false);
  CORVANTIS_STORE_VALUE(bool, userDisconnected, false);
  CORVANTIS_STORE_VALUE(std::string, currentPort);
  CORVANTIS_STORE_VALUE(std::string, selectedPort);
  CORVANTIS_STORE_VALUE(int, baudRate, 1000000);
  CORVANTIS_STORE_VALUE(Snapshot<std::vector<std::string>>, ports, std::make_shared<const std::vector<std::string>>());

  // Navigation and general
  CORVANTIS_STORE_VALUE(std::string, currentView, "dashboard");
  CORVANTIS_STORE_VALUE(std::int64_t, runtimeSeconds, 0);
  CORVANTIS_STORE_VALUE(std::string, locale, "zh-CN");

  // Servos
  CORVANTIS_STORE_VALUE(Snapshot<std::vector<models::ServoListItem>>, servos,
                        std::make_shared<const std::vector<models::ServoListItem>>());
  CORVANTIS_STORE_VALUE(std::optional<std::int64_t>, selectedServoId);
  CORVANTIS_STORE_VALUE(bool, scanning, false);
  CORVANTIS_STORE_VALUE(std::int64_t, scanCurrentId, 1);
  CORVANTIS_STORE_VALUE(std::int64_t, scanFoundCount, 0);

  // Parameters
  CORVANTIS_STORE_VALUE(models::ParameterState, parameterState);
  CORVANTIS_STORE_VALUE(std::set<std::string>, dirtyParameterFields);
  CORVANTIS_STORE_VALUE(bool, parameterBusy, false);
  CORVANTIS_STORE_VALUE(bool, parameterAutoRead, true);

  // Live data
  CORVANTIS_STORE_VALUE(bool, debugRunning, false);

  // Servo control
  CORVANTIS_STORE_VALUE(std::string, operationMode, "normal");
  CORVANTIS_STORE_VALUE(bool, torqueOutput, false);
  CORVANTIS_STORE_VALUE(double, positionSlider, 2047.0);
  CORVANTIS_STORE_VALUE(double, controlTarget, 2797.0);
  CORVANTIS_STORE_VALUE(double, controlSpeed, 0.0);
  CORVANTIS_STORE_VALUE(double, acceleration, 0.0);
  CORVANTIS_STORE_VALUE(double, runTime, 0.0);

  // Automatic sweeps
  CORVANTIS_STORE_VALUE(double, autoScanStart, 2048.0);
  CORVANTIS_STORE_VALUE(double, autoScanEnd, 3300.0);
  CORVANTIS_STORE_VALUE(double, autoScanDelay, 50.0);
  CORVANTIS_STORE_VALUE(double, autoStepStart, 777.0);
  CORVANTIS_STORE_VALUE(double, autoStepEnd, 3333.0);
  CORVANTIS_STORE_VALUE(double, autoStepCount, 1.0);
  CORVANTIS_STORE_VALUE(double, autoStepDelay, 10.0);
  CORVANTIS_STORE_VALUE(bool, autoScanRunning, false);
  CORVANTIS_STORE_VALUE(bool, autoStepRunning, false);

  // Chart view and rates
  CORVANTIS_STORE_VALUE(bool, legendPosition, true);
  CORVANTIS_STORE_VALUE(bool, legendLoad, true);
  CORVANTIS_STORE_VALUE(bool, legendSpeed, true);
  CORVANTIS_STORE_VALUE(bool, legendTemperature, true);
  CORVANTIS_STORE_VALUE(bool, legendCurrent, true);
  CORVANTIS_STORE_VALUE(bool, legendVoltage, true);
  CORVANTIS_STORE_VALUE(std::string, currentYAxisSeries, "position");
  CORVANTIS_STORE_VALUE(std::vector<std::string>, seriesDrawOrder,
                        {"position", "temperature", "load", "voltage", "current", "speed"});
  CORVANTIS_STORE_VALUE(std::string, xDivValue, "1s");
  CORVANTIS_STORE_VALUE(double, lineWidth, 1.5);
  CORVANTIS_STORE_VALUE(bool, antiAliasing, true);
  CORVANTIS_STORE_VALUE(std::int64_t, dataCacheSize, 7200);
  CORVANTIS_STORE_VALUE(std::int64_t, servoManagementFreq, 2);
  CORVANTIS_STORE_VALUE(std::int64_t, servoDebugFreq, 20);
  CORVANTIS_STORE_VALUE(std::int64_t, dataUpdateFreq, 10);

  // Firmware
  CORVANTIS_STORE_VALUE(bool, firmwareUpgrading, false);
  CORVANTIS_STORE_VALUE(double, firmwareBatchProgress, 0.0);
  CORVANTIS_STORE_VALUE(std::string, firmwareStatusText);
  CORVANTIS_STORE_VALUE(bool, forceUpgrade, false);
  CORVANTIS_STORE_VALUE(bool, eraseNvs, false);
  CORVANTIS_STORE_VALUE(std::optional<std::string>, firmwareFileName);
  CORVANTIS_STORE_VALUE(std::optional<std::string>, firmwareFilePath);
  CORVANTIS_STORE_VALUE(Snapshot<std::vector<std::uint8_t>>, firmwareFileBytes);  // null: none
  CORVANTIS_STORE_VALUE(std::string, firmwareFileSizeText);
  CORVANTIS_STORE_VALUE(bool, firmwareFileParsed, false);
  CORVANTIS_STORE_VALUE(bool, firmwareFileLoading, false);
  CORVANTIS_STORE_VALUE(FileInfo, firmwareFileInfo);
  CORVANTIS_STORE_VALUE(Snapshot<std::vector<models::FirmwareLogEntry>>, firmwareLogs,
                        std::make_shared<const std::vector<models::FirmwareLogEntry>>());
  CORVANTIS_STORE_VALUE(std::optional<models::FirmwareUpgradeReport>, firmwareReport);
  CORVANTIS_STORE_VALUE(std::set<std::int64_t>, firmwareSelection);

 private:
  friend struct AppStoreTestAccess;

  struct PendingPreview {
    std::int64_t servoId = 0;
    std::int64_t position = 0;
  };

  // Construction and timers (app_store.cpp)
  void _loadSettings();
  void _startPeriodicTimers();
  void _scheduleServoManagementRefresh();
  void _scheduleParameterConfigRefresh();
  void _flushSettings();
  void _saveSettings(bool immediate = false);
  // The y-axis series when its legend is on, else the first shown one of the draw order, else position.
  std::string _visibleYAxisSeries() const;
  static bool AppStore::*_legendMember(std::string_view series);
  void _log(std::string message, std::string level = "info");
  void _notifyFirmware();
  std::int64_t _nowMs() const;

  // Events (app_store_events.cpp)
  void _handleBridgeEvent(const ServoEvent& event);
  void _dispatch(RequestId id, const ServoEventKind& kind);
  void _handleError(RequestId id, const std::string& message);
  void _handleParameterSnapshot(RequestId id, const ServoEventKind::Parameters& parameters);

  // Awaited operations (app_store_awaited.cpp)
  void _completeBridgeOperation(RequestId id);
  async::Task<void> _waitForBridgeOperation(RequestId id);
  async::Task<void> _writeParameterForIo(std::int64_t servoId, detail::ParameterWrite write);
  async::Task<ParameterSnapshot> _readParametersForIo(std::int64_t servoId);
  // A pause on the loop that disposal ends at once (with a StateError).
  async::Task<void> _sleep(std::int64_t ms);
  void _failPendingWaits();

  // Toasts (app_store_toasts.cpp)
  void _expireToast(const std::shared_ptr<const Toast>& toast);
  void _publishToasts();
  void _clearToasts();

  // Live data (app_store_live_data.cpp)
  void _handleRealtimeEvent(const ServoEventKind& kind);
  // The local stop: no bridge request (the bridge has stopped, or is about to stop, the session itself).
  void _stopDebug();
  void _ingestRealtimeSamples(const std::vector<RealtimeSample>& samples);
  void _publishFeedbackAtFixedRate();
  void _checkDebugWatchdog();
  void _restartDebugForRecovery();
  void _scheduleEnsureDebugRunning();

  // Servo control (app_store_control.cpp)
  void _turnTorqueOn();
  void _queuePreviewPositionWrite(std::int64_t position);
  void _schedulePreviewWrite();
  void _flushPreviewPositionWrite();
  void _discardPendingPreview();
  void _queueControlNotification();
  void _runControlNotification();

  // Connection (app_store_connection.cpp)
  void _handlePorts(const ServoEventKind::Ports& ports);
  void _handleConnected(RequestId id, const ServoEventKind::Connected& connected);
  void _handleDisconnected(RequestId id);
  void _handleConnectionState(const ServoEventKind::ConnectionState& state);
  void _userDisconnect();
  void _unexpectedDisconnect(std::string port, int rate);
  void _attemptReconnect();

  // Scan, servo list, selection and status poll (app_store_scan.cpp)
  void _handleServoStatus(RequestId id, const ServoListItem& servo);
  void _handleScanEvent(const ServoEventKind& kind);
  // The selected servo when servo commands may use it, else none (with a warning when `notify`).
  std::optional<std::int64_t> _validSelectedServoId(bool notify = true);
  const std::vector<std::int64_t>& _listedServoIds() const;
  void _autoSelectServo();
  bool _mergeServo(const models::ServoListItem& servo);
  void _setServos(Snapshot<std::vector<models::ServoListItem>> servos);
  void _requestServoManagementRefresh();
  void _statusPollAnswered(RequestId id);
  // The listed ids as a synchronous write addresses them.
  std::vector<int> _syncIds() const;

  // Firmware (app_store_firmware.cpp)
  async::Task<void> _pickFirmwareFileSteps();
  async::Task<void> _openFirmwareFileSteps(std::string name, std::optional<std::string> path, ReadBytes readBytes,
                                           bool dropped);
  void _forgetFirmwareFile();
  void _handleFirmwareLoaded(RequestId id, const ServoEventKind::FirmwareLoaded& loaded);
  void _handleFirmwareEvent(const ServoEventKind& kind);
  void _handleFirmwareProgress(const ServoEventKind::FirmwareProgress& progress);
  void _handleFirmwareCancelRejected(const ServoEventKind::FirmwareCancelRejected& rejected);
  void _failFirmwareTarget(const std::string& message);
  void _startNextFirmwareServo();
  void _endFirmwareTarget(bool success, std::optional<std::string> error);
  void _skipRemainingFirmwareTargets(const std::string& reason);
  void _finishFirmwareBatch();
  // The id's text, or the force text for a target without id.
  std::string _firmwareTargetText(std::optional<int> id) const;
  void _requestParameterRefreshNow();

  // Parameters (app_store_parameters.cpp)
  // The selection and busy checks of a read or write operation; true when it may start, now busy.
  bool _beginParameterOperation();
  // Runs `steps` to their end; a failure becomes an error toast of `failedKey` with {reason}.
  async::Task<void> _runParameterOperation(async::Task<void> steps, std::string failedKey);
  async::Task<void> _readGroupSteps(std::string group);
  async::Task<void> _readAllSteps();
  async::Task<void> _writeGroupSteps(std::string group);
  async::Task<void> _writeAllSteps();
  // The group's first check whose value read back differs from the value written, as a StateError.
  void _verifyParameterGroup(std::string_view group, const models::ParameterState& values,
                             const models::ParameterConfigSnapshot& servo) const;
  // Writes the group to `servoId`; the id to use afterwards.
  async::Task<std::int64_t> _writeParameterGroup(std::string group, std::int64_t servoId,
                                                 models::ParameterState values,
                                                 models::ParameterConfigSnapshot servo);
  async::Task<void> _reconnectAtBaudrate(std::int64_t code);
  void _syncServoId(std::int64_t oldId, std::int64_t newId);

  // Plumbing
  async::EventLoop& _loop;
  WallClock& _wallClock;
  ServoBridge& _bridge;
  SettingsStorage& _settingsStorage;
  FileDialog& _fileDialog;
  FileReader& _fileReader;
  Subscription _bridgeSubscription;
  bool _settingsDirty = false;
  bool _disposed = false;

  // Connection
  std::optional<RequestId> _pendingConnectRequestId;
  std::optional<RequestId> _cancelledConnectRequestId;
  std::optional<std::string> _reconnectPort;
  std::optional<int> _reconnectBaudRate;
  std::optional<RequestId> _reconnectRequestId;

  // Servos: the listed ids, made on demand and dropped whenever the list is replaced.
  mutable std::optional<std::vector<std::int64_t>> _servoIds;
  // The status reads of the last poll step not answered yet: the next step waits for them, so silent
  // servos cannot pile requests up in the bridge's queue.
  std::set<RequestId> _statusPollRequestIds;

  // Parameters
  bool _parameterConfigActivated = false;
  bool _parameterReadInFlight = false;
  std::optional<RequestId> _parameterReadRequestId;
  std::map<RequestId, async::Completer<void>> _pendingOperations;
  std::map<RequestId, async::Completer<ParameterSnapshot>> _pendingParameterReads;

  // Live data. Times on the loop's clock in ms; none until the first event (a time of 0 is a time).
  chart::RealtimeChartDataSource _chartDataSource;
  models::RealtimeFeedback _latestFeedback;
  bool _debugStarting = false;
  std::optional<std::int64_t> _debugStartingServoId;
  std::optional<std::int64_t> _debugStartingFrequencyHz;
  std::optional<std::int64_t> _debugServoId;
  std::optional<std::int64_t> _debugFrequencyHz;
  std::optional<RequestId> _realtimeRequestId;
  std::optional<std::int64_t> _debugStartRequestedMs;
  std::optional<std::int64_t> _lastRealtimeEventMs;
  double _realtimeTimeBase = 0.0;
  std::optional<std::int64_t> _realtimeFirstCaptureUs;
  async::Stopwatch _feedbackStopwatch;

  // Servo control
  std::optional<PendingPreview> _pendingPreview;
  std::optional<RequestId> _previewRequestId;
  std::optional<std::int64_t> _lastPreviewWriteMs;
  bool _controlNotifyPending = false;

  // Firmware file: the load whose facts are still awaited (a late answer to a given-up load is ignored).
  std::optional<RequestId> _firmwareLoadRequestId;
  // File reads in progress, ended by disposal (a reader may take its time on another thread).
  std::map<std::uint64_t, async::Completer<std::vector<std::uint8_t>>> _pendingFileReads;
  std::uint64_t _nextFileRead = 0;

  // Firmware batch: the targets ascending (one without id when forced); results in target order, the
  // current target being the one at index = results' length.
  std::vector<std::optional<int>> _firmwareTargets;
  std::vector<models::FirmwareServoResult> _firmwareResults;
  std::optional<RequestId> _firmwareRequestId;
  std::optional<RequestId> _firmwareCancelRequestId;
  bool _firmwareBatchCancelled = false;
  bool _firmwareCancelCurrent = false;
  bool _firmwareBatchForce = false;
  bool _firmwareBatchEraseNvs = false;
  double _firmwareServoProgress = 0.0;
  std::string _firmwareStage;
  bool _firmwareStageCompletedLogged = false;
  int _firmwareLastWriteLogPercent = -1;
  bool _firmwareEraseNvsLogged = false;

  // Toasts
  std::vector<std::shared_ptr<const Toast>> _toasts;
  std::map<std::shared_ptr<const Toast>, async::Timer> _toastTimers;

  // Pauses in progress, ended by disposal.
  std::map<std::uint64_t, std::pair<async::Timer, async::Completer<void>>> _sleeps;
  std::uint64_t _nextSleep = 0;

  // Timers, one per role.
  async::Timer _portTimer;
  async::Timer _connectionWatchTimer;
  async::Timer _runtimeTimer;
  async::Timer _servoManagementTimer;
  async::Timer _parameterConfigTimer;
  async::Timer _settingsSaveTimer;
  async::Timer _previewTimer;
  async::Timer _controlNotifyTimer;
  async::Timer _feedbackTimer;
  async::Timer _debugWatchdogTimer;

  // Last: its operations may still refer to everything above while they wind down.
  TaskScope _operations;
};

#undef CORVANTIS_STORE_VALUE

}  // namespace corvantis::state
