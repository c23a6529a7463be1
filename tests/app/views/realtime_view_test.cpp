/*
 * Tests the realtime plot page: first the pure mapping from a servo status string to a translation
 * key and chip text, and whole-number parsing, then a fixture with servos 1 and 5 connected, servo
 * 5 selected and the realtime-plot view shown. Page tests find widgets by object name, submit or
 * type into stepper fields, tap buttons, and send synthetic mouse and wheel events. They then
 * check the store's values, the calls recorded by kit.bridge, the page's ensureCalls count and the
 * settings written after a commit. Time moves only when a test advances kit.loop, which lets a
 * drag be paced and a delayed chart change be waited for.
 */
#include "app/views/realtime_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <chrono>

#include "app/chart/paint/realtime_chart.hpp"
#include "app/views/app_shell.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/servo_page_header.hpp"
#include "app/widgets/servo_slider.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/on_screen.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using namespace std::chrono_literals;
using state::AppStoreTestAccess;

TEST(FeedbackStatus, TheFirstTestThatHoldsDecidesTheKeyAndTheChipText) {
  struct Case {
    const char* status;
    std::optional<std::string_view> key;
    const char* shownEn;
  };
  // English matches ignore case ("OVERCURRENT", "Sensor failure"). An unknown error keeps its hex
  // code only when the code ends the text. "abnormal" gets no key and is shown as it came, as are
  // "busy" and the empty string.
  for (const Case& c : std::vector<Case>{
           {"timeout", "realtimePlot.statusTimeout", "Timeout"},
           {"通信超时", "realtimePlot.statusTimeout", "Timeout"},
           {"电压异常", "realtimePlot.statusVoltageAbnormal", "Voltage Fault"},
           {"Sensor failure", "realtimePlot.statusSensorAbnormal", "Sensor Fault"},
           {"温度异常 电流异常", "realtimePlot.statusTemperatureAbnormal", "Overtemperature"},
           {"OVERCURRENT", "realtimePlot.statusCurrentAbnormal", "Overcurrent"},
           {"角度异常", "realtimePlot.statusAngleAbnormal", "Angle Fault"},
           {"过载", "realtimePlot.statusOverload", "Overload"},
           {"NVS异常", "realtimePlot.statusNvsAbnormal", "NVS Fault"},
           {"未知错误 0x3F", "realtimePlot.statusUnknownError", "Unknown Error0x3F"},
           {"未知错误", "realtimePlot.statusUnknownError", "Unknown Error"},
           {"未知错误 0x3F trailing", "realtimePlot.statusUnknownError", "Unknown Error"},
           {"正常", "realtimePlot.statusNormal", "Normal"},
           {"Normal ", "realtimePlot.statusNormal", "Normal"},
           {"abnormal", std::nullopt, "abnormal"},
           {"bus error", "realtimePlot.statusError", "Error"},
           {"Fault", "realtimePlot.statusError", "Error"},
           {"busy", std::nullopt, "busy"},
           // Row by row: a row's English word wins over a later row's Chinese text.
           {"voltage 电流异常", "realtimePlot.statusVoltageAbnormal", "Voltage Fault"},
           {"timeout 正常", "realtimePlot.statusTimeout", "Timeout"},
           {"正常 error", "realtimePlot.statusNormal", "Normal"},
           {"", std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(feedbackStatusTextKey(c.status), c.key);
    EXPECT_EQ(feedbackStatusShown(i18n::AppStrings::enUs(), c.status), c.shownEn);
  }
  // In Chinese the unknown-error text is shown together with its code.
  EXPECT_EQ(feedbackStatusShown(i18n::AppStrings::zhCn(), "未知错误0xA1"), "未知错误0xA1");
}

TEST(WholeNumber, OnlyTheWholeTextInDecimalParses) {
  EXPECT_EQ(parseWholeNumber("42"), 42);
  EXPECT_EQ(parseWholeNumber("-7"), -7);
  EXPECT_EQ(parseWholeNumber("+5"), 5);  // as the parameter page takes it
  // Doubled signs and 20-digit overflow are rejected here, where the parameter page's parser
  // saturates on overflow instead.
  for (const char* text : {"", "-", "+", "+-3", "++3", "4.5", "12a", " 3", "abc", "99999999999999999999"}) {
    EXPECT_EQ(parseWholeNumber(text), std::nullopt) << text;
  }
}

struct RealtimeTest : ::testing::Test {
  RealtimeTest() {
    kit.setLocale("en-US");
    AppStoreTestAccess::connected(*kit.store) = true;
    // The servo list is written straight into the store through test access.
    AppStoreTestAccess::setServos(*kit.store, {1, 5});
    kit.select(5);
    kit.store->setCurrentView("realtime-plot");
    kit.settle();
  }
  // This member is declared before kit, so the animation driver is built before the widgets and
  // destroyed after them.
  ManualAnimationDriver animations;
  UiTestKit kit;

  RealtimeView* page() const { return dynamic_cast<RealtimeView*>(kit.root->shell()->page()); }
  template <class W = QWidget>
  W* part(const char* name) const {
    return page()->findChild<W*>(name);
  }
  // Here the field's whole object name is passed, for example "realtime-target".
  StepperField* field(const char* name) const { return part<StepperField>(name); }
  // The text goes in as one change and then Enter follows, which is what applies the command
  // fields.
  void submit(const char* name, const QString& text) {
    field(name)->edit()->setText(text);
    QTest::keyClick(field(name)->edit(), Qt::Key_Return);
    kit.settle();
  }
  // The field is emptied and then typed key by key, so each prefix reaches the page without any
  // Enter.
  void type(const char* name, const QString& text) {
    field(name)->edit()->clear();
    QTest::keyClicks(field(name)->edit(), text);
    kit.settle();
  }
  // The click goes straight to the widget's centre, with no scrolling and without passing through
  // the window.
  void tap(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    kit.settle();
  }
};

TEST_F(RealtimeTest, OnlyTheFieldWithTheCaretHasTheAccentFrame) {
  QLineEdit* target = field("realtime-target")->edit();
  QLineEdit* speed = field("realtime-speed")->edit();
  click(kit.root.get(), centreOf(target));
  kit.settle();
  ASSERT_TRUE(target->hasFocus());
  // Right after the first click, the focused field's frame has to be entirely accent.
  EXPECT_EQ(frameAccent(onScreen(kit.root.get()), target).other, 0);
  click(kit.root.get(), centreOf(speed));
  kit.settle();
  ASSERT_TRUE(speed->hasFocus());
  const OnScreen screen = onScreen(kit.root.get());
  EXPECT_EQ(frameAccent(screen, target).accent, 0) << "accent left on the field the caret left";
  EXPECT_EQ(frameAccent(screen, speed).other, 0) << "frame of the focused field not accent";
}

TEST_F(RealtimeTest, ThePageShowsTheServoAndKeepsLiveDataRunningOncePerChange) {
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(part<widgets::PageTitle>("servo-page-title-text")->text().toStdString(), "Servo ID: 5");
  // Showing the page starts realtime data exactly once.
  EXPECT_EQ(kit.bridge.callsOf("startRealtime").size(), 1u);
  // The baseline count of ensureCalls after the first frame; the later checks are relative to it.
  const auto calls = page()->ensureCalls();
  EXPECT_GE(calls, 1);

  // Each change of what the whole page reads: one more call after the frame.
  kit.store->toggleLegend("load");
  kit.settle();
  EXPECT_EQ(page()->ensureCalls(), calls + 1);
  kit.setLocale("zh-CN");
  kit.settle();
  EXPECT_EQ(page()->ensureCalls(), calls + 2);
  // Two changes in one settle still count as two calls.
  kit.store->setXDivValue("2s");
  kit.store->setCurrentYAxisSeries("speed");
  kit.settle();
  EXPECT_EQ(page()->ensureCalls(), calls + 4);
  // A command value is not such a change.
  kit.store->setAcceleration(12);
  kit.settle();
  EXPECT_EQ(page()->ensureCalls(), calls + 4);
  // The text is Chinese because the locale changed above.
  EXPECT_EQ(part<QLabel>("realtime-collecting")->text(), "采集已停止");
  // The debug flag is set directly and then published, which counts as one change.
  AppStoreTestAccess::debugRunning(*kit.store) = true;
  kit.store->notifyListeners();
  kit.settle();
  EXPECT_EQ(page()->ensureCalls(), calls + 5);
  EXPECT_EQ(part<QLabel>("realtime-collecting")->text(), "数据采集中");

  kit.select(std::nullopt);
  kit.settle();
  // With no servo selected, the title shows a dash after the prefix.
  EXPECT_EQ(part<widgets::PageTitle>("servo-page-title-text")->text().toStdString(), "舵机ID: —");
}

TEST_F(RealtimeTest, ADragThroughAHundredValuesSendsPreviewsSixteenMillisecondsApartWithTheLastValueLast) {
  // Torque has to be on for slider moves to send position writes.
  kit.store->toggleTorqueOutput(true);
  kit.settle();
  std::vector<std::pair<async::Duration, std::int64_t>> sent;
  std::vector<async::Timer> answers;
  kit.bridge.onRequest = [&](const BridgeCall& call) {
    if (call.op != "writePosition") return;
    // Records the loop time and the call's sixth argument, which the final check compares with the
    // slider position.
    sent.emplace_back(kit.loop.now(), std::get<std::int64_t>(call.args[5]));
    // Each write is answered 3 ms after it is sent.
    answers.push_back(kit.loop.setTimeout(3ms, [this, id = call.id] {
      kit.bridge.deliver(ServoEvent{id, ServoEventKind::OperationComplete{"writePosition"}});
    }));
  };
  auto* slider = part<widgets::ServoSlider>("realtime-position-slider");
  ASSERT_GE(slider->width(), 120);
  const int y = slider->height() / 2;
  const auto send = [&](QEvent::Type type, int x) {
    QMouseEvent event(type, QPointF(x, y), slider->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &event);
  };
  send(QEvent::MouseButtonPress, 10);
  for (int i = 1; i <= 100; ++i) {
    // 100 moves spread from x = 10 to width - 10; a 220 px slider moves 2 px per step.
    send(QEvent::MouseMove, 10 + i * (slider->width() - 20) / 100);
    // Moves come 0.7 ms apart, so the whole drag spans about 70 ms of loop time.
    kit.loop.advance(std::chrono::microseconds(700));
    QApplication::processEvents();
  }
  send(QEvent::MouseButtonRelease, 10 + 100 * (slider->width() - 20) / 100);
  // 200 ms lets the trailing preview after the release go out and be answered.
  kit.advanceMs(200);

  ASSERT_GE(sent.size(), 3u);
  // No two sends are closer than 16 ms, so a 70 ms drag yields only a handful of them.
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].first - sent[i - 1].first, 16ms) << i;
  EXPECT_EQ(sent.back().second, std::llround(kit.store->positionSlider()));
  // The drag ended near the slider's right edge, far up its range.
  EXPECT_GT(kit.store->positionSlider(), 3800);
}

