/*
 * Tests the parameter configuration page: first the pure helpers for column count, integer parsing
 * and range bounds, then a fixture that builds the whole app through UiTestKit with a connected
 * port, servos 1 and 2, servo 1 selected and the page shown. Each page test finds widgets by
 * object name and drives them, either by real clicks through the root window after scrolling them
 * into view or by typing into their line edits. It then checks the store's ParameterState, its
 * dirty-field set, its busy flag and the toasts it publishes. Reads and writes go through
 * kit.bridge, whose recorded calls let a test answer a request by its id or let it time out by
 * advancing the loop.
 */
#include "app/views/parameter_view.hpp"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "app/views/app_shell.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_card.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/servo_page_header.hpp"
#include "app/widgets/servo_slider.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/on_screen.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using state::AppStoreTestAccess;
using namespace std::chrono_literals;

TEST(ParameterLayout, ColumnsFromTheSectionWidth) {
  // The thresholds sit at 980 and 650: exactly 980 gives 3 columns and one less gives 2, while 649
  // and everything down to 0 give 1.
  for (auto [width, columns] : std::vector<std::pair<double, int>>{{980, 3}, {979, 2}, {650, 2}, {649, 1}, {0, 1}}) {
    EXPECT_EQ(parameterColumns(width), columns) << width;
  }
}

TEST(ParameterText, OnlyAWholeDecimalIntegerParses) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // A sign in front and leading zeros are accepted, while spaces, a decimal point, trailing
  // letters and non-ASCII digits are rejected. Text too large for int64 saturates to the maximum,
  // or to minus the maximum, and not to the int64 minimum.
  const std::vector<std::pair<QString, std::optional<std::int64_t>>> cases{
      {"300", 300},     {"-5", -5},          {"+7", 7},        {"007", 7},        {"", std::nullopt},
      {"-", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt}, {"1.5", std::nullopt},
      {"٣", std::nullopt},  // a digit, but not a decimal one of ours
      {"99999999999999999999999", kMax}, {"-99999999999999999999999", -kMax}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(detail::parseWholeInteger(text), expected) << text.toStdString();
}

TEST(ParameterRange, AGivenBoundBeyondTheOtherSideCollapsesOntoTheDeclaredBound) {
  using detail::effectiveRange;
  // Besides the expected bounds, every result is also required to keep lower <= upper.
  const auto check = [](detail::EffectiveRange r, std::int64_t lower, std::int64_t upper) {
    EXPECT_EQ(r.lower, lower);
    EXPECT_EQ(r.upper, upper);
    EXPECT_LE(r.lower, r.upper);
  };
  // Only an upper bound is given here, so the range runs from the declared lower bound to 1000.
  check(effectiveRange(-32766, 32767, std::nullopt, 1000), -32766, 1000);
  check(effectiveRange(-32766, 32767, 500, std::nullopt), 500, 32767);
  // A servo can report a maximum angle of -32767: the minimum angle control then stays at -32766.
  check(effectiveRange(-32766, 32767, std::nullopt, -32767), -32766, -32766);
  // A given lower bound above the declared upper bound pulls both ends onto 32767.
  check(effectiveRange(-32766, 32767, 40000, std::nullopt), 32767, 32767);
  // Clamping into the collapsed range [-32766, -32766] sends 0 to -32766.
  EXPECT_EQ(effectiveRange(-32766, 32767, std::nullopt, -32767).clamp(0), -32766);
}

struct ParameterPageTest : ::testing::Test {
  ParameterPageTest() {
    kit.setLocale("en-US");
    // Connection state is written straight into the store through test access.
    AppStoreTestAccess::connected(*kit.store) = true;
    AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
    kit.setServos({1, 2});
    kit.select(1);
    // The page shows servo 1's values, so its writes may go out.
    AppStoreTestAccess::parameterSource(*kit.store) = 1;
    kit.store->setCurrentView("parameter-config");
    // Settling lets the page build and send its auto-read, and the header test expects exactly one
    // readAllParameters call from it.
    kit.settle();
  }
  // This member is declared before kit, so the animation driver is constructed before the app's
  // widgets and destroyed after them.
  ManualAnimationDriver animations;
  UiTestKit kit;

