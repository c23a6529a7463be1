// The store's construction, timers, navigation and disposal, on the manual-clock loop.
#include "app/state/app_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;

// Log times in a known zone.
void useUtc() {
#ifdef _WIN32
  // On Windows, _putenv_s sets the variable and _tzset makes the C runtime read TZ again;
  // otherwise an earlier zone setting could stay in effect.
  _putenv_s("TZ", "UTC0");
  _tzset();
#else
  setenv("TZ", "UTC0", 1);
  tzset();
#endif
}

class AppStoreCore : public StoreTest {
 protected:
  // The zone must be set before make(), because construction already stamps log lines with the
  // local time.
  AppStoreCore() { useUtc(); }
};

TEST_F(AppStoreCore, WithoutStoredSettingsStartsWithTheInitialValues) {
  // 22:13:20 plus 1:02:03 is 23:15:23, the time both construction log lines carry.
  wallClock.millis = 1'700'000'000'000 + (3600 + 2 * 60 + 3) * 1000;  // 22:13:20 UTC plus 1:02:03
  auto& s = make();
  // Construction reads the settings exactly once.
  EXPECT_EQ(settings.reads, 1);

  EXPECT_FALSE(s.connected());
  EXPECT_FALSE(s.connecting());
  EXPECT_FALSE(s.reconnecting());
  EXPECT_FALSE(s.userDisconnected());
  EXPECT_EQ(s.currentPort(), "");
  EXPECT_EQ(s.selectedPort(), "");
  EXPECT_EQ(s.baudRate(), 1000000);
  EXPECT_TRUE(s.ports()->empty());
  EXPECT_EQ(s.currentView(), "dashboard");
  EXPECT_EQ(s.runtimeSeconds(), 0);
  EXPECT_EQ(s.locale(), "zh-CN");
  EXPECT_TRUE(s.servos()->empty());
  EXPECT_EQ(s.selectedServoId(), std::nullopt);
  EXPECT_FALSE(s.scanning());
  EXPECT_EQ(s.scanCurrentId(), 1);
  EXPECT_EQ(s.scanFoundCount(), 0);
  EXPECT_EQ(s.parameterState(), models::ParameterState{});
  EXPECT_EQ(s.parameterState().minAngleLimit, -32766);
  EXPECT_TRUE(s.dirtyParameterFields().empty());
  EXPECT_FALSE(s.parameterBusy());
  EXPECT_TRUE(s.parameterAutoRead());
  EXPECT_FALSE(s.debugRunning());
  // No feedback has arrived yet, so every reading is zero and the status is "timeout".
  const auto& feedback = s.feedbackNotifier.value();
  EXPECT_EQ(feedback.position + feedback.speed + feedback.load + feedback.voltage + feedback.current +
                feedback.temperature + feedback.target,
            0);
  EXPECT_FALSE(feedback.moving);
  EXPECT_EQ(feedback.status, "timeout");
  EXPECT_EQ(s.operationMode(), "normal");
  EXPECT_FALSE(s.torqueOutput());
  EXPECT_EQ(s.positionSlider(), 2047.0);
  EXPECT_EQ(s.controlTarget(), 2797.0);
  EXPECT_EQ(s.controlSpeed(), 0.0);
  EXPECT_EQ(s.acceleration(), 0.0);
  EXPECT_EQ(s.runTime(), 0.0);
  EXPECT_EQ(s.autoScanStart(), 2048.0);
  EXPECT_EQ(s.autoScanEnd(), 3300.0);
  EXPECT_EQ(s.autoScanDelay(), 50.0);
  EXPECT_EQ(s.autoStepStart(), 777.0);
  EXPECT_EQ(s.autoStepEnd(), 3333.0);
  EXPECT_EQ(s.autoStepCount(), 1.0);
  EXPECT_EQ(s.autoStepDelay(), 10.0);
  EXPECT_FALSE(s.autoScanRunning());
  EXPECT_FALSE(s.autoStepRunning());
  for (bool legend : {s.legendPosition(), s.legendLoad(), s.legendSpeed(), s.legendTemperature(), s.legendCurrent(),
                      s.legendVoltage()}) {
    EXPECT_TRUE(legend);
  }
  EXPECT_EQ(s.currentYAxisSeries(), "position");
  EXPECT_THAT(s.seriesDrawOrder(), ElementsAre("position", "temperature", "load", "voltage", "current", "speed"));
  EXPECT_EQ(s.xDivValue(), "1s");
  EXPECT_EQ(s.lineWidth(), 1.5);
  EXPECT_TRUE(s.antiAliasing());
  EXPECT_EQ(s.dataCacheSize(), 7200);
  EXPECT_EQ(s.servoManagementFreq(), 2);
  EXPECT_EQ(s.servoDebugFreq(), 20);
  EXPECT_EQ(s.dataUpdateFreq(), 10);
  EXPECT_TRUE(s.smoothing());
  EXPECT_EQ(s.smoothingFactor(), 0.85);
  EXPECT_FALSE(s.firmwareUpgrading());
  EXPECT_EQ(s.firmwareBatchProgress(), 0.0);
  EXPECT_EQ(s.firmwareStatusText(), "");
  EXPECT_FALSE(s.forceUpgrade());
  EXPECT_FALSE(s.eraseNvs());
  EXPECT_EQ(s.firmwareFileName(), std::nullopt);
  EXPECT_EQ(s.firmwareFilePath(), std::nullopt);
  EXPECT_EQ(s.firmwareFileBytes(), nullptr);
  EXPECT_EQ(s.firmwareFileSizeText(), "");
  EXPECT_FALSE(s.firmwareFileParsed());
  EXPECT_FALSE(s.firmwareFileLoading());
  EXPECT_TRUE(s.firmwareFileInfo().empty());
  EXPECT_EQ(s.firmwareReport(), std::nullopt);
  EXPECT_TRUE(s.firmwareSelection().empty());
  EXPECT_TRUE(s.toastsNotifier.value()->empty());
  // None of the "none yet" times reads as a time.
  EXPECT_EQ(Access::debugStartRequestedMs(s), std::nullopt);
  EXPECT_EQ(Access::lastRealtimeEventMs(s), std::nullopt);
  EXPECT_EQ(Access::lastPreviewWriteMs(s), std::nullopt);

  // The only request at construction is refreshPorts, with id 1.
  EXPECT_THAT(bridge.calls(), ElementsAre(BridgeCall{1, "refreshPorts", {}}));
  EXPECT_THAT(*s.firmwareLogs(), ElementsAre(models::FirmwareLogEntry{"23:15:23", "系统初始化完成", "info"},
                                             models::FirmwareLogEntry{"23:15:23", "等待用户操作...", "info"}));
  EXPECT_EQ(s.firmwareRevision.value(), 2);  // one publication per log line
}

