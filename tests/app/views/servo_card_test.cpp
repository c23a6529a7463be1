/*
 * Tests the servo card view in two parts. The first part checks the free functions that turn a
 * status string into display text and a colour. The second part is a fixture that builds real
 * cards inside the shell's page and drives them with pointer clicks and a manual animation clock.
 * Each card is widened by ServoCard::kHoverRoom on every side so that its inner card is 308 px
 * wide, and taps finish their animations before anything is asserted. Selection, navigation,
 * tooltips, the fact list and button layout are all read back from the store and the card widgets.
 */
#include "app/views/servo_card.hpp"

#include <gtest/gtest.h>

#include "app/views/app_shell.hpp"
#include "app/widgets/app_button.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;

// Chinese status words come back unchanged in either locale, and English keywords map to fixed
// words, except "fault 3", which has no keyword and is kept as given. Text and colour look for
// keywords in different orders: "normal error" reads as "Error" but is coloured green. Chinese
// statuses other than the normal one are white, and unmatched English ones are red.
TEST(ServoStatus, TextMapsEnglishWordsOnlyAndColourTestsInItsOwnOrder) {
  struct Case {
    const char* status;
    const char* locale;
    QString text;
    QColor colour;
  };
  // Colours are compared through rgb(), so only the red, green and blue channels count.
  const QColor green(0x4C, 0xAF, 0x50), red(0xF4, 0x43, 0x36), white(Qt::white);
  for (const Case& c : std::vector<Case>{
           {"正常", "zh-CN", QString::fromUtf8("正常"), green},
           {"正常", "en-US", QString::fromUtf8("正常"), green},
           {"过载", "en-US", QString::fromUtf8("过载"), white},
           {"通信超时", "zh-CN", QString::fromUtf8("通信超时"), white},
           {"电压异常", "en-US", QString::fromUtf8("电压异常"), white},
           {"Normal", "zh-CN", QString::fromUtf8("正常"), green},
           {"normal error", "en-US", "Error", green},
           {"Read TIMEOUT", "en-US", "Timeout", red},
           {"overload", "en-US", "Overload", red},
           {"unknown", "en-US", "Unknown Error", red},
           {"Overcurrent", "en-US", "Overcurrent", red},
           {"fault 3", "en-US", "fault 3", red},
       }) {
    // Only the text depends on the locale's strings, because servoStatusColor takes the status
    // alone.
    const auto& strings = i18n::AppStrings::forLocale(c.locale);
    EXPECT_EQ(servoStatusText(c.status, strings), c.text) << c.status << " " << c.locale;
    EXPECT_EQ(servoStatusColor(c.status).rgb(), c.colour.rgb()) << c.status;
  }
}

struct ServoCardTest : ::testing::Test {
  ManualAnimationDriver animations;
  UiTestKit kit;
  std::vector<ServoCard*> cards;

  // The store must hold the servos before cards are built, since each card is made from a servo in
  // the store's order. x steps by 333, which is a 308 px card plus a 25 px gap.
  void make(std::vector<std::int64_t> ids) {
    kit.setServos(ids);
    int x = 10;
    for (const auto& servo : *kit.store->servos()) {
      auto* card = new ServoCard(*kit.store, servo, kit.root->shell()->page());
      const int room = ServoCard::kHoverRoom;  // a 308 px card
      // The outer rectangle starts one hover room up and left of (x, 10) and is two rooms wider.
      // Its height comes from heightForWidth of that outer width, so the inner card sits at
      // exactly (x, 10) and is 308 px wide.
      card->setGeometry(x - room, 10 - room, 308 + 2 * room, card->heightForWidth(308 + 2 * room));
      card->show();
      cards.push_back(card);
      x += 333;
    }
    kit.settle();
  }
  // The click is mapped into window coordinates so it passes through the real widget tree. The 300
  // ms advance lets press and release animations finish before settling.
  void tap(QWidget* w, QPoint local) {
    click(kit.root.get(), inWindow(w, local));
    animations.advanceBy(300);
    kit.settle();
  }
  std::vector<std::int64_t> selectedCards() const {
    std::vector<std::int64_t> out;
    for (auto* c : cards)
      if (c->selected()) out.push_back(c->servo().id);
    return out;
  }
};