  // dynamic_cast yields null whenever the shell shows some other page, which the first test
  // asserts against.
  ParameterView* page() const { return dynamic_cast<ParameterView*>(kit.root->shell()->page()); }
  template <class W = QWidget>
  W* part(const std::string& name) const {
    // findChild searches recursively by object name and returns null when nothing matches.
    return page()->findChild<W*>(QString::fromStdString(name));
  }
  detail::StepperField* stepper(const std::string& field) const {
    // For example, "servoId" looks up the widget named "parameter-servoId-stepper".
    return part<detail::StepperField>("parameter-" + field + "-stepper");
  }
  QLineEdit* edit(const std::string& field) const { return stepper(field)->edit(); }
  const models::ParameterState& values() const { return kit.store->parameterState(); }
  bool dirty(const std::string& field) const { return kit.store->dirtyParameterFields().contains(field); }
  void setValues(const std::function<void(models::ParameterState&)>& change) {
    // The change goes into the store's editable state, and notifyListeners then lets the page
    // refresh from it before the settle.
    change(kit.store->editParameterState());
    kit.store->notifyListeners();
    kit.settle();
  }
  // Brings `w` into the scrolled body's view, then taps its centre through the window.
  void tap(QWidget* w) {
    // A 40 px vertical margin keeps the target clear of the viewport edge. The settle after the
    // scroll is what lets centreOf map the widget's new position before the click.
    page()->scrollArea()->ensureWidgetVisible(w, 0, 40);
    kit.settle();
    click(kit.root.get(), centreOf(w));
    kit.settle();
  }
  // The whole text at once, as a paste gives it.
  void paste(QLineEdit* e, const char* text) {
    // selectAll followed by insert replaces the whole text in one change, where type feeds the
    // page each prefix key by key.
    e->setFocus();
    e->selectAll();
    e->insert(text);
    kit.settle();
  }
  // With replace false the current text stays and the keys go in at the caret.
  void type(QLineEdit* e, const char* text, bool replace = true) {
    e->setFocus();
    if (replace) e->selectAll();
    QTest::keyClicks(e, text);
    kit.settle();
  }
  // The answer to the auto-read the page asked for.
  void answerAutoRead(const ParameterSnapshot& snapshot) {
    // The newest readAllParameters call is the one answered. An ASSERT failure here returns only
    // from this helper, not from the test.
    const auto reads = kit.bridge.callsOf("readAllParameters");
    ASSERT_FALSE(reads.empty());
    // The event carries the request's id, so the store matches it to the read it sent and takes
    // the snapshot as servo 1's values.
    kit.bridge.deliver(ServoEvent{static_cast<std::uint64_t>(reads.back().id), ServoEventKind::Parameters{1, snapshot}});
    kit.settle();
  }
};

TEST_F(ParameterPageTest, TheHeaderNamesTheSelectedServoAndTheShownPageAsksForItsFirstRead) {
  ASSERT_TRUE(page());
  EXPECT_EQ(page()->header()->title()->text(), "Servo ID: 1");
  EXPECT_EQ(kit.bridge.countOf("readAllParameters"), 1u);
  kit.select(std::nullopt);
  kit.settle();
  // With no servo selected, the title keeps its prefix with nothing after it.
  EXPECT_EQ(page()->header()->title()->text(), "Servo ID: ");
}

TEST_F(ParameterPageTest, TypingPastTheTopSetsTheTopAndShowsItUnlessItWasAlreadyTheValue) {
  QLineEdit* id = edit("servoId");
  // Typed key by key, "3", "30" and "300" each arrive. 300 exceeds the top of 253, so the value
  // clamps to 253 and the text is rewritten.
  type(id, "300");
  EXPECT_EQ(values().servoId, 253);
  EXPECT_TRUE(dirty("servoId"));
  EXPECT_EQ(id->text(), "253");
  // 253 is now the value: a further digit clamps to it again and the typed text stays.
  id->end(false);
  type(id, "0", false);
  EXPECT_EQ(values().servoId, 253);
  EXPECT_EQ(id->text(), "2530");
}