// Each hook records what has happened so far at the moment it fires, so the list shows both the
// order of steps and what was in place at each one.
TEST_F(AppStoreCore, ConstructionReadsSettingsThenSubscribesThenAsksForPortsThenLogsThenArmsItsTimers) {
  std::vector<std::string> order;
  settings.onRead = [&] {
    order.push_back("settings, listeners " + std::to_string(bridge.events().listenerCount()) + ", requests " +
                    std::to_string(bridge.calls().size()));
  };
  bridge.onRequest = [&](const BridgeCall& call) {
    order.push_back(call.op + ", listeners " + std::to_string(bridge.events().listenerCount()));
  };
  wallClock.onRead = [&] { order.push_back("log, timers " + std::to_string(loop.pendingCount())); };
  make();
  // The settings are read before any bridge listener or request exists. refreshPorts is sent once
  // the one event listener is subscribed. Both log lines read the wall clock before any timer is
  // armed.
  EXPECT_THAT(order, ElementsAre("settings, listeners 0, requests 0", "refreshPorts, listeners 1", "log, timers 0",
                                 "log, timers 0"));
  // Port refresh, connection watch, runtime counter, status poll, parameter auto-read.
  EXPECT_EQ(loop.pendingCount(), 5u);
}

// In 1000 ms disconnected, refreshPorts counts 6: the one from construction plus five ticks, which
// fits a 200 ms period.
TEST_F(AppStoreCore, PortRefreshRunsWhileDisconnectedOrReconnectingAndTheWatchOnlyOnAnOpenPort) {
  auto& s = make();
  advanceMs(1000);
  EXPECT_EQ(bridge.countOf("refreshPorts"), 6u);
  EXPECT_EQ(bridge.countOf("checkConnection"), 0u);

  // This writes the flag directly, without a connect flow or a notification.
  Access::connected(s) = true;
  advanceMs(1000);
  EXPECT_EQ(bridge.countOf("refreshPorts"), 6u);
  // While connected, port refresh stops and the connection check runs five times in 1000 ms.
  EXPECT_EQ(bridge.countOf("checkConnection"), 5u);

  Access::reconnecting(s) = true;
  advanceMs(400);
  // Reconnecting brings port refresh back (two in 400 ms) and stops the check.
  EXPECT_EQ(bridge.countOf("refreshPorts"), 8u);
  EXPECT_EQ(bridge.countOf("checkConnection"), 5u);

  Access::reconnecting(s) = false;
  Access::firmwareUpgrading(s) = true;
  // During a firmware upgrade with no connection, neither timer sends anything.
  advanceMs(400);
  EXPECT_EQ(bridge.countOf("refreshPorts"), 8u);
  EXPECT_EQ(bridge.countOf("checkConnection"), 5u);
}

