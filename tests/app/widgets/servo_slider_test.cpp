#include "app/widgets/servo_slider.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/on_screen.hpp"
#include "tests/support/pointer.hpp"

namespace corvantis::widgets {
namespace {

using namespace corvantis::testing;

struct SliderTest : ::testing::Test {
  ManualAnimationDriver animations;
  QWidget window;
  ServoSlider* slider = nullptr;
  std::vector<double> reported;

  ServoSliderProps props(double value, double min = 0, double max = 4095) {
    return {value, min, max, [this](double v) { reported.push_back(v); }, std::nullopt, 1, 1};
  }
  void make(ServoSliderProps p, int width = 218) {
    window.resize(400, 100);
    slider = new ServoSlider(std::move(p), &window);
    slider->setGeometry(50, 40, width, 18);
    window.show();
    QApplication::processEvents();
  }
  QPoint at(double x) const { return inWindow(slider, QPoint(static_cast<int>(x), 9)); }
};

TEST_F(SliderTest, PressReportsTheValueUnderThePointerOnceAndReleaseReportsNothing) {
  make(props(0, 0, 200));  // 200 px of travel: 1 per px
  moveTo(&window, at(109));
  press(&window, at(109));
  EXPECT_EQ(reported, std::vector<double>{100});
  EXPECT_TRUE(slider->dragging());
  QTest::mouseMove(window.windowHandle(), at(109));  // holding still
  QApplication::processEvents();
  release(&window, at(109));
  EXPECT_EQ(reported, std::vector<double>{100});
  EXPECT_FALSE(slider->dragging());
  EXPECT_DOUBLE_EQ(slider->shownValue(), 100);
}

TEST_F(SliderTest, DragReportsEveryChangeClampedToTheRangeUnrounded) {
  make(props(0, -1, 1));
  press(&window, at(9));
  QTest::mouseMove(window.windowHandle(), at(60));
  QTest::mouseMove(window.windowHandle(), at(300));  // past the end
  QApplication::processEvents();
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_DOUBLE_EQ(reported[0], -1);
  EXPECT_NEAR(reported[1], -1 + 2 * 51.0 / 200, 1e-12);
  EXPECT_DOUBLE_EQ(reported[2], 1);
  release(&window, at(300));
}

TEST_F(SliderTest, ANewValueRepaintsWhereTheThumbsShadowLay) {
  make(props(0));
  // Just below the thumb at the left end, outside the slider: its shadow falls there; far below, nothing.
  const QPoint shadowed = inWindow(slider, QPoint(9, 20)), clear(9, 95);
  const OnScreen before = onScreen(&window);
  ASSERT_NE(before.pixelColor(shadowed), before.pixelColor(clear));
  slider->setProps(props(4095));  // a typed target: the thumb jumps to the right end
  const OnScreen after = onScreen(&window);
  EXPECT_EQ(after.pixelColor(shadowed), after.pixelColor(clear));
  EXPECT_EQ(after.pixelColor(inWindow(slider, QPoint(static_cast<int>(slider->thumbCentreX()), 20))),
            before.pixelColor(shadowed));  // drawn again under the thumb
}

TEST_F(SliderTest, ANarrowSliderIgnoresThePointer) {
  make(props(5, 0, 10), 18);
  click(&window, at(9));
  EXPECT_TRUE(reported.empty());
}

TEST_F(SliderTest, EqualMinAndMaxDrawTheThumbLeftAndReportMin) {
  make(props(7, 7, 7));
  EXPECT_DOUBLE_EQ(slider->thumbCentreX(), 9);
  press(&window, at(150));
  QTest::mouseMove(window.windowHandle(), at(20));
  release(&window, at(20));
  EXPECT_EQ(reported, std::vector<double>{7});  // the same value again reports nothing more
}

TEST_F(SliderTest, BadCallerValuesStayInsideTheTrack) {
  make(props(NAN, 0, 100));
  EXPECT_DOUBLE_EQ(slider->shownValue(), 0);
  slider->setProps(props(1e9, 0, 100));
  EXPECT_DOUBLE_EQ(slider->thumbCentreX(), 218 - 9);
  slider->setProps(props(50, 100, 0));  // min above max: no crash, thumb within the track
  EXPECT_GE(slider->thumbCentreX(), 9);
  EXPECT_LE(slider->thumbCentreX(), 218 - 9);
}

TEST_F(SliderTest, AfterReleaseTheCallersValueDecidesWhatShows) {
  make(props(10, 0, 200));
  press(&window, at(9 + 55.6));
  release(&window, at(9 + 55.6));
  ASSERT_EQ(reported.size(), 1u);
  const double fractional = reported[0];

  // Ignored by the caller: the slider keeps its own value.
  slider->setProps(props(10, 0, 200));
  EXPECT_DOUBLE_EQ(slider->shownValue(), fractional);
  // Stored rounded (a change from the previous value): the rounded value shows.
  slider->setProps(props(std::round(fractional), 0, 200));
  EXPECT_FALSE(slider->localValue());
  EXPECT_DOUBLE_EQ(slider->shownValue(), std::round(fractional));

  press(&window, at(100));
  release(&window, at(100));
  slider->setProps(props(std::round(fractional), 0, 300));  // the range changed
  EXPECT_FALSE(slider->localValue());
}

TEST_F(SliderTest, GlowFollowsHoverAndDrag) {
  make(props(0));
  moveTo(&window, at(100));
  EXPECT_TRUE(slider->hovered());
  animations.advanceBy(300);
  EXPECT_DOUBLE_EQ(slider->thumbGlow(), 0.65);
  EXPECT_DOUBLE_EQ(slider->trackGlow(), 0.72);
  press(&window, at(100));
  animations.advanceBy(300);
  EXPECT_DOUBLE_EQ(slider->thumbGlow(), 1);
  // The glow falls outside the 18 px slider: its parent paints it there.
  QPalette dark;
  dark.setColor(QPalette::Window, Qt::black);
  window.setPalette(dark);
  window.setAutoFillBackground(true);
  const QImage image = window.grab().toImage();
  const QPoint thumb = at(slider->thumbCentreX());
  EXPECT_GT(qGray(image.pixel(thumb.x(), slider->y() - 3)), 20);
  EXPECT_EQ(qGray(image.pixel(thumb.x(), slider->y() - 40)), 0);
  release(&window, at(100));
  moveTo(&window, {5, 5});
  animations.advanceBy(300);
  EXPECT_DOUBLE_EQ(slider->trackGlow(), 0);
  EXPECT_FALSE(slider->dragging());
}

}  // namespace
}  // namespace corvantis::widgets