TEST_F(ParameterPageTest, UnparsableTextStaysShownAndChangesNothing) {
  QLineEdit* p = edit("positionP");
  // The page sees "1" and then "1x". The first parses and the second does not, so the value is
  // left at 1.
  type(p, "1x");
  EXPECT_EQ(p->text(), "1x");
  EXPECT_EQ(values().positionP, 1);  // "1" parsed on the way
  type(p, "abc");
  EXPECT_EQ(p->text(), "abc");
  EXPECT_EQ(values().positionP, 1);
  // Enter neither reverts the unparsable text nor changes the value.
  QTest::keyClick(p, Qt::Key_Return);
  kit.settle();
  EXPECT_EQ(p->text(), "abc");
  EXPECT_EQ(values().positionP, 1);
}

TEST_F(ParameterPageTest, AnAutoReadFillsTheCleanFieldsAndLeavesTheOneBeingEdited) {
  // The typed value marks positionP dirty before the read answer arrives.
  type(edit("positionP"), "77");
  ParameterSnapshot servo;
  servo.servoId = 1;
  servo.positionP = 10;
  servo.positionI = 5;
  servo.maxAngleLimit = 4095;
  answerAutoRead(servo);
  EXPECT_EQ(values().positionI, 5);
  EXPECT_EQ(edit("positionI")->text(), "5");
  EXPECT_EQ(values().positionP, 77);
  EXPECT_EQ(edit("positionP")->text(), "77");
  // Setting the boxes from the store marked nothing.
  EXPECT_EQ(kit.store->dirtyParameterFields(), std::set<std::string>{"positionP"});
}

TEST_F(ParameterPageTest, TheAngleLimitsBoundEachOther) {
  setValues([](auto& v) {
    v.minAngleLimit = 0;
    v.maxAngleLimit = 1000;
  });
  auto* slider = part<widgets::ServoSlider>("parameter-minAngleLimit-slider");
  page()->scrollArea()->ensureWidgetVisible(slider, 0, 40);
  kit.settle();
  // A click at the slider's rightmost pixel asks for its top, which for the minimum is the current
  // maximum of 1000.
  click(kit.root.get(), inWindow(slider, QPoint(slider->width() - 1, slider->height() / 2)));
  kit.settle();
  EXPECT_EQ(values().minAngleLimit, 1000);
  // The up chevron cannot move the minimum past the maximum.
  tap(stepper("minAngleLimit")->upChevron());
  EXPECT_EQ(values().minAngleLimit, 1000);

  setValues([](auto& v) { v.minAngleLimit = 500; });
  // Three down taps from 1000 give 997, one per tap.
  for (int i = 0; i < 3; ++i) tap(stepper("maxAngleLimit")->downChevron());
  EXPECT_EQ(values().maxAngleLimit, 997);
  // 100 lies below the minimum of 500, so it clamps to 500 and the box shows the clamped value.
  paste(edit("maxAngleLimit"), "100");
  EXPECT_EQ(values().maxAngleLimit, 500);
  EXPECT_EQ(edit("maxAngleLimit")->text(), "500");

  // A maximum below the lowest minimum leaves the minimum control at its own lowest value.
  setValues([](auto& v) {
    v.minAngleLimit = -32766;
    v.maxAngleLimit = -32767;
  });
  EXPECT_EQ(edit("minAngleLimit")->text(), "-32766");
  type(edit("minAngleLimit"), "0");
  EXPECT_EQ(values().minAngleLimit, -32766);
}

TEST_F(ParameterPageTest, ABitOptionTogglesItsBitAndKeepsTheOthers) {
  // 36 | 256 is 292. The angle option's tap adds 16, giving 52 | 256, and a second tap removes it
  // again.
  setValues([](auto& v) { v.ledAlert = 36 | 256; });
  auto* angle = part("parameter-ledAlert-angle");
  ASSERT_TRUE(angle);
  ASSERT_TRUE(part("parameter-ledAlert-angle-content"));
  tap(angle);
  EXPECT_EQ(values().ledAlert, 52 | 256);
  EXPECT_TRUE(dirty("ledAlert"));
  tap(angle);
  EXPECT_EQ(values().ledAlert, 36 | 256);
  // The other bit group stays at its default.
  EXPECT_EQ(values().protectionControl, models::ParameterState{}.protectionControl);
}