TEST_F(AppStoreCore, TheRuntimeCounterCountsSecondsWithoutNotifying) {
  auto& s = make();
  int notifications = 0;
  auto subscription = s.addListener([&] { ++notifications; });
  // The counter ticks whole seconds: 2999 ms reads 2 and 3000 ms reads 3.
  advanceMs(2999);
  EXPECT_EQ(s.runtimeSeconds(), 2);
  advanceMs(1);
  EXPECT_EQ(s.runtimeSeconds(), 3);
  EXPECT_EQ(notifications, 0);
}

TEST_F(AppStoreCore, SetCurrentViewFollowsItsElseChain) {
  auto& s = make();
  int notifications = 0;
  auto subscription = s.addListener([&] { ++notifications; });

  // Setting the view already shown does not notify.
  s.setCurrentView("dashboard");
  EXPECT_EQ(notifications, 0);

  // Leaving the real-time page stops live data (which notifies too) and does nothing else, also when the
  // new page is the parameter page.
  s.setCurrentView("realtime-plot");
  s.setCurrentView("parameter-config");
  loop.runUntilIdle();
  // Notifications: one for the real-time page, then two on leaving it, one for the live-data stop
  // and one for the view change.
  EXPECT_EQ(notifications, 3);
  EXPECT_FALSE(Access::parameterConfigActivated(s));

  s.setCurrentView("dashboard");
  s.setCurrentView("parameter-config");
  // Entering the parameter page from another page activates it.
  EXPECT_TRUE(Access::parameterConfigActivated(s));
  EXPECT_EQ(s.currentView(), "parameter-config");

  // Any id is taken.
  s.setCurrentView("no-such-page");
  EXPECT_EQ(s.currentView(), "no-such-page");
  // Three more view changes bring the count from 3 to 6.
  EXPECT_EQ(notifications, 6);
}

TEST_F(AppStoreCore, DisposeStopsEveryTimerClearsToastsUnpublishedAndSendsNothing) {
  auto& s = make();
  // Leaves a toast in place, to show that disposal clears it without publishing.
  s.error("failed");
  int published = 0;
  auto toastSubscription = s.toastsNotifier.addListener([&] { ++published; });
  int notified = 0;
  auto subscription = s.addListener([&] { ++notified; });
  const auto requests = bridge.calls().size();

  s.dispose();
  EXPECT_EQ(loop.pendingCount(), 0u);
  // Disposal also drops the store's bridge event listener.
  EXPECT_EQ(bridge.events().listenerCount(), 0u);
  advanceMs(10'000);
  // No request goes out after disposal, even after 10 s on the clock.
  EXPECT_EQ(bridge.calls().size(), requests);
  EXPECT_EQ(published, 0);

  // After disposal nothing reaches a listener.
  s.error("later");
  // A view change after disposal, which would otherwise notify, reaches no one.
  s.setCurrentView("realtime-plot");
  loop.runUntilIdle();
  EXPECT_EQ(published, 0);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(LocalClockText, FormatsTheLocalTimeOfDayWithTwoDigitsEach) {
  useUtc();
  // The argument is milliseconds since the epoch; the leftover 999 ms is cut off, not rounded up.
  EXPECT_EQ(localClockText(0), "00:00:00");
  EXPECT_EQ(localClockText((9 * 3600 + 5 * 60 + 7) * 1000 + 999), "09:05:07");
}

}  // namespace
}  // namespace corvantis::state::testing