TEST_F(RealtimeTest, TheWheelOverTheChartStepsTheTimeDivisionAndTheChartFollows) {
  auto* chart = page()->chart();
  ASSERT_EQ(kit.store->xDivValue(), "1s");
  const QPointF at = chart->rect().center();
  // A wheel delta of -120 is one step, and it halves the division from 1s to 0.5s.
  QWheelEvent towards(at, chart->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
  QApplication::sendEvent(chart, &towards);
  kit.advanceMs(500);  // the chart takes a new window after a short pause
  EXPECT_EQ(kit.store->xDivValue(), "0.5s");
  // Ten divisions of 0.5 s make a 5 s window.
  EXPECT_DOUBLE_EQ(chart->state().windowSecs(), 5);
  QWheelEvent away(at, chart->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(chart, &away);
  // Two +120 steps go from 0.5s to 1s and then 2s, giving a 20 s window.
  QApplication::sendEvent(chart, &away);
  kit.advanceMs(500);
  EXPECT_EQ(kit.store->xDivValue(), "2s");
  EXPECT_DOUBLE_EQ(chart->state().windowSecs(), 20);
}

TEST_F(RealtimeTest, CommandFieldsSetTheirValueAndSubmitAppliesOnlyFromSpeedTargetAndTime) {
  // Acceleration only stores its value and sends no position write.
  submit("realtime-acceleration", "30");
  EXPECT_EQ(kit.store->acceleration(), 30);
  EXPECT_EQ(kit.bridge.countOf("writePosition"), 0u);
  for (const char* name : {"realtime-speed", "realtime-target", "realtime-time"}) {
    const auto before = kit.bridge.countOf("writePosition");
    submit(name, "1200");
    EXPECT_EQ(kit.bridge.countOf("writePosition"), before + 1) << name;
  }
  EXPECT_EQ(kit.store->controlSpeed(), 1200);
  EXPECT_EQ(kit.store->controlTarget(), 1200);
  EXPECT_EQ(kit.store->runTime(), 1200);
  // Text that does not parse changes nothing, and Enter still applies.
  const auto before = kit.bridge.countOf("writePosition");
  // "12a" leaves the speed at 1200, yet Enter still sends one write.
  submit("realtime-speed", "12a");
  EXPECT_EQ(kit.store->controlSpeed(), 1200);
  EXPECT_EQ(kit.bridge.countOf("writePosition"), before + 1);
  // A lone minus does not parse, so 30 is kept until "-5" completes.
  type("realtime-acceleration", "-");
  EXPECT_EQ(kit.store->acceleration(), 30);
  type("realtime-acceleration", "-5");
  EXPECT_EQ(kit.store->acceleration(), -5);
  // The target field follows the store's rounded value.
  kit.store->setControlTarget(2047.6);
  kit.settle();
  // 2047.6 rounds to 2048 in the target field.
  EXPECT_EQ(field("realtime-target")->edit()->text(), "2048");
}

TEST_F(RealtimeTest, SweepFieldsStoreAnyNumberAndCommitTheSettings) {
  auto* start = field("realtime-scan-start");
  // Both the box and the stored value start from 0, and the commit fixes that as the saved
  // baseline.
  start->edit()->setText("0");
  kit.store->setAutoScanStart(0);
  kit.store->commit();
  kit.settle();
  // The minus button goes below zero with no floor.
  tap(start->minus());
  EXPECT_EQ(kit.store->autoScanStart(), -1);
  EXPECT_EQ(start->edit()->text(), "-1");
  kit.store->setAutoStepCount(4096);
  kit.store->commit();
  kit.settle();
  tap(field("realtime-step-count")->plus());
  EXPECT_EQ(kit.store->autoStepCount(), 4097);
  // The settings are written after a 300 ms pause, and the values read back as doubles.
  kit.advanceMs(300);
  EXPECT_EQ(kit.settings.read().value("auto_step_count", 0.0), 4097);
  EXPECT_EQ(kit.settings.read().value("auto_scan_start", 0.0), -1);
}

TEST_F(RealtimeTest, TheActionButtonIsEnabledOnlyInAsyncModeAndTheSweepButtonsFollowTheStore) {
  auto* action = part<OperationButton>("realtime-action");
  // In the default sync mode the action button looks disabled.
  EXPECT_FALSE(action->enabledLook());
  tap(part<QWidget>("realtime-mode-async"));
  EXPECT_EQ(kit.store->operationMode(), "async");
  EXPECT_TRUE(action->enabledLook());
  tap(part<QWidget>("realtime-mode-sync"));
  EXPECT_FALSE(action->enabledLook());

  auto* scan = part<OperationButton>("realtime-scan-toggle");
  EXPECT_EQ(scan->label(), "Start");
  EXPECT_EQ(scan->colour(), theme::kAccent);
  // The running flag is set directly and then published so the button repaints.
  AppStoreTestAccess::autoScanRunning(*kit.store) = true;
  kit.store->notifyListeners();
  kit.settle();
  EXPECT_EQ(scan->label(), "Stop");
  EXPECT_EQ(scan->colour(), theme::kError);
  EXPECT_EQ(part<OperationButton>("realtime-step-toggle")->colour(), theme::kSecondary);
}

// Each button of the page and what it asks of the bridge; Clear asks nothing and empties the chart's data.
TEST_F(RealtimeTest, EachButtonCallsItsOwnOperation) {
  const auto start = kit.bridge.callsOf("startRealtime");
  ASSERT_EQ(start.size(), 1u);
  const auto id = static_cast<std::uint64_t>(start.back().id);
  // Answers the start call by its id, naming servo 5.
  kit.bridge.deliver(ServoEvent{id, ServoEventKind::RealtimeStarted{5, 1000}});
  // 50 samples with consecutive millisecond timestamps, with each microsecond timestamp equal to
  // ms * 1000.
  std::vector<RealtimeSample> samples(50);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i].servoId = 5;
    samples[i].timestampMs = 1'700'000'000'000 + i;
    samples[i].timestampUs = static_cast<std::int64_t>(samples[i].timestampMs) * 1000;
  }
  kit.bridge.deliver(ServoEvent{id, ServoEventKind::RealtimeSamples{samples}});
  kit.settle();
  // Async mode is switched on so the action button sends its call.
  tap(part<QWidget>("realtime-mode-async"));  // the action button acts in this mode only
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
      {"realtime-set-middle", {"writeParameter"}},
      {"realtime-apply", {"writePosition"}},
      {"realtime-action", {"executeAction"}},
      {"realtime-scan-toggle", {"startAutoScan"}},
      {"realtime-clear", {}},
  };
  for (const auto& [button, ops] : cases) {
    const auto before = kit.bridge.calls().size();
    // Clear is the last case, so the chart has to keep its data after every earlier button.
    ASSERT_TRUE(kit.store->chartDataSource().isNotEmpty()) << button;
    tap(part<QWidget>(button));
    std::vector<std::string> asked;
    // Only the ops recorded after the tap are collected, in the order they were sent.
    for (auto i = before; i < kit.bridge.calls().size(); ++i) asked.push_back(kit.bridge.calls()[i].op);
    EXPECT_EQ(asked, ops) << button;
    // The chart is empty afterwards exactly when the button asked the bridge for nothing.
    EXPECT_EQ(kit.store->chartDataSource().isNotEmpty(), ops.size() > 0) << button;
  }
}

