#pragma once
// The one store the pages hold: a facade over the concerns that own the state, its private bases (each
// keeps its fields to itself; the using-declarations are the names pages call). It routes each bridge
// event by kind and request id to its owner, does what crosses concerns (an upgrade stops scan, live
// data and sweeps; a lost port reaches every concern), answers what each concern asks of the others and
// notifies. One loop (ManualLoop in tests), no locks.

#include <algorithm>

#include "app/state/bridge_waits.hpp"
#include "app/state/chart_view.hpp"
#include "app/state/connection.hpp"
#include "app/state/firmware_batch.hpp"
#include "app/state/live_session.hpp"
#include "app/state/parameter_session.hpp"
#include "app/state/servo_control.hpp"
#include "app/state/servo_list.hpp"
#include "app/state/settings.hpp"
#include "app/state/toasts.hpp"

namespace corvantis::state {

class AppStore : public Notifier, private StoreContext, private ConnectionHost, private ServoListHost,
                 private ParameterSessionHost, private LiveSessionHost, private ServoControlHost,
                 private FirmwareHost, private TaskScope, private Toasts, private BridgeWaits, private ChartView,
                 private Connection, private ServoList, private LiveSession, private ParameterSession,
                 private ServoControl, private FirmwareBatch, private Settings {
 public:
  using Deps = StoreDeps;
  using ReadBytes = FirmwareBatch::ReadBytes;
  using FileInfo = FirmwareBatch::FileInfo;

  // The application's store: the current loop, the process-wide bridge and the production services.
  AppStore();
  explicit AppStore(Deps deps);
  // The store must be disposed and the failures that disposal hands to its waiting operations must have
  // run (one pass of the loop's microtasks) before it is destroyed.
  ~AppStore() override;
  void dispose();
  bool isDisposed() const override { return _disposed; }

  void setCurrentView(std::string viewId);
  const std::string& currentView() const override { return _currentView; }
  const std::int64_t& runtimeSeconds() const { return _runtimeSeconds; }
  const i18n::detail::Lookup& strings() const override { return i18n::AppStrings::forLocale(locale()); }
  using StoreContext::tr;

  // A tap on a servo card: the selected one again clears the selection, unless it is the only servo.
  void selectServo(std::int64_t id);
  void activateServo(std::optional<std::int64_t> id);
  void startFirmwareScan();
  void cancelFirmwareScan();
  // Operations that run now in the store's scope; for tests that check none outlives the store.
  std::size_t runningOperations() const { return TaskScope::running(); }

  using Toasts::notify, Toasts::info, Toasts::success, Toasts::warning, Toasts::error, Toasts::toastsNotifier;
  using Connection::toggleConnect, Connection::setSerialPort, Connection::setBaudRate, Connection::connected,
      Connection::connecting, Connection::reconnecting, Connection::userDisconnected, Connection::currentPort,
      Connection::selectedPort, Connection::baudRate, Connection::ports;
  using ServoList::startScan, ServoList::cancelScan, ServoList::servos, ServoList::selectedServoId,
      ServoList::scanning, ServoList::scanCurrentId, ServoList::scanFoundCount;
  using ParameterSession::activateParameterConfig, ParameterSession::editParameterState, ParameterSession::markDirty,
      ParameterSession::setParameterAutoRead, ParameterSession::readParams, ParameterSession::readAllParams,
      ParameterSession::writeParams, ParameterSession::writeAllParams, ParameterSession::parameterState,
      ParameterSession::dirtyParameterFields, ParameterSession::parameterBusy, ParameterSession::parameterAutoRead;
  using LiveSession::ensureDebugRunning, LiveSession::stopDebug, LiveSession::debugRunning,
      LiveSession::feedbackNotifier, LiveSession::chartDataSource, LiveSession::clearChartData;
  using ServoControl::setOperationMode, ServoControl::setPositionSlider, ServoControl::setControlTarget,
      ServoControl::setControlSpeed, ServoControl::setAcceleration, ServoControl::setRunTime,
      ServoControl::applyPosition, ServoControl::setMiddle, ServoControl::executeAsyncAction,
      ServoControl::toggleTorqueOutput, ServoControl::toggleAutoScan, ServoControl::toggleAutoStep,
      ServoControl::operationMode, ServoControl::torqueOutput, ServoControl::positionSlider,
      ServoControl::controlTarget, ServoControl::controlSpeed, ServoControl::acceleration, ServoControl::runTime,
      ServoControl::autoScanRunning, ServoControl::autoStepRunning;
  using FirmwareBatch::pickFirmwareFile, FirmwareBatch::fileReader, FirmwareBatch::openFirmwareFile,
      FirmwareBatch::removeFirmwareFile, FirmwareBatch::setForceUpgrade, FirmwareBatch::setEraseNvs,
      FirmwareBatch::selectFirmwareServo, FirmwareBatch::selectAllFirmwareServos,
      FirmwareBatch::selectedFirmwareServos, FirmwareBatch::clearFirmwareLogs, FirmwareBatch::dismissFirmwareReport,
      FirmwareBatch::firmwareBatchStatus, FirmwareBatch::startUpgrade, FirmwareBatch::cancelFirmwareUpgrade,
      FirmwareBatch::firmwareRevision, FirmwareBatch::firmwareUpgrading, FirmwareBatch::firmwareBatchProgress,
      FirmwareBatch::firmwareStatusText, FirmwareBatch::forceUpgrade, FirmwareBatch::eraseNvs,
      FirmwareBatch::firmwareFileName, FirmwareBatch::firmwareFilePath, FirmwareBatch::firmwareFileBytes,
      FirmwareBatch::firmwareFileSizeText, FirmwareBatch::firmwareFileParsed, FirmwareBatch::firmwareFileLoading,
      FirmwareBatch::firmwareFileInfo, FirmwareBatch::firmwareLogs, FirmwareBatch::firmwareReport,
      FirmwareBatch::firmwareSelection;
  using Settings::commit, Settings::setLocale, Settings::restoreDefaults, Settings::setLineWidth,
      Settings::smoothing, Settings::smoothingFactor, Settings::setSmoothing, Settings::setSmoothingFactor,
      Settings::locale, Settings::lineWidth, Settings::antiAliasing, Settings::dataCacheSize, Settings::autoScanStart,
      Settings::autoScanEnd, Settings::autoScanDelay, Settings::autoStepStart, Settings::autoStepEnd,
      Settings::autoStepCount, Settings::autoStepDelay;
  using ChartView::isSeriesVisible, ChartView::setCurrentYAxisSeries, ChartView::toggleLegend,
      ChartView::setXDivValue, ChartView::stepXDivByWheel, ChartView::xDivSeconds, ChartView::chartWindowSeconds,
      ChartView::legendPosition, ChartView::legendLoad, ChartView::legendSpeed, ChartView::legendTemperature,
      ChartView::legendCurrent, ChartView::legendVoltage, ChartView::currentYAxisSeries,
      ChartView::seriesDrawOrder, ChartView::xDivValue;
  // Own members, not the settings' (a page takes their address as the store's).
  const std::int64_t& servoManagementFreq() const { return Settings::servoManagementFreq(); }
  const std::int64_t& servoDebugFreq() const { return Settings::servoDebugFreq(); }
  const std::int64_t& dataUpdateFreq() const { return Settings::dataUpdateFreq(); }
  void setServoManagementFreq(std::int64_t value) { Settings::setServoManagementFreq(value); }
  void setServoDebugFreq(std::int64_t value) { Settings::setServoDebugFreq(value); }
  void setDataUpdateFreq(std::int64_t value) { Settings::setDataUpdateFreq(value); }
  void setAutoScanStart(double value) { Settings::setAutoScanStart(value); }
  void setAutoScanEnd(double value) { Settings::setAutoScanEnd(value); }
  void setAutoScanDelay(double value) { Settings::setAutoScanDelay(value); }
  void setAutoStepStart(double value) { Settings::setAutoStepStart(value); }
  void setAutoStepEnd(double value) { Settings::setAutoStepEnd(value); }
  void setAutoStepCount(double value) { Settings::setAutoStepCount(value); }
  void setAutoStepDelay(double value) { Settings::setAutoStepDelay(value); }

 private:
  friend struct AppStoreTestAccess;

  // What the concerns ask (app_store.cpp).
  bool portOpen() const override { return connected(); }
  bool upgrading() const override { return firmwareUpgrading(); }
  const Settings& settings() const override { return *this; }
  void saveSettings() override { Settings::save(); }
  void portOpened() override;
  void portClosed() override;
  void portLost() override;
  void servoListChanged() override;
  std::optional<std::int64_t> parameterServo() const override { return selectedServoId(); }
  bool servoListed(std::int64_t id) const override {
    const auto& ids = listedServoIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  bool servoScanRunning() const override { return scanning(); }
  void servoIdWritten(std::int64_t oldId, std::int64_t newId) override;
  async::Task<void> reopenPortAt(int rate) override { return Connection::reopenAt(rate); }
  std::optional<std::int64_t> liveServo() override { return validSelectedServoId(false); }
  double sliderPosition() const override { return positionSlider(); }
  void liveSessionStopped() override { ServoControl::endPreviews(); }
  std::optional<std::int64_t> commandServo(bool notify) override { return validSelectedServoId(notify); }
  std::vector<int> commandIds() const override { return syncIds(); }
  const std::vector<std::int64_t>& firmwareServos() const override { return listedServoIds(); }
  void upgradeStarting() override;

  // The bridge's events (app_store_events.cpp).
  void _handleBridgeEvent(const ServoEvent& event);
  void _dispatch(RequestId id, const ServoEventKind& kind);
  // The first owner of the id takes the error; what the user sees depends on who asked.
  void _handleError(RequestId id, const std::string& message);

  async::EventLoop& _loop;
  ServoBridge& _bridge;
  Subscription _bridgeSubscription;
  std::string _currentView = "dashboard";
  std::int64_t _runtimeSeconds = 0;
  async::Timer _runtimeTimer;
  bool _disposed = false;
};

}  // namespace corvantis::state
