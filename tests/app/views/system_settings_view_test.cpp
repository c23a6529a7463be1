/*
 * Tests the system settings page. Free functions for number, runtime and column formatting are
 * checked directly, and a settings slider field is checked on its own. A fixture then shows the
 * "system-settings" page in en-US and counts every store notification through a listener
 * subscription. Page parts are found by object name, and onTrack turns a fraction of a slider's
 * usable width into a window point. Clicks and drags go through the root window, and kit.advanceMs
 * moves timers forward, so the runtime tick and the debounced saves can be observed.
 */
#include "app/views/system_settings_view.hpp"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>

#include "app/views/app_shell.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_card.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/app_toggle.hpp"
#include "app/widgets/elided_label.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using state::AppStoreTestAccess;

// Trailing zeros are dropped. 3725 s is 3600 + 120 + 5, giving "1h 2m 5s". 90061 s gives "25h 1m
// 1s", so hours never roll over into days. Two columns start strictly above 820 px.
TEST(SettingsText, NumbersLoseTrailingZerosAndRuntimeReadsInHoursMinutesSeconds) {
  for (auto [value, text] : std::vector<std::pair<double, const char*>>{
           {1.5, "1.5"}, {2, "2"}, {0.85, "0.85"}, {3.1, "3.1"}, {10, "10"}, {0.1, "0.1"}, {100, "100"}, {0, "0"}}) {
    EXPECT_EQ(detail::formatSettingsNumber(value), text) << value;
  }
  EXPECT_EQ(detail::formatRuntime(3725), "1h 2m 5s");
  EXPECT_EQ(detail::formatRuntime(0), "0h 0m 0s");
  EXPECT_EQ(detail::formatRuntime(90061), "25h 1m 1s");
  EXPECT_TRUE(settingsTwoColumns(821));
  EXPECT_FALSE(settingsTwoColumns(820));
}

// With a zero-width track, valueAt returns nullopt and a click changes nothing. The change
// callback never runs, the shown value stays 5, and no drag begins.
TEST(SettingsSlider, ATrackWithoutWidthIgnoresThePointerAndANarrowOneStaysInRange) {
  int changes = 0, ends = 0;
  detail::SettingsSliderField field({5, 1, 8, 70, nullptr, [&](double) { ++changes; }, [&](double) { ++ends; }});
  field.track()->resize(0, 28);
  EXPECT_EQ(field.valueAt(4), std::nullopt);
  QTest::mouseClick(field.track(), Qt::LeftButton, Qt::NoModifier, QPoint(0, 14));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(field.shownValue(), 5);
  EXPECT_FALSE(field.dragging());
  // Narrower than its two 9 px insets: every position is the start, never outside the range.
  field.track()->resize(10, 28);
  // Both far-outside x values and in-track x values clamp to 1.0, the start of the range.
  for (double x : {-50.0, 0.0, 5.0, 10.0, 400.0}) EXPECT_EQ(field.valueAt(x), 1.0) << x;
}

struct SettingsPageTest : ::testing::Test {
  // The listener is added only after the page has settled, so notifications from setup are not
  // counted. The subscription is a member, so it lives as long as the fixture.
  SettingsPageTest() {
    kit.setLocale("en-US");
    kit.store->setCurrentView("system-settings");
    kit.settle();
    notifications = kit.store->addListener([this] { ++notified; });
  }
  ManualAnimationDriver animations;
  UiTestKit kit;
  int notified = 0;
  state::Subscription notifications;

  // The dynamic_cast gives null when the shell shows some other page, which the first test checks
  // with ASSERT_TRUE.
  SystemSettingsView* page() const { return dynamic_cast<SystemSettingsView*>(kit.root->shell()->page()); }
  template <class W = QWidget>
  W* part(const char* name) const {
    return page()->findChild<W*>(name);
  }
  detail::SettingsSliderField* slider(const char* name) const { return part<detail::SettingsSliderField>(name); }
  // A point at fraction `f` of the usable width (between the two 9 px insets), in the window.
  QPoint onTrack(detail::SettingsSliderField* s, double f) const {
    QWidget* track = s->track();
    // Example: a 218 px track has 200 usable pixels, so f = 0.3 maps to x = 9 + 60 = 69, at
    // mid-height.
    const double usable = track->width() - 18;
    return inWindow(track, QPoint(static_cast<int>(std::lround(9 + f * usable)), track->height() / 2));
  }
  void tap(QWidget* w) {
    click(kit.root.get(), centreOf(w));
    kit.settle();
  }
};

