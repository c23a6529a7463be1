/*
 * Tests AppButton with a fixture that owns a 300×120 window and places a button there at its size
 * hint. The button's action counts taps. settle advances animations by 500 ms and processes
 * events, so scale and glow reach their end values before they are read. The tests cover hover
 * glow, press scale, firing on release, cancelling outside, the disabled state, disabling
 * mid-press, style colours, and a compact label shrunk to fit a narrow width.
 */
#include "app/widgets/app_button.hpp"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <memory>

#include "app/theme/theme.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"

namespace corvantis::widgets {
namespace {

using namespace corvantis::testing;

struct ButtonFixture : ::testing::Test {
  ManualAnimationDriver animations;
  QWidget window;
  AppButton* button = nullptr;
  int taps = 0;

  // make must run before any pointer call, since it creates the button and shows the window.
  void make(bool disabled, AppButtonStyle style = AppButtonStyle::primary) {
    window.resize(300, 120);
    button = new AppButton({0xF1E6, "Connect", [this] { ++taps; }, style, false, false, disabled, true}, &window);
    button->setObjectName("button");
    button->move(60, 40);
    button->resize(button->sizeHint());
    window.show();
    QApplication::processEvents();
  }
  void settle() {
    animations.advanceBy(500);
    QApplication::processEvents();
  }
};

// Hovering gives full glow. Pressing scales the button to 0.95 and drops the glow. The action runs
// once, on release, and the scale then returns to 1.
TEST_F(ButtonFixture, CompletedTapRunsTheActionOnceWithGlowOnHoverAndScaleOnPress) {
  make(false);
  moveTo(&window, centreOf(button));
  settle();
  EXPECT_TRUE(button->hovered());
  EXPECT_DOUBLE_EQ(button->glow(), 1);
  press(&window, centreOf(button));
  settle();
  EXPECT_DOUBLE_EQ(button->scale(), 0.95);
  EXPECT_DOUBLE_EQ(button->glow(), 0);  // no glow while pressed
  EXPECT_EQ(taps, 0);                   // the action runs on release
  release(&window, centreOf(button));
  settle();
  EXPECT_EQ(taps, 1);
  EXPECT_DOUBLE_EQ(button->scale(), 1);
}

// Moving off the button before releasing cancels the tap, so no action runs and press and scale
// are reset.
TEST_F(ButtonFixture, PressThenReleaseOutsideCancelsAndRestoresTheScale) {
  make(false);
  moveTo(&window, centreOf(button));
  press(&window, centreOf(button));
  moveTo(&window, {5, 5});
  release(&window, {5, 5});
  settle();
  EXPECT_EQ(taps, 0);
  EXPECT_FALSE(button->pressed());
  EXPECT_DOUBLE_EQ(button->scale(), 1);
}

// A disabled button never turns hovered or pressed, and its scale and glow stay at rest.
TEST_F(ButtonFixture, DisabledIgnoresHoverPressAndTapButKeepsItsBackground) {
  make(true);
  moveTo(&window, centreOf(button));
  press(&window, centreOf(button));
  settle();
  EXPECT_FALSE(button->hovered());
  EXPECT_FALSE(button->pressed());
  EXPECT_DOUBLE_EQ(button->scale(), 1);
  EXPECT_DOUBLE_EQ(button->glow(), 0);
  release(&window, centreOf(button));
  EXPECT_EQ(taps, 0);
  // Background at full strength: only the content is half transparent.
  const QImage image = button->grab().toImage();
  // At x = 3, mid-height, the fill is the accent colour within 12 per channel, at alpha 255. Only
  // the content is drawn half transparent.
  const QColor corner = image.pixelColor(3, image.height() / 2);
  EXPECT_NEAR(corner.red(), theme::kAccent.red(), 12);
  EXPECT_NEAR(corner.green(), theme::kAccent.green(), 12);
  EXPECT_EQ(corner.alpha(), 255);
}

// Disabling during a press stops the release from firing and drops hover, and the scale returns to
// 1.
TEST_F(ButtonFixture, DisablingUnderThePointerDropsHoverAndPress) {
  make(false);
  moveTo(&window, centreOf(button));
  press(&window, centreOf(button));
  auto props = button->props();
  props.disabled = true;
  button->setProps(props);
  release(&window, centreOf(button));
  settle();
  EXPECT_EQ(taps, 0);
  EXPECT_FALSE(button->hovered());
  EXPECT_DOUBLE_EQ(button->scale(), 1);
}

// Danger gives red, success green and warning orange. An out-of-range value such as 9 gives the
// same fill as warning.
TEST(AppButtonStyle, SolidFillFollowsThePositionInTheEnumeration) {
  EXPECT_EQ(solidColor(AppButtonStyle::danger), QColor(0xF4, 0x43, 0x36));
  EXPECT_EQ(solidColor(AppButtonStyle::success), QColor(0x4C, 0xAF, 0x50));
  EXPECT_EQ(solidColor(AppButtonStyle::warning), QColor(0xFA, 0x8F, 0x01));
  EXPECT_EQ(solidColor(static_cast<AppButtonStyle>(9)), QColor(0xFA, 0x8F, 0x01));
}

// The size hint is wider than the 90 px slot, so the label has to shrink to fit.
TEST_F(ButtonFixture, LongCompactLabelInANarrowSlotIsScaledNotClipped) {
  window.resize(300, 120);
  button = new AppButton({0xF188, "A rather long label for a compact button", {}, AppButtonStyle::secondary, true,
                          false, false, true},
                         &window);
  button->move(10, 10);
  button->resize(90, button->sizeHint().height());
  window.show();
  QApplication::processEvents();
  ASSERT_GT(button->sizeHint().width(), 90);
  // Light text pixels reach close to both inner edges (inset 12), none lands in the insets (rows clear
  // of the rounded corners, where the window shows through).
  const QImage image = button->grab().toImage();
  auto whiteIn = [&](int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      for (int y = 5; y < image.height() - 5; ++y)
        if (image.pixelColor(x, y).lightness() > 150) return true;
    return false;
  };
  // Columns 2–10 at each side must hold no text, while columns 12–21 at each side must hold some,
  // so the label is scaled to just within the 12 px inset.
  EXPECT_FALSE(whiteIn(2, 11));
  EXPECT_FALSE(whiteIn(image.width() - 11, image.width() - 2));
  EXPECT_TRUE(whiteIn(12, 22));
  EXPECT_TRUE(whiteIn(image.width() - 22, image.width() - 12));
}

}  // namespace
}  // namespace corvantis::widgets