TEST_F(ParameterPageTest, ListsShowTheirChoiceAndACodeOutsideThemRaw) {
  auto* baud = part<widgets::AppDropdown>("parameter-baudrate-list");
  // The list also accepts a code that none of its rows carries and shows it as the bare number.
  EXPECT_EQ(baud->shownLabel(), "115200");  // code 4
  baud->chooseRow("8");
  kit.settle();
  EXPECT_EQ(values().baudrate, 8);
  EXPECT_TRUE(dirty("baudrate"));
  EXPECT_EQ(baud->shownLabel(), "2000000");
  setValues([](auto& v) { v.baudrate = 13; });
  EXPECT_EQ(baud->shownLabel(), "13");
  EXPECT_EQ(part<widgets::AppDropdown>("parameter-runningMode-list")->shownLabel(), "Position");
}

TEST_F(ParameterPageTest, CardWriteRunsItsGroupAndBusyDisablesEveryButtonButNotTheControls) {
  // The write leaves the store busy until it is answered or gives up.
  tap(part("parameter-basicSettings-write"));
  EXPECT_TRUE(kit.store->parameterBusy());
  for (const char* name : {"parameter-read-all", "parameter-write-all", "parameter-basicSettings-read",
                           "parameter-basicSettings-write", "parameter-ledAlert-read", "parameter-ledAlert-write"}) {
    EXPECT_TRUE(part<widgets::AppButton>(name)->props().disabled) << name;
  }
  // Busy state disables only buttons, so typing still changes the value.
  type(edit("positionD"), "9");
  EXPECT_EQ(values().positionD, 9);
  // Nothing answers: the write of this group gives up with its own message, and the page is free again.
  std::vector<std::string> toasts;
  // Each notification records every toast shown at that moment. seen holds what addListener
  // returns for the rest of the test.
  auto seen = kit.store->toastsNotifier.addListener([&] {
    for (const auto& toast : *kit.store->toastsNotifier.value()) toasts.push_back(toast->message);
  });
  // Twenty seconds pass with no answer, which is long enough for the write to give up.
  kit.advanceMs(20000);
  EXPECT_FALSE(kit.store->parameterBusy());
  EXPECT_FALSE(part<widgets::AppButton>("parameter-basicSettings-write")->props().disabled);
  EXPECT_TRUE(std::any_of(toasts.begin(), toasts.end(),
                          [](const std::string& t) { return t.starts_with("Failed to write basic settings: "); }));
}

// Each button of the header and the cards and the store operation it runs, told apart by what the user
// is told: every read is answered at once, no write ever is (and basic settings equal to the servo's
// need none).
TEST_F(ParameterPageTest, EachButtonRunsItsOwnOperation) {
  ParameterSnapshot servo;
  servo.servoId = 1;
  servo.maxAngleLimit = 4095;
  // Answering the page's auto-read first gives the store the servo's values for the later
  // comparisons.
  answerAutoRead(servo);
  std::vector<async::Timer> answers;
  // Every later read is answered 1 ms after it is sent, with the same snapshot. Writes are never
  // answered, so they end in their failure toast.
  kit.bridge.onRequest = [&](const BridgeCall& call) {
    if (call.op != "readAllParameters") return;
    // The timers are kept in answers for as long as the test runs.
    answers.push_back(kit.loop.setTimeout(1ms, [this, id = call.id, servo] {
      kit.bridge.deliver(ServoEvent{id, ServoEventKind::Parameters{1, servo}});
    }));
  };
  std::vector<std::string> toasts;
  auto seen = kit.store->toastsNotifier.addListener([&] {
    const auto& shown = *kit.store->toastsNotifier.value();
    // Only the newest toast's message is recorded per notification.
    if (!shown.empty()) toasts.push_back(shown.back()->message);
  });
  const std::vector<std::pair<std::string, std::string>> cases{
      {"parameter-read-all", "All parameters read successfully"},
      {"parameter-write-all", "Failed to write all parameters: "},
      {"parameter-basicSettings-read", "General restored"},
      {"parameter-basicSettings-write", "Basic settings saved successfully"},  // nothing to change
      {"parameter-positionLoopParams-write", "Failed to write position PID: "},
      {"parameter-ledAlert-write", "Failed to write LED alert settings: "},
  };
  for (const auto& [button, told] : cases) {
    toasts.clear();
    tap(part(button));
    // Each button gets the full 20 s, so every operation has ended before the next tap.
    kit.advanceMs(20000);
    EXPECT_FALSE(kit.store->parameterBusy()) << button;
    ASSERT_FALSE(toasts.empty()) << button;
    EXPECT_TRUE(toasts.back().starts_with(told)) << button << ": " << toasts.back();
  }
}