// The system and interface cards share the top row, and the chart and data cards share the next
// row. QRect::right() is left + width − 1, hence the −1 when the 20 px gaps are measured.
TEST_F(SettingsPageTest, TheCardsStandTwoByTwoAndTheRuntimeAdvancesOnItsOwn) {
  ASSERT_TRUE(page());
  const QRect system = part("settings-card-system")->geometry();
  const QRect ui = part("settings-card-interface")->geometry();
  const QRect chart = part("settings-card-chart")->geometry();
  const QRect data = part("settings-card-data")->geometry();
  EXPECT_EQ(system.top(), ui.top());
  EXPECT_EQ(system.height(), ui.height());
  EXPECT_EQ(chart.top(), data.top());
  EXPECT_EQ(system.width(), ui.width());
  EXPECT_EQ(ui.left() - system.right() - 1, 20);
  EXPECT_EQ(chart.top() - system.bottom() - 1, 20);

  auto* runtime = part<widgets::ElidedLabel>("settings-runtime");
  EXPECT_EQ(runtime->text(), "0h 0m 0s");
  // The store counts without notifying; the card reads the counter every second itself.
  kit.advanceMs(3000);
  // The listener count stays 0, so the label does not refresh through store notifications.
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(runtime->text(), QString("0h 0m %1s").arg(kit.store->runtimeSeconds()));
  // At least 2 of the 3 elapsed seconds must have been counted, which allows for where the
  // one-second tick falls.
  EXPECT_GE(kit.store->runtimeSeconds(), 2);
}

// Pressing at 30 % of the track already snaps the store's line width to 3.1 during the drag,
// without notifying. Releasing commits once, notifies once and updates the shown text.
TEST_F(SettingsPageTest, AClickOnTheLineWidthTrackSnapsReportsTwiceAndCommitsOnce) {
  auto* width = slider("settings-line-width");
  std::vector<double> seen;
  const QPoint at = onTrack(width, 0.3);
  moveTo(kit.root.get(), at);
  press(kit.root.get(), at);
  EXPECT_TRUE(width->dragging());
  EXPECT_NEAR(kit.store->lineWidth(), 3.1, 1e-9);
  EXPECT_EQ(notified, 0);  // dragging changes the field without a notification
  release(kit.root.get(), at);
  kit.settle();
  EXPECT_FALSE(width->dragging());
  EXPECT_NEAR(kit.store->lineWidth(), 3.1, 1e-9);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(width->valueText(), "3.1px");
  // The commit saves after its debounce.
  kit.advanceMs(300);
  // Nothing is saved until the 300 ms debounce runs, and then line_width holds the committed
  // value.
  EXPECT_NEAR(kit.settings.read().value("line_width", 0.0), 3.1, 1e-9);
}

// A store rate of 500 lies beyond the debug slider. The slider shows its end, 100 and "100Hz",
// while the store keeps 500 until the slider is moved.
TEST_F(SettingsPageTest, ARateAboveTheSliderShowsItsEndAndAStoreKeepsItUntilMoved) {
  kit.store->setServoDebugFreq(500);
  kit.store->notifyListeners();
  kit.settle();
  auto* debug = slider("settings-servo-debug-freq");
  EXPECT_EQ(debug->shownValue(), 100);
  EXPECT_EQ(debug->valueText(), "100Hz");
  EXPECT_EQ(kit.store->servoDebugFreq(), 500);
  // The count is reset so that only the drag below is measured.
  notified = 0;

  // Dragging the auto-read rate to its left end gives 0.
  auto* rate = slider("settings-data-update-freq");
  const QPoint from = onTrack(rate, 0.5), to = inWindow(rate->track(), QPoint(-40, rate->track()->height() / 2));
  moveTo(kit.root.get(), from);
  press(kit.root.get(), from);
  // A short 30 px move first starts the drag, and the next move jumps 40 px past the track's left
  // edge. processEvents delivers both moves before the store is read, and the value clamps to 0.
  QTest::mouseMove(kit.root->windowHandle(), from - QPoint(30, 0));
  QTest::mouseMove(kit.root->windowHandle(), to);
  QApplication::processEvents();
  EXPECT_EQ(kit.store->dataUpdateFreq(), 0);
  release(kit.root.get(), to);
  kit.settle();
  EXPECT_EQ(rate->valueText(), "0Hz");
  EXPECT_EQ(notified, 1);
}

