/*
 * Tests AppToggle with pointer events and manually advanced animations: a tap only reports the
 * negated value, the knob's position animates only after setProps carries a new value, and the
 * knob gets a dark ring when the active colour is too light to show it against.
 */
#include "app/widgets/app_toggle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"

namespace corvantis::widgets {
namespace {

using namespace corvantis::testing;

// The toggle is 50 × 24; the click is reported at once, before any animation runs.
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

  // The new value starts the knob's slide: part way at 75 ms, finished by 175 ms.
  toggle->setProps({true, [&](bool v) { reported.push_back(v); }, QColor(0x29, 0xF2, 0x46), 50, 24});
  animations.advanceBy(75);
  EXPECT_GT(toggle->position(), 0);
  EXPECT_LT(toggle->position(), 1);
  animations.advanceBy(100);
  EXPECT_DOUBLE_EQ(toggle->position(), 1);
  // On: the active colour fills the track left of the knob.
  const QImage image = toggle->grab().toImage();
  // Pixel (6, 12) lies on the track left of the knob, which is filled with the active colour when
  // on.
  EXPECT_EQ(image.pixelColor(6, 12).rgb(), QColor(0x29, 0xF2, 0x46).rgb());

  click(&window, centreOf(toggle));
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

// The darkest pixel across the knob's left edge, on: a white knob on a white track needs a ring to show.
TEST(AppToggle, AKnobOnALightTrackHasADarkRingAndOnADarkerTrackNone) {
  struct Case {
    QColor active;
    bool ringed;
  } cases[] = {{Qt::white, true}, {QColor(0xF5, 0xF7, 0xFB), true}, {QColor(0x29, 0xF2, 0x46), false},
               {QColor(0xFF, 0xF1, 0x3A), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active.name().toStdString());
    AppToggle toggle({true, nullptr, c.active, 40, 22});
    const QImage image = toggle.grab().toImage();
    int darkest = 255;
    // Row 11 is the middle of the 22 px toggle; x 14 to 23 crosses the knob's left edge. Light
    // tracks need a pixel darker than lightness 140 there; darker tracks must show nothing more
    // than 2 below the track's own lightness.
    for (int x = 14; x < 24; ++x) darkest = std::min(darkest, image.pixelColor(x, 11).lightness());
    if (c.ringed) {
      EXPECT_LT(darkest, 140);
    } else {
      EXPECT_GE(darkest, std::min(c.active.lightness(), 255) - 2);
    }
  }
}

}  // namespace
}  // namespace corvantis::widgets
