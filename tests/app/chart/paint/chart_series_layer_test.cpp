// The live series layer on the recording canvas, driven by the chart state on the manual frame clock.
#include "app/chart/paint/chart_series_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/chart/paint/recording_canvas.hpp"
#include "platform/async/event_loop.hpp"
#include "tests/app/chart/fake_chart_store_view.hpp"

namespace corvantis::chart::paint {
namespace {

// One 60 Hz frame in microseconds, the step by which the manual clock is advanced.
constexpr std::int64_t kFrameMicros = 16'667;
const QSizeF kSize(1400, 870);  // plot 1330 × 832 at (22, 14)

// make must run before any paint. It builds the chart on a fresh manual clock, sets the view
// metrics and size, and only then wraps the chart in the painter. clock stays valid because the
// chart owns the clock.
struct LayerFixture : ::testing::Test {
  async::ManualLoop loop;
  FakeChartStoreView store;
  RealtimeChartDataSource source;
  ManualFrameClock* clock = nullptr;
  std::unique_ptr<RealtimeChartState> chart;
  std::unique_ptr<ChartSeriesPainter> painter;
  std::int64_t sampleIndex = 0;

  LayerFixture() { source.setSmoothing(false); }
  void make(double windowSecs = 10, QSizeF size = kSize) {
    auto c = std::make_unique<ManualFrameClock>();
    clock = c.get();
    chart = std::make_unique<RealtimeChartState>(source, store, windowSecs, std::move(c), RealtimeChartHooks{}, nullptr);
    chart->updateViewMetrics(1.0, 60);
    chart->updateChartSize(size.width(), size.height());
    painter = std::make_unique<ChartSeriesPainter>(*chart);
  }
  // Samples at 100 Hz up to t, times as the bus clock gives them (whole milliseconds).
  void samplesUpTo(double t) {
    // sampleIndex carries over between calls, so each call only appends newer samples. The 1e-9
    // slack lets the sample at t itself through when index × 0.01 lands just above t in floating
    // point.
    while (sampleIndex * 0.01 <= t + 1e-9) {
      RealtimeSamplePoint p;
      // Dividing the whole number index × 10 by 1000 gives the double nearest each whole
      // millisecond, unlike multiplying by 0.01.
      p.t = static_cast<double>(sampleIndex) * 10 / 1000;
      p.position = 2048 + 1000 * std::sin(p.t);
      source.add(p);
      ++sampleIndex;
    }
  }
  RecordingCanvas paint(QSizeF size = kSize, double ratio = 1.0) {
    RecordingCanvas canvas;
    painter->paint(canvas, size, ratio);
    return canvas;
  }
};

// Three samples at 1, 2 and 3 s, with a 10 s window over 1330 px, give 133 px per second.
TEST(ChartSeriesViewport, ClampsTheDisplayEndToTheData) {
  RealtimeChartDataSource source;
  for (double t : {1.0, 2.0, 3.0}) source.add(RealtimeSamplePoint{t, 0, 0, 0, 0, 0, 0});
  const auto samples = source.rawSamples();
  struct Case {
    double displayEnd, startT, endT;
  };
  // The display end is clamped into 0 … last sample: 9.0 becomes 3.0 and -1.0 becomes 0.0. The
  // start is always the end minus 10.
  for (const auto& c : {Case{2.5, -7.5, 2.5}, Case{9.0, -7.0, 3.0}, Case{-1.0, -10.0, 0.0}}) {
    EXPECT_EQ(buildRealtimeChartSeriesViewport(samples, c.displayEnd, 1330, 10),
              (RealtimeChartSeriesViewport{c.startT, c.endT, 133}))
        << c.displayEnd;
  }
  // A NaN display end is not clamped and comes back as NaN.
  EXPECT_TRUE(std::isnan(buildRealtimeChartSeriesViewport(samples, NAN, 1330, 10).endT));
}

TEST(ChartSeriesClips, RangeClipsAndRetainedCoverage) {
  const QRectF plot(22, 14, 1330, 832);
  // A range from 1 to 2 at 133 px per second maps to x = 22 + 133 = 155 … 22 + 266 = 288, at full
  // plot height. The range 9 to 11 is cut at the plot's right edge, 1352.
  EXPECT_EQ(chartLocalRangeClipRect(plot, 0, 133, 2, 1), QRectF(QPointF(155, 14), QPointF(288, 846)));
  EXPECT_EQ(chartLocalRangeClipRect(plot, 0, 133, 11, 9), QRectF(QPointF(1219, 14), QPointF(1352, 846)));
  // A range is empty when it has no length, when pixels per second is 0 or NaN, when the plot is
  // empty, or when it lies wholly right of the plot.
  for (const auto& empty : {chartLocalRangeClipRect(plot, 0, 133, 1, 1), chartLocalRangeClipRect(plot, 0, 0, 2, 1),
                            chartLocalRangeClipRect(plot, NAN, 133, 2, 1), chartLocalRangeClipRect(QRectF(), 0, 133, 2, 1),
                            chartLocalRangeClipRect(plot, 0, 133, 30, 20)}) {
    EXPECT_TRUE(empty.isEmpty());
  }
  RecordingCanvas canvas;
  // The clips are plot-local. The first shifts by (22, 14) and is cut to the plot height. The
  // second starts left of the plot and is cut to x = 22. The third lies wholly outside and
  // produces no op.
  const QRectF clips[] = {{59.5, 0, 200, 832}, {-10.5, -10, 60, 900}, {1959.5, 0, 10, 10}};
  clipRealtimeChartRetainedCoverage(canvas, clips, plot);
  EXPECT_EQ(canvas.all<op::ClipOutRect>(),
            (std::vector<op::ClipOutRect>{{QRectF(QPointF(81.5, 14), QPointF(281.5, 846))},
                                          {QRectF(QPointF(22, 14), QPointF(71.5, 846))}}));
  // The time is rounded down to a multiple of the quantum, and infinity passes through.
  EXPECT_EQ(quantizeTailRebuildTime(1.234, 0.05), std::floor(1.234 / 0.05) * 0.05);
  EXPECT_TRUE(std::isinf(quantizeTailRebuildTime(INFINITY, 0.05)));
}

// 70 and 38 are exactly the horizontal and vertical margins (1400 − 1330 and 870 − 832), so they
// leave a plot of zero width or height.
TEST_F(LayerFixture, DegenerateInputDrawsNothing) {
  make();
  source.add(RealtimeSamplePoint{1.0, 1, 1, 1, 1, 1, 1});
  clock->advance(kFrameMicros);
  EXPECT_TRUE(paint().ops().empty()) << "one point";
  samplesUpTo(3);
  for (int i = 0; i < 30; ++i) clock->advance(kFrameMicros);
  EXPECT_FALSE(paint().all<op::Stroke>().empty());
  EXPECT_TRUE(paint(QSizeF(70, 870)).ops().empty()) << "no plot width";
  EXPECT_TRUE(paint(QSizeF(1400, 38)).ops().empty()) << "no plot height";
  EXPECT_TRUE(paint(kSize, 0).ops().empty()) << "no pixel ratio";
  store.width = 0;
  // The chart only sees store changes through the notification, so each change is followed by
  // notify.
  store.notify();
  EXPECT_TRUE(paint().ops().empty()) << "zero line width";
  store.width = 1.5;
  store.flags = {false, false, false, false, false, false};
  store.notify();
  EXPECT_TRUE(paint().ops().empty()) << "no series";
}

// Each slice is drawn in its own coordinates. Its translation equals the unclamped left edge 22 +
// (sliceStart − start) × 133, and its clip is that edge clamped to the plot. The last clip is the
// tail, which ends at the display end instead of a slice boundary.
TEST_F(LayerFixture, SlicesAreDrawnInStartOrderWithExactClipsAndTranslations) {
  make();
  samplesUpTo(14.5);
  for (int i = 0; i < 20; ++i) clock->advance(kFrameMicros);
  const double end = chart->displayEndT();
  const double start = end - 10;
  ASSERT_GT(end, 14);
  const auto canvas = paint();
  // Every save on the canvas is matched by a restore.
  EXPECT_EQ(canvas.depth(), 0);
  const auto clips = canvas.all<op::ClipRect>();
  const auto moves = canvas.all<op::Translate>();
  ASSERT_EQ(clips.size(), moves.size());
  // Slices of 1 s from the one holding the window start, then the tail up to the display end.
  const auto firstSlice = std::floor(start);
  ASSERT_GE(clips.size(), 11u);
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const double sliceStart = firstSlice + static_cast<double>(k);
    const bool tail = k + 1 == clips.size();
    const double left = std::max(22.0, 22 + (sliceStart - start) * 133);
    EXPECT_DOUBLE_EQ(clips[k].rect.left(), left) << k;
    if (!tail) {
      EXPECT_DOUBLE_EQ(clips[k].rect.right(), std::min(1352.0, 22 + (sliceStart + 1 - start) * 133)) << k;
      EXPECT_DOUBLE_EQ(moves[k].dx, 22 - (start - sliceStart) * 133) << k;
    }
    EXPECT_EQ(clips[k].rect.top(), 14);
    EXPECT_EQ(clips[k].rect.bottom(), 846);
    EXPECT_EQ(moves[k].dy, 14);
    if (k > 0) {
      EXPECT_DOUBLE_EQ(clips[k].rect.left(), clips[k - 1].rect.right()) << "slices tile: " << k;
    }
  }
  EXPECT_NEAR(clips.back().rect.right(), 22 + (end - start) * 133, 1e-9);
  // Six series per slice, in the store's draw order, each in its colour.
  const auto strokes = canvas.all<op::Stroke>();
  // Each slice, the tail included, strokes all six series.
  EXPECT_EQ(strokes.size(), 6 * clips.size());
  EXPECT_EQ(strokes[0].paint.color, QColor::fromRgba(0xFFFFFFFF));  // position first
  EXPECT_EQ(strokes[0].paint.width, 1.5);
}

// 600 frames of about 16.7 ms scroll about ten seconds of data through the window.
TEST_F(LayerFixture, EachSliceIsBuiltOnceWhileTheWindowScrolls) {
  make();
  samplesUpTo(3);
  for (int frame = 0; frame < 600; ++frame) {
    samplesUpTo(3 + frame * 0.016667);
    clock->advance(kFrameMicros);
    paint();
  }
  // Ten seconds scrolled through a ten-second window of one-second slices.
  EXPECT_GE(painter->sliceBuilds(), 10);
  EXPECT_LE(painter->sliceBuilds(), 22);
  // The tail: once per 0.05 s of data and once per slice crossing.
  EXPECT_LE(painter->tailBuilds(), 10 / 0.05 + 22);
}

// The tail end is quantized to 0.05 s, so data up to 2.53 s still ends at 2.5. Data up to 2.56 s
// ends at 2.55, a new quantum, which forces exactly one rebuild.
TEST_F(LayerFixture, TheTailIsReusedWhileItsEndStaysWithinOneQuantum) {
  make();
  samplesUpTo(2.5);
  for (int i = 0; i < 30; ++i) clock->advance(kFrameMicros);
  paint();
  const auto builds = painter->tailBuilds();
  samplesUpTo(2.53);  // 2.5 … 2.53 rounds down to 2.5
  clock->advance(kFrameMicros);
  const auto strokes = paint().all<op::Stroke>();
  EXPECT_EQ(painter->tailBuilds(), builds);
  samplesUpTo(2.56);
  clock->advance(kFrameMicros);
  paint();
  EXPECT_EQ(painter->tailBuilds(), builds + 1);
  ASSERT_FALSE(strokes.empty());
}

// The callback gets the composite, the strip translation and the pixel ratio, and returns
// plot-local rectangles to keep clear.
TEST_F(LayerFixture, RetainedCoverageIsClippedOutBeforeAnySliceIsDrawn) {
  make();
  samplesUpTo(5);
  for (int i = 0; i < 10; ++i) clock->advance(kFrameMicros);
  std::vector<double> ratios;
  painter->setRetainedClips([&](const RealtimeChartSegmentComposite&, double translation, double ratio) {
    ratios.push_back(ratio);
    return std::vector<QRectF>{QRectF(translation, 0, 300, 832)};
  });
  // Without a composite the callback is not asked, so ratios stays empty until the composite is
  // set.
  EXPECT_TRUE(paint().all<op::ClipOutRect>().empty());  // no composite yet
  chart->setSegmentComposite(std::make_shared<RealtimeChartSegmentComposite>(
      std::vector<RealtimeChartStripFramePtr>{}, 133.0));
  chart->setStripTranslation(-10);
  const auto canvas = paint(kSize, 2.0);
  EXPECT_EQ(ratios, std::vector<double>{2.0});
  ASSERT_GE(canvas.ops().size(), 3u);
  // The clip from x = -10 is cut to the plot's left edge at 22 and ends at 22 − 10 + 300 = 312. It
  // sits at index 1, so only one op precedes it and no slice is drawn before it.
  EXPECT_EQ(canvas.ops()[1], CanvasOp(op::ClipOutRect{QRectF(QPointF(22, 14), QPointF(312, 846))}));
}

}  // namespace
}  // namespace corvantis::chart::paint