TEST_F(ParameterPageTest, WriteWithNoServoSelectedWarns) {
  kit.select(std::nullopt);
  kit.settle();
  tap(part("parameter-positionLoopParams-write"));
  // The warning comes without any operation starting, so the store never turns busy.
  EXPECT_FALSE(kit.store->parameterBusy());
  ASSERT_EQ(kit.store->toastsNotifier.value()->size(), 1u);
  EXPECT_EQ(kit.store->toastsNotifier.value()->front()->message, "Please select a servo in Dashboard first");
}

TEST_F(ParameterPageTest, OnlyTheFieldWithTheCaretHasTheWholeAccentFrame) {
  detail::StepperField* first = stepper("positionP");
  detail::StepperField* second = stepper("positionI");
  // Both in view first: a scroll between the clicks would repaint everything.
  page()->scrollArea()->ensureWidgetVisible(second, 0, 80);
  page()->scrollArea()->ensureWidgetVisible(first, 0, 80);
  kit.settle();
  click(kit.root.get(), centreOf(first->edit()));
  kit.settle();
  ASSERT_TRUE(first->edit()->hasFocus());
  // The user scrolls a little: the whole page repaints, the focused field with its frame.
  QScrollBar* bar = page()->scrollArea()->verticalScrollBar();
  // The page needs room left to scroll down, or the small scroll below would do nothing.
  ASSERT_GT(bar->maximum(), bar->value());
  bar->setValue(bar->value() + 10);
  kit.settle();
  click(kit.root.get(), centreOf(second->edit()));
  kit.settle();
  ASSERT_TRUE(second->edit()->hasFocus());
  const OnScreen screen = onScreen(kit.root.get());
  // frameAccent counts accent-coloured pixels and other frame pixels around a field in the
  // captured screen.
  EXPECT_EQ(frameAccent(screen, first).accent, 0) << "accent pixels left on the field the caret left";
  EXPECT_EQ(frameAccent(screen, second).other, 0) << "frame pixels of the focused field that are not accent";
}

// Every label of the page that is cut shows its whole text as its tooltip; one that fits has none.
TEST_F(ParameterPageTest, ACutLabelIsItsOwnTooltipInBothLanguages) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    kit.setLocale(locale);
    kit.settle();
    int cut = 0;
    // Labels are gathered by their shared object name, recursively through the page.
    for (auto* label : page()->findChildren<widgets::ElidedLabel*>("parameter-label")) {
      const bool isCut = label->shownText() != label->text();
      cut += isCut;
      EXPECT_EQ(label->toolTip(), isCut ? label->text() : QString()) << locale << " " << label->text().toStdString();
    }
    // At least one label has to be cut in each language, or the tooltip rule would go unchecked.
    EXPECT_GT(cut, 0) << locale << ": no label is cut at this width, the case is not shown";
  }
}

// A bit option is one tap target whose content takes no pointer; its cut label still shows its whole text
// where the pointer rests on it.
TEST_F(ParameterPageTest, ACutBitOptionLabelShowsItsTooltipUnderThePointer) {
  widgets::ElidedLabel* cut = nullptr;
  for (const char* group : {"protectionControl", "ledAlert"}) {
    for (const char* option : {"voltage", "sensor", "temperature", "current", "angle", "overload"}) {
      auto* label = part<widgets::ElidedLabel>(std::string("parameter-") + group + "-" + option + "-label");
      ASSERT_TRUE(label) << group << " " << option;
      // The first cut label found across both groups' six options is kept.
      if (!cut && label->shownText() != label->text()) cut = label;
    }
  }
  ASSERT_TRUE(cut) << "no bit-option label is cut at this width, the case is not shown";
  page()->scrollArea()->ensureWidgetVisible(cut, 0, 40);
  kit.settle();
  // Where Qt sends the tooltip request: the widget the pointer is over, as far as mouse events go.
  QWidget* window = kit.root.get();
  const QPoint at = cut->mapTo(window, QPoint(cut->width() / 2, cut->height() / 2));
  // childAt skips widgets that take no pointer, so this is the tap target under the label rather
  // than the label itself.
  QWidget* under = window->childAt(at);
  ASSERT_TRUE(under);
  // The help event's position is local to that widget, and its global position is the window point
  // mapped to the screen.
  QHelpEvent help(QEvent::ToolTip, under->mapFrom(window, at), window->mapToGlobal(at));
  QApplication::sendEvent(under, &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), cut->text());
  QToolTip::hideText();
}