// 36.5 becomes 37 and -2.5 becomes -3, so halves move away from zero rather than toward even
// numbers or toward positive infinity. The position is shown as given.
TEST_F(ServoCardTest, FactsRoundHalvesAwayFromZero) {
  kit.setLocale("en-US");
  make({3});
  auto servo = cards[0]->servo();
  servo.temperature = 36.5;
  servo.load = -2.5;
  servo.position = 2047;
  servo.version = "v3.10";
  servo.status = "正常";
  cards[0]->setServo(servo);
  EXPECT_EQ(cards[0]->facts(), (std::vector<std::pair<QString, QString>>{{"ID", "3"},
                                                                         {"Firmware", "v3.10"},
                                                                         {"Position", "2047"},
                                                                         {"Temp", QString::fromUtf8("37°C")},
                                                                         {"Load", "-3"},
                                                                         {"Status", QString::fromUtf8("正常")}}));
}

// The tooltip stays empty while every fact fits. A fact that is cut short shows up whole as
// "label: value".
TEST_F(ServoCardTest, ACutFactIsInTheTooltipWhole) {
  kit.setLocale("en-US");
  make({3});
  EXPECT_EQ(cards[0]->toolTip(), "");
  auto servo = cards[0]->servo();
  servo.version = "v3.10-release-candidate-build-20261217-with-a-long-suffix";
  cards[0]->setServo(servo);
  EXPECT_EQ(cards[0]->toolTip(), "Firmware: " + QString::fromStdString(servo.version));
  // Wide enough, the value fits again.
  cards[0]->resize(1200, cards[0]->heightForWidth(1200));
  // Settling lets the resize relayout the card before the tooltip is read again.
  kit.settle();
  EXPECT_EQ(cards[0]->toolTip(), "");
}

// (60, 30) lands on the header, away from both buttons, so the tap reaches the card and not a
// button.
TEST_F(ServoCardTest, TapsFollowTheStoreSelectionRule) {
  make({1, 2});
  kit.select(std::nullopt);
  const QPoint header(60, 30);  // away from the buttons
  tap(cards[1], header);
  EXPECT_EQ(selectedCards(), std::vector<std::int64_t>{2});
  tap(cards[0], header);
  EXPECT_EQ(selectedCards(), std::vector<std::int64_t>{1});
  // With two servos, tapping the card that is already selected clears the selection, and the view
  // stays on the dashboard throughout.
  tap(cards[0], header);  // two servos: the second tap clears
  EXPECT_EQ(selectedCards(), std::vector<std::int64_t>{});
  EXPECT_EQ(kit.store->currentView(), "dashboard");
}

// With a single servo, a second tap keeps it selected instead of clearing it.
TEST_F(ServoCardTest, TheOnlyServoStaysSelectedOnASecondTap) {
  make({5});
  kit.select(5);
  tap(cards[0], QPoint(60, 30));
  EXPECT_EQ(selectedCards(), std::vector<std::int64_t>{5});
}

// A button click moves the selection to its own card and switches the view. The empty toast list
// shows that no warning toast was raised.
TEST_F(ServoCardTest, ButtonsSelectAndOpenTheirPageWithoutTheWarning) {
  make({1, 2});
  kit.select(1);
  click(kit.root.get(), centreOf(cards[1]->debugButton()));
  kit.settle();
  EXPECT_EQ(kit.store->selectedServoId(), 2);
  EXPECT_EQ(kit.store->currentView(), "realtime-plot");
  EXPECT_TRUE(kit.store->toastsNotifier.value()->empty());
}

TEST_F(ServoCardTest, ConfigureButtonOpensTheParameterPage) {
  make({1, 2});
  kit.select(2);
  click(kit.root.get(), centreOf(cards[0]->configureButton()));
  kit.settle();
  EXPECT_EQ(kit.store->selectedServoId(), 1);
  EXPECT_EQ(kit.store->currentView(), "parameter-config");
}

// Inner width is 308 minus 20 px of padding on each side, which is 268. Each button is therefore
// round(268 × 0.35) = 94 px wide.
TEST_F(ServoCardTest, ButtonsAreCompactAndEachAThirdOfTheInnerWidthApart) {
  make({1});
  const int inner = 308 - 40;
  for (auto* b : {cards[0]->debugButton(), cards[0]->configureButton()}) {
    EXPECT_EQ(b->width(), std::lround(inner * 0.35));
    EXPECT_TRUE(b->props().compact);
    EXPECT_FALSE(b->props().disabled);
  }
  const int room = ServoCard::kHoverRoom;
  // The gap is the debug button's offset past the hover room and the 20 px padding. The configure
  // button must follow the debug button by that same gap, within 1 px.
  const int gap = cards[0]->debugButton()->x() - room - 20;
  EXPECT_NEAR(cards[0]->configureButton()->x() - cards[0]->debugButton()->geometry().right() - 1, gap, 1);
  // The bottom of the button row sits 20 px above the inner card's bottom edge.
  EXPECT_EQ(cards[0]->configureButton()->geometry().bottom() + 1, cards[0]->height() - room - 20);
}

}  // namespace
}  // namespace corvantis::views
