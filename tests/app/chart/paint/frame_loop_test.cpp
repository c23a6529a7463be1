// The frame clock, frame timings feeding the governor, the error reporter and the canvas's save stack.
#include <gtest/gtest.h>

#include <QPainter>
#include <stdexcept>

#include "app/chart/chart_error_reporter.hpp"
#include "app/chart/paint/frame_clock.hpp"
#include "app/chart/paint/frame_timings.hpp"
#include "app/chart/paint/qpainter_canvas.hpp"
#include "app/chart/paint/recording_canvas.hpp"
#include "app/chart/paint/view_metrics.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::chart::paint {
namespace {

TEST(FrameClock, IntervalFollowsTheRefreshRate) {
  struct Case {
    double hz;
    int millis;
  };
  const Case cases[] = {{60, 17}, {144, 7}, {30, 33}, {0, 17}, {-1, 17}, {NAN, 17}, {1e9, 1}, {0.5, 1000}};
  for (const auto& c : cases) EXPECT_EQ(frameIntervalMillis(c.hz), c.millis) << c.hz;
  QtFrameClock clock({}, 144);
  EXPECT_EQ(clock.intervalMillis(), 7);
  clock.setRefreshRate(0);
  EXPECT_EQ(clock.intervalMillis(), 17);
  EXPECT_FALSE(clock.running());
  clock.start([](std::int64_t) {});
  EXPECT_TRUE(clock.running());
  clock.stop();
  EXPECT_FALSE(clock.running());
}

TEST(FrameClock, ManualClockTicksWithElapsedTimeAndReportsFailures) {
  std::vector<std::string> reported;
  ManualFrameClock clock([&](std::exception_ptr, const std::string& text) { reported.push_back(text); });
  std::vector<std::int64_t> ticks;
  // Before start() nothing is ticked. That elapsed time is not counted.
  clock.advance(100);  // not started: no tick
  clock.start([&](std::int64_t t) {
    ticks.push_back(t);
    // Throwing on the second tick must not stop the clock: the third tick still arrives and the
    // failure goes to the reporter.
    if (ticks.size() == 2) throw StateError("tick failed");
  });
  clock.advance(16'667);
  clock.advance(16'667);
  clock.advance(16'666);
  clock.stop();
  clock.advance(16'667);
  // Each tick carries the elapsed time since start: 16,667, then 33,334, then 50,000 after a
  // 16,666 step. The advance after stop() ticks nothing.
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{16'667, 33'334, 50'000}));
  EXPECT_EQ(reported, (std::vector<std::string>{"Bad state: tick failed"}));
}

TEST(FrameTimings, BuildIsTheTickRasterTheFirstPaintAfterIt) {
  std::int64_t now = 0;
  FrameTimingsRecorder rec([&] { return now; });
  // A raster with no tick before it has no build to pair with, so take() returns nothing.
  rec.rasterStarted();  // an expose before any tick
  now = 5;
  rec.rasterFinished();
  EXPECT_TRUE(rec.take().empty());

  now = 100, rec.buildStarted();
  now = 400, rec.buildFinished();
  now = 1000, rec.rasterStarted();
  now = 21000, rec.rasterFinished();
  now = 22000, rec.rasterStarted();  // a second paint after the same tick
  now = 23000, rec.rasterFinished();
  now = 30000, rec.buildStarted();
  now = 30100, rec.buildFinished();  // a tick that painted nothing
  const auto timings = rec.take();
  // One timing of {build start, build end, raster start, raster end}. The second paint after the
  // same tick and the tick that painted nothing add none.
  EXPECT_EQ(timings, (std::vector<ChartFrameTiming>{{100, 400, 1000, 21000}}));
  // take() empties the recorder.
  EXPECT_TRUE(rec.take().empty());

  // Three such frames over budget put the governor into degraded operation.
  ChartLoadGovernor governor;
  for (int i = 0; i < 3; ++i) {
    now += 1000, rec.buildStarted();
    now += 500, rec.buildFinished();
    now += 100, rec.rasterStarted();
    // Each frame takes 500 µs to build and 17,000 µs to raster.
    now += 17'000, rec.rasterFinished();
  }
  governor.observeFrameTimings(rec.take());
  EXPECT_TRUE(governor.degraded());
}

TEST(ViewMetrics, InjectedOrFromTheWindow) {
  // Without a window the metrics fall back to ratio 1 and refresh rate 0.
  EXPECT_EQ(viewMetricsOf(nullptr), (ViewMetrics{1.0, 0}));
  EXPECT_EQ(fixedViewMetrics({2.0, 144})(), (ViewMetrics{2.0, 144}));
}

TEST(ChartErrorReporter, FailuresAreReportedNotThrown) {
  std::vector<std::string> texts;
  const ChartErrorReporter reporter = [&](std::exception_ptr p, const std::string& text) {
    EXPECT_TRUE(p);
    texts.push_back(text);
  };
  runReportingFailures(reporter, [] { throw FormatException("bad"); });
  runReportingFailures(reporter, [] { throw 42; });
  runReportingFailures(reporter, [] {});
  // A null reporter and a reporter that itself throws must not let anything escape. Of all five
  // calls, only the first two reach texts.
  runReportingFailures({}, [] { throw std::runtime_error("nobody listens"); });
  runReportingFailures([](std::exception_ptr, const std::string&) { throw 1; }, [] { throw 2; });
  ASSERT_EQ(texts.size(), 2u);
  // The exception's type name prefixes its message.
  EXPECT_EQ(texts[0], "FormatException: bad");
}

TEST(ChartCanvas, SaveGuardRestoresWhenAPaintFails) {
  RecordingCanvas canvas;
  EXPECT_THROW(
      {
        CanvasSaveGuard guard(canvas);
        canvas.translate(1, 2);
        throw std::runtime_error("paint failed");
      },
      std::runtime_error);
  // The guard's restore runs during unwinding, so depth returns to 0 and a Restore is the last op.
  EXPECT_EQ(canvas.depth(), 0);
  EXPECT_EQ(canvas.ops().back(), CanvasOp(op::Restore{}));

  // A failed paint on the QPainter canvas: reported, and the painter's state is as before.
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter painter(&image);
  std::string reported;
  {
    QPainterCanvas c(painter, QSizeF(20, 20), 1, StrokeMode::rasterizer);
    runReportingFailures([&](std::exception_ptr, const std::string& t) { reported = t; },
                         [&] {
                           c.save();
                           c.translate(5, 5);
                           c.clipRect(QRectF(0, 0, 3, 3));
                           c.save();
                           // In rasterizer mode this stroke is held in the rasterizer's layer
                           // until the canvas flushes it.
                           c.strokePolyline(std::vector<QPointF>{{0, 1}, {10, 1}}, {Qt::white, 2, false});
                           throw StateError("half way");
                         });
    // unwind pops both saves left open by the failed paint, restoring the painter's transform and
    // clip.
    c.unwind();
    EXPECT_EQ(c.saveDepth(), 0);
  }
  EXPECT_EQ(reported, "Bad state: half way");
  EXPECT_EQ(painter.worldTransform(), QTransform());
  EXPECT_FALSE(painter.hasClipping());
  painter.end();
  // What was stroked before the failure is blitted, inside the clip only.
  EXPECT_EQ(image.pixel(6, 5), 0xFFFFFFFFu);
  EXPECT_EQ(image.pixel(9, 5), 0xFF000000u);
}

}  // namespace
}  // namespace corvantis::chart::paint
