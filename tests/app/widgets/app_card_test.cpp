/*
 * Tests AppCard: its layout with and without a title, and the hover level animation.
 */
#include "app/widgets/app_card.hpp"

#include <gtest/gtest.h>

#include <QLabel>

#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"

namespace corvantis::widgets {
namespace {

using namespace corvantis::testing;

// With an empty title, the body sits 20 px in from the card's top-left corner and no heading row
// is used.
TEST(AppCard, HeadingRowAndGapOnlyWithATitle) {
  QWidget window;
  window.resize(400, 300);
  auto* body = new QLabel("body");
  body->setFixedHeight(40);
  auto* card = new AppCard("", 0xF013, body, &window);
  card->setGeometry(10, 10, 300, 200);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(body->geometry().top(), 20);
  EXPECT_EQ(body->geometry().left(), 20);

  card->setTitle("Settings", 0xF013);
  QApplication::processEvents();
  const auto* heading = card->findChild<QWidget*>("app-card-heading");
  ASSERT_TRUE(heading && heading->isVisible());
  // Setting a title shows the heading and pushes the body down by the heading's height, which
  // includes the title row and the 20 px gap.
  EXPECT_EQ(body->geometry().top(), 20 + heading->height());
  EXPECT_GE(heading->height(), 20 + 17);  // title row plus the 20 px gap
}

// Hover level is partway at 100 ms and reaches 1 by 300 ms. Leaving the card brings it back to 0
// within 300 ms.
TEST(AppCard, HoverLightsTheCardAndLeavingDimsIt) {
  ManualAnimationDriver animations;
  QWidget window;
  window.resize(400, 300);
  auto* card = new AppCard("T", 0, new QLabel("x"), &window);
  card->setGeometry(50, 50, 200, 150);
  window.show();
  QApplication::processEvents();
  moveTo(&window, centreOf(card));
  animations.advanceBy(100);
  EXPECT_GT(card->hoverLevel(), 0);
  EXPECT_LT(card->hoverLevel(), 1);  // 200 ms animation
  animations.advanceBy(200);
  EXPECT_DOUBLE_EQ(card->hoverLevel(), 1);
  moveTo(&window, {5, 5});
  animations.advanceBy(300);
  EXPECT_DOUBLE_EQ(card->hoverLevel(), 0);
}

}  // namespace
}  // namespace corvantis::widgets
