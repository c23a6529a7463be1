/*
 * Tests the toast overlay. The fixture reads the cards from the root window's toast layer and
 * lists their messages in stack order. Toasts are raised through the store's success, warning,
 * error and info calls. kit.advanceMs moves the expiry timers, while the ManualAnimationDriver
 * moves the entry animation. The tests cover stacking and width, expiry order, which cards
 * animate, duplicate collapse, and clicks that pass through a card to the page.
 */
#include "app/views/toast_overlay.hpp"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/views/app_shell.hpp"
#include "app/widgets/app_button.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using state::ToastLevel;

struct ToastTest : ::testing::Test {
  ManualAnimationDriver animations;
  UiTestKit kit;
  std::vector<ToastCard*> cards() const { return kit.root->toasts()->cards(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto* c : cards()) out.push_back(c->toast()->message);
    return out;
  }
};

// Cards stack from y = 12 with 8 px between them, oldest first. Each is at most 720 px wide and
// centred in a 1400 px window: center().x() rounds down, so twice it plus one must be within 1 of
// 1400.
TEST_F(ToastTest, ThreeToastsStackOldestFirstCentredAndLeaveInTheOrderTheyCame) {
  kit.store->success("connected");
  kit.advanceMs(100);
  kit.store->warning("careful");
  kit.advanceMs(100);
  kit.store->error(std::string(300, 'x') + " a long message that wraps onto more lines");
  kit.settle();
  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[0], "connected");
  EXPECT_EQ(messages()[1], "careful");
  int y = 12;
  for (auto* card : cards()) {
    const QRect g = card->geometry();
    EXPECT_EQ(g.top(), y);
    EXPECT_LE(g.width(), 720);
    EXPECT_LE(std::abs(g.center().x() * 2 + 1 - 1400), 1) << g.x() << " " << g.width();
    y = g.bottom() + 1 + 8;
  }
  EXPECT_EQ(cards()[2]->width(), 720);  // the long one wraps inside the widest card
  EXPECT_GT(cards()[2]->height(), cards()[0]->height() + 20);
  EXPECT_LT(cards()[0]->width(), 300);  // a short text makes a narrow card

  // The advances place each expiry check 1700 ms after the toast it removes: 200 + 1500 for the
  // first, 1800 − 100 for the second and 1900 − 200 for the third.
  kit.advanceMs(1500);  // 1700 ms after the first
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0], "careful");
  // The remaining card takes the top slot at once, with no animated slide.
  EXPECT_EQ(cards()[0]->geometry().top(), 12);  // the rest moved up at once
  kit.advanceMs(100);
  EXPECT_EQ(messages().size(), 1u);
  kit.advanceMs(100);
  EXPECT_TRUE(cards().empty());
}

// On a 700 px window, a long message gives a card 668 px wide at x = 16, which is 32 px narrower
// than the window and centred.
TEST_F(ToastTest, OnANarrowWindowTheCardIs32PxNarrowerThanTheWindow) {
  kit.root->resize(700, 600);
  kit.store->info(std::string(400, 'y'));
  kit.settle();
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(cards()[0]->geometry(), QRect(16, 12, 668, cards()[0]->height()));
}

// A new card's entry value starts at 0.85 and reaches 1 within 190 ms of animation time.
TEST_F(ToastTest, OnlyNewToastsAnimateAndCardsThatMoveUpDoNotReplay) {
  kit.store->info("first");
  kit.settle();
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_DOUBLE_EQ(cards()[0]->entry(), 0.85);
  animations.advanceBy(90);
  EXPECT_GT(cards()[0]->entry(), 0.85);
  EXPECT_LT(cards()[0]->entry(), 1);
  animations.advanceBy(100);
  EXPECT_DOUBLE_EQ(cards()[0]->entry(), 1);
  ToastCard* first = cards()[0];

  kit.advanceMs(1000);
  kit.store->info("second");
  kit.settle();
  ASSERT_EQ(cards().size(), 2u);
  // The older card is the same object and stays at 1, so only the new card animates.
  EXPECT_EQ(cards()[0], first);
  EXPECT_DOUBLE_EQ(cards()[0]->entry(), 1);
  EXPECT_DOUBLE_EQ(cards()[1]->entry(), 0.85);
  animations.advanceBy(200);
  ToastCard* second = cards()[1];

  // 1000 + 700 ms after the first toast it expires. The second card moves up but keeps an entry
  // value of 1 and does not restart.
  kit.advanceMs(700);  // the first expires; the second moves up into its place
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(cards()[0], second);
  EXPECT_DOUBLE_EQ(cards()[0]->entry(), 1);
  EXPECT_FALSE(cards()[0]->toast()->message != "second");
}

// A repeat with the same level and text gives no second card. The same text at another level does
// give its own card.
TEST_F(ToastTest, SameLevelAndTextTwiceGiveOneCard) {
  kit.store->warning("same");
  kit.store->warning("same");
  kit.store->error("same");
  kit.settle();
  EXPECT_EQ(messages(), (std::vector<std::string>{"same", "same"}));
}

// The card must be transparent to the pointer: childAt at the card's centre finds the button, and
// a click there runs the button's action.
TEST_F(ToastTest, AClickThroughTheToastLayerReachesThePage) {
  int taps = 0;
  auto* button = new widgets::AppButton(
      {0xF00C, "under the toast", [&] { ++taps; }, widgets::AppButtonStyle::primary, false, false, false, true},
      kit.root->shell()->page());
  // Centred under where the card will be.
  button->setGeometry(700 - 170 - 20 - 100, 0, 200, 40);
  button->show();
  kit.store->info("a toast over the button");
  kit.settle();
  ASSERT_EQ(cards().size(), 1u);
  const QPoint onCard = cards()[0]->geometry().center();
  ASSERT_EQ(kit.root->childAt(onCard), button) << "the toast must not take the pointer";
  click(kit.root.get(), onCard);
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace corvantis::views