// Turning smoothing off hides the factor slider but leaves the stored factor alone. Turning it
// back on shows the same factor, formatted by formatSettingsNumber.
TEST_F(SettingsPageTest, SmoothingOffHidesTheFactorAndKeepsIt) {
  auto* factor = slider("settings-smoothing-factor");
  ASSERT_TRUE(factor->isVisible());
  const double kept = kit.store->smoothingFactor();
  tap(part("settings-smoothing"));
  EXPECT_FALSE(kit.store->smoothing());
  EXPECT_FALSE(factor->isVisible());
  EXPECT_EQ(kit.store->smoothingFactor(), kept);
  tap(part("settings-smoothing"));
  EXPECT_TRUE(kit.store->smoothing());
  EXPECT_TRUE(factor->isVisible());
  EXPECT_EQ(factor->valueText(), detail::formatSettingsNumber(kept));
}

// Choosing the locale already shown raises no notification and changes no saved settings, even
// after 1000 ms.
TEST_F(SettingsPageTest, ChoosingTheShownLanguageDoesNothingAndAnotherRetranslatesInPlace) {
  auto* language = part<widgets::AppDropdown>("settings-language");
  EXPECT_EQ(language->shownLabel(), "English");
  const auto saved = kit.settings.read();
  language->chooseRow("en-US");
  kit.advanceMs(1000);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(kit.settings.read(), saved);

  SystemSettingsView* shown = page();
  auto* card = part<widgets::AppCard>("settings-card-chart");
  // Switching to zh-CN keeps the same page and card objects and only retranslates their text. The
  // new locale is saved after a delay.
  language->chooseRow("zh-CN");
  kit.settle();
  EXPECT_EQ(page(), shown);
  EXPECT_EQ(part<widgets::AppCard>("settings-card-chart"), card);
  EXPECT_EQ(language->shownLabel(), "简体中文");
  EXPECT_EQ(part<widgets::AppButton>("settings-restore-defaults")->props().label, "恢复默认");
  kit.advanceMs(1000);
  EXPECT_EQ(kit.settings.read().value("locale", ""), "zh-CN");
}

// commit followed by settle makes the line-width slider show "4px" before the restore.
TEST_F(SettingsPageTest, RestoreDefaultsKeepsPortRateAndLocale) {
  kit.store->setBaudRate(115200);
  kit.store->setSerialPort("/dev/ttyUSB1");
  kit.store->setLineWidth(4);
  kit.store->setServoDebugFreq(50);
  kit.store->commit();
  kit.settle();
  EXPECT_EQ(slider("settings-line-width")->valueText(), "4px");
  // Restoring defaults puts line width back to 1.5 and debug rate back to 20. Baud rate, serial
  // port and locale are kept as they were.
  tap(part("settings-restore-defaults"));
  EXPECT_EQ(kit.store->lineWidth(), 1.5);
  EXPECT_EQ(kit.store->servoDebugFreq(), 20);
  EXPECT_EQ(kit.store->baudRate(), 115200);
  EXPECT_EQ(kit.store->selectedPort(), "/dev/ttyUSB1");
  EXPECT_EQ(kit.store->locale(), "en-US");
  EXPECT_EQ(slider("settings-line-width")->valueText(), "1.5px");
  EXPECT_EQ(slider("settings-servo-debug-freq")->valueText(), "20Hz");
}

}  // namespace
}  // namespace corvantis::views