TEST_F(RealtimeTest, TheFeedbackPanelShowsEachPublishedFeedback) {
  auto* chip = part<StatusChip>("realtime-status-chip");
  // Before any feedback, the chip shows Timeout and is not marked normal.
  EXPECT_EQ(chip->text(), "Timeout");
  EXPECT_FALSE(chip->normal());
  EXPECT_EQ(part<QLabel>("realtime-feedback-voltage")->text(), "0.0V");
  models::RealtimeFeedback f;
  f.voltage = 7.44;
  f.position = 2047.5;
  f.moving = true;
  f.status = "正常";
  kit.store->feedbackNotifier.set(f);
  kit.settle();
  // Voltage shows one decimal, so 7.44 becomes 7.4. 2047.5 rounds to 2048, and moving true shows
  // as 1.
  EXPECT_EQ(part<QLabel>("realtime-feedback-voltage")->text(), "7.4V");
  EXPECT_EQ(part<QLabel>("realtime-feedback-position")->text(), "2048");
  EXPECT_EQ(part<QLabel>("realtime-feedback-moving")->text(), "1");
  EXPECT_EQ(chip->text(), "Normal");
  EXPECT_TRUE(chip->normal());
  f.status = "busy";
  kit.store->feedbackNotifier.set(f);
  // This is checked without settling, so the chip follows the notifier as soon as it is set.
  EXPECT_EQ(chip->text(), "busy");
  EXPECT_FALSE(chip->normal());
}

TEST_F(RealtimeTest, TheLegendSwitchesAndLabelsAndTheDivisionList) {
  // Load starts on, so one tap on its switch turns it off.
  tap(part<QWidget>("realtime-legend-switch-load"));
  EXPECT_FALSE(kit.store->legendLoad());
  tap(part<QWidget>("realtime-legend-label-voltage"));
  EXPECT_EQ(kit.store->currentYAxisSeries(), "voltage");
  auto* xDiv = part<widgets::AppDropdown>("realtime-xdiv");
  EXPECT_EQ(xDiv->shownLabel(), "1s/div");
  xDiv->chooseRow("0.5s");
  kit.settle();
  // The 0.5s row gives a 5 s chart window, ten divisions.
  EXPECT_DOUBLE_EQ(kit.store->chartWindowSeconds(), 5);
  EXPECT_EQ(xDiv->shownLabel(), "0.5s/div");
}

}  // namespace
}  // namespace corvantis::views
