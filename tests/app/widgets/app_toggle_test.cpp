#include "app/widgets/app_toggle.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"

namespace corvantis::widgets {
namespace {

using namespace corvantis::testing;

TEST(AppToggle, TapReportsTheNegationAndMovesOnlyWhenTheCallerRebuilds) {
  ManualAnimationDriver animations;
  QWidget window;
  window.resize(200, 100);
  std::vector<bool> reported;
  auto* toggle = new AppToggle({false, [&](bool v) { reported.push_back(v); }, std::nullopt, 50, 24}, &window);
  toggle->move(20, 20);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(toggle->size(), QSize(50, 24));

  click(&window, centreOf(toggle));
  animations.advanceBy(300);
  EXPECT_EQ(reported, std::vector<bool>{true});
  EXPECT_DOUBLE_EQ(toggle->position(), 0);  // the caller ignored it

  toggle->setProps({true, [&](bool v) { reported.push_back(v); }, QColor(0x29, 0xF2, 0x46), 50, 24});
  animations.advanceBy(75);
  EXPECT_GT(toggle->position(), 0);
  EXPECT_LT(toggle->position(), 1);
  animations.advanceBy(100);
  EXPECT_DOUBLE_EQ(toggle->position(), 1);
  // On: the active colour fills the track left of the knob.
  const QImage image = toggle->grab().toImage();
  EXPECT_EQ(image.pixelColor(6, 12).rgb(), QColor(0x29, 0xF2, 0x46).rgb());

  click(&window, centreOf(toggle));
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace corvantis::widgets