TEST_F(ParameterPageTest, ALocaleChangeRetranslatesTheSameWidgetsAndKeepsFocus) {
  // Activating the window lets setFocus give real keyboard focus, which hasFocus then reports.
  kit.root->activateWindow();
  QLineEdit* p = edit("positionP");
  widgets::AppCard* card = page()->card("basicSettings");
  ParameterView* shown = page();
  p->setFocus();
  kit.settle();
  ASSERT_TRUE(p->hasFocus());
  kit.store->setLocale("zh-CN");
  kit.settle();
  // A language change retranslates the existing page in place instead of building a new one.
  EXPECT_EQ(page(), shown);
  EXPECT_EQ(edit("positionP"), p);
  EXPECT_EQ(page()->card("basicSettings"), card);
  EXPECT_TRUE(p->hasFocus());
  EXPECT_EQ(page()->header()->title()->text(), "舵机ID: 1");
  EXPECT_EQ(part<widgets::AppButton>("parameter-basicSettings-write")->props().label, "写入");
  EXPECT_EQ(part<widgets::AppDropdown>("parameter-runningMode-list")->shownLabel(), "位置模式");
}

TEST_F(ParameterPageTest, CardsStandInRowsOfTheSameHeightAndTheScrollOffsetIsKept) {
  const QRect general = page()->card("basicSettings")->geometry();
  const QRect mode = page()->card("runningMode")->geometry();
  const QRect torque = page()->card("powerControl")->geometry();
  // The two cards of the same row share one top edge.
  EXPECT_EQ(general.top(), torque.top());
  EXPECT_EQ(general.height(), mode.height());
  EXPECT_GE(general.height(), 148);
  // QRect::right is left + width - 1, so this is a gap of exactly 20 px between neighbouring
  // cards.
  EXPECT_EQ(mode.left() - general.right() - 1, 20);
  EXPECT_GE(page()->card("ledAlert")->height(), 138);

  QScrollBar* bar = page()->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 100);
  // The offset is set and then checked after leaving for the dashboard and returning.
  bar->setValue(100);
  kit.store->setCurrentView("dashboard");
  kit.settle();
  kit.store->setCurrentView("parameter-config");
  kit.settle();
  EXPECT_EQ(page()->scrollArea()->verticalScrollBar()->value(), 100);
}

}  // namespace
}  // namespace corvantis::views

namespace corvantis::views {
namespace {

TEST_F(ParameterPageTest, ANarrowHeaderWrapsItsControlsAndGrowsToHoldThem) {
  // 760 px is narrow enough to wrap the header's controls onto a second line.
  kit.root->resize(760, 870);
  kit.settle();
  auto* readAll = part("parameter-read-all");
  auto* writeAll = part("parameter-write-all");
  auto* autoRead = part("parameter-auto-read");
  const auto inHeader = [&](QWidget* w) { return QRect(w->mapTo(page()->header(), QPoint(0, 0)), w->size()); };
  // Write-all wraps below auto-read.
  EXPECT_GT(inHeader(writeAll).top(), inHeader(autoRead).top());
  for (QWidget* w : {autoRead, readAll, writeAll}) {
    EXPECT_TRUE(page()->header()->rect().contains(inHeader(w))) << w->objectName().toStdString();
  }
  // The grown header still ends above the scrolled body.
  EXPECT_LE(page()->header()->geometry().bottom(), page()->scrollArea()->geometry().top());
}

}  // namespace
}  // namespace corvantis::views
