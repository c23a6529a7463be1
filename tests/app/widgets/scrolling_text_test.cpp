/*
 * Tests ScrollingText on a manual loop whose time moves only through advance. Text wider than the
 * widget waits 2 s, then scrolls at 40 px a second and wraps at cycleLength with no pause;
 * hovering holds the offset, leaving waits 2 s again, a new text returns to the start, and only a
 * width change restarts it.
 */
#include "app/widgets/scrolling_text.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>

namespace corvantis::widgets {
namespace {

using namespace std::chrono_literals;

struct ScrollingTextTest : ::testing::Test {
  async::ManualLoop loop;
  QWidget window;  // away from the pointer, which the offscreen platform keeps at the window's corner
  // Sixty characters, wider than the 100 px the scrolling tests give it.
  ScrollingText text{loop, QString(60, 'x'), &window};
  ScrollingTextTest() {
    window.resize(600, 100);
    text.move(100, 40);
  }

  void show(int width) {
    text.resize(width, text.height());
    window.show();
    QApplication::processEvents();
  }
  void advance(std::chrono::milliseconds ms) { loop.advance(ms); }
  // Synthetic enter and leave events, so the real pointer never moves.
  void hover(bool in) {
    if (in) {
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QApplication::sendEvent(&text, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(&text, &leave);
    }
  }
  // 40 px a second × 0.016 s = 0.64 px, the tolerance for one frame of lag.
  static constexpr double kFrameStep = 40 * 0.016;  // the most one frame of 16 ms lags behind
};

TEST_F(ScrollingTextTest, ATextThatFitsNeverScrolls) {
  text.setText("fits");
  show(400);
  EXPECT_FALSE(text.overflows());
  EXPECT_FALSE(text.waiting());
  advance(10s);
  EXPECT_EQ(text.offset(), 0);
}

TEST_F(ScrollingTextTest, OverflowWaitsTwoSecondsThenLoopsAtFortyPixelsASecondWithoutAPause) {
  show(100);
  ASSERT_TRUE(text.overflows());
  ASSERT_TRUE(text.waiting());
  const double L = text.cycleLength();
  // The cycle covers the text plus a gap, so it exceeds the 100 px width by more than 32.
  EXPECT_GT(L, 100 + 32);
  advance(1990ms);
  EXPECT_EQ(text.offset(), 0);
  EXPECT_FALSE(text.scrolling());
  advance(10ms + 1000ms);
  // 2000 ms of waiting, then 1000 ms at 40 px a second: offset 40.
  EXPECT_NEAR(text.offset(), 40, kFrameStep);
  // Past the end of the first cycle the offset has wrapped, and it keeps moving at once.
  const auto cycleMs = std::chrono::milliseconds(static_cast<int>(std::ceil(L / 40 * 1000)));
  advance(cycleMs - 1000ms + 500ms);
  EXPECT_TRUE(text.scrolling());
  EXPECT_NEAR(text.offset(), 20, 2 * kFrameStep);
  EXPECT_LT(text.offset(), L);
}

TEST_F(ScrollingTextTest, HoverStopsWhereItIsAndLeavingResumesFromThereAfterTheDelay) {
  show(100);
  advance(3000ms);
  const double at = text.offset();
  ASSERT_GT(at, 30);
  hover(true);
  advance(5s);
  EXPECT_EQ(text.offset(), at);
  EXPECT_FALSE(text.scrolling());
  hover(false);
  advance(1990ms);
  EXPECT_EQ(text.offset(), at);
  // Hover time does not count: after the 2 s wait, 500 ms more moves it 20 px from where it
  // stopped.
  advance(10ms + 500ms);
  EXPECT_NEAR(text.offset(), at + 20, kFrameStep);
}

TEST_F(ScrollingTextTest, ChangingTheTextReturnsToTheStartAndWaitsAgain) {
  show(100);
  advance(3000ms);
  ASSERT_GT(text.offset(), 0);
  text.setText(QString(80, 'y'));
  EXPECT_EQ(text.offset(), 0);
  EXPECT_EQ(text.toolTip(), QString(80, 'y'));
  advance(1990ms);
  EXPECT_EQ(text.offset(), 0);
  advance(10ms + 1000ms);
  EXPECT_NEAR(text.offset(), 40, kFrameStep);
}

TEST_F(ScrollingTextTest, AResizeWithinHalfAPixelDoesNotRestart) {
  show(100);
  advance(3000ms);
  const double at = text.offset();
  // Only the height changes, so scrolling carries on from its offset.
  text.resize(100, text.height() + 1);  // the width did not move
  QApplication::processEvents();
  EXPECT_GE(text.offset(), at);
  // A 10 px narrower width restarts at offset 0.
  text.resize(90, text.height());
  QApplication::processEvents();
  EXPECT_EQ(text.offset(), 0);
}

}  // namespace
}  // namespace corvantis::widgets
