// The chart's state on the manual frame clock: what each tick takes in, where the window's right edge
// goes, when the live layer is asked to repaint, and how store, size, ratio and window changes land.
#include "app/chart/realtime_chart_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/async/event_loop.hpp"
#include "tests/app/chart/fake_chart_store_view.hpp"

namespace corvantis::chart {
namespace {

using namespace std::chrono_literals;
using Phase = RealtimeChartPlaybackPhase;

// One frame at the 60 Hz refresh rate that make() sets, in microseconds: 1,000,000 / 60 is
// 16,666.7, rounded to 16,667.
constexpr std::int64_t kFrameMicros = 16'667;

// Builds a sample with only its time and position set, so a sample's position can be checked
// against its time.
RealtimeSamplePoint point(double t, double position = 0) {
  RealtimeSamplePoint p;
  p.t = t;
  p.position = position;
  return p;
}

// Each test builds its own chart with make(). The chart owns the frame clock, so `clock` is a
// borrowed pointer that is valid only while `chart` lives. `loop` drives the timers, such as the
// window-change delay, and is advanced by hand. `errors` collects the texts passed to the error
// hook, and `repaintHooks` counts calls to the repaintSeries hook.
struct ChartFixture : ::testing::Test {
  async::ManualLoop loop;
  FakeChartStoreView store;
  RealtimeChartDataSource source;
  ManualFrameClock* clock = nullptr;
  std::unique_ptr<RealtimeChartState> chart;
  std::vector<std::string> errors;
  int repaintHooks = 0;

  ChartFixture() { source.setSmoothing(false); }

  // Takes the raw clock pointer before ownership moves into the chart. The view metrics are set
  // before the size, so the chart gets its first pixel ratio and its 60 Hz rate before the first
  // layout.
  void make(double windowSecs = 10, double width = 1400, double height = 870) {
    auto c = std::make_unique<ManualFrameClock>();
    clock = c.get();
    RealtimeChartHooks hooks;
    hooks.repaintSeries = [this] { ++repaintHooks; };
    chart = std::make_unique<RealtimeChartState>(
        source, store, windowSecs, std::move(c), std::move(hooks),
        [this](std::exception_ptr, const std::string& text) { errors.push_back(text); });
    chart->updateViewMetrics(1.0, 60);
    chart->updateChartSize(width, height);
  }
  // Each advance moves the manual clock one frame, so n frames add n × 16,667 µs of frame time.
  void frames(int n) {
    for (int i = 0; i < n; ++i) clock->advance(kFrameMicros);
  }
  // Samples every `period` from `from` up to (not including) `to`.
  void samples(double from, double to, double period = 0.01) {
    // The 1e-9 slack stops summed floating-point steps from adding a sample at `to` itself. For
    // example, samples(0, 2) adds t = 0, 0.01, … 1.99, which is 200 samples whose newest time is
    // 1.99.
    for (double t = from; t < to - 1e-9; t += period) source.add(point(t, t));
  }
};

// Without samples there is nothing to move, so the tick that make() causes is the only one that
// repaints or calls the hook.
TEST_F(ChartFixture, WithoutDataOnlyTheFirstTickRepaints) {
  make();
  EXPECT_EQ(chart->frameRepaintCount(), 1);  // the tick at elapsed 0
  frames(100);
  EXPECT_EQ(chart->frameRepaintCount(), 1);
  EXPECT_EQ(repaintHooks, 1);
  EXPECT_EQ(chart->displayEndT(), 0);
  EXPECT_TRUE(chart->samples().empty());
  EXPECT_FALSE(chart->frameSnapshot());
}

// The display end trails the newest sample by the 0.25 s delay. The live layer repaints once per
// frame while that end moves, and stops repainting once the end has caught up and no new data
// arrives.
TEST_F(ChartFixture, PlaysBehindTheNewestSampleAndRepaintsOnlyWhenSomethingMoved) {
  make();
  samples(0, 2);
  frames(1);
  EXPECT_EQ(chart->timelineState().phase(), Phase::playing);
  // The newest sample from samples(0, 2) is 1.99, and 1.99 − 0.25 gives a display end of 1.74.
  EXPECT_NEAR(chart->displayEndT(), 1.99 - 0.25, 1e-9);
  ASSERT_TRUE(chart->frameSnapshot());
  double previous = chart->displayEndT();
  for (int i = 0; i < 12; ++i) {  // one sample per frame, the display end follows the clock
    source.add(point(1.99 + (i + 1) * 0.016667));  // data at the clock's pace
    const auto before = chart->frameRepaintCount();
    frames(1);
    EXPECT_GT(chart->displayEndT(), previous);
    EXPECT_EQ(chart->frameRepaintCount(), before + 1);
    previous = chart->displayEndT();
  }
  // Data arriving at the clock's pace keeps the gap at exactly the starting 0.25 s delay after
  // these 12 frames.
  EXPECT_NEAR(chart->samples().lastT() - chart->displayEndT(), 0.25, 1e-6);
  // Caught up and no new data: no repaint.
  frames(60);
  // The 60 frames above are one second, which is more than the 0.25 s gap, so the display end has
  // reached the newest sample by this point.
  const auto settled = chart->frameRepaintCount();
  frames(30);
  EXPECT_EQ(chart->frameRepaintCount(), settled);
}

// A reset empties the samples and puts the timeline back to idle with no latest sample. A sample
// older than the newest one also starts over, but as a new geometry revision whose display end is
// that sample's own time.
TEST_F(ChartFixture, ADataResetReturnsTheDisplayEndToZeroAndTheTimelineToItsStart) {
  make();
  samples(0, 3);
  frames(10);
  ASSERT_GT(chart->displayEndT(), 2);
  source.reset();
  frames(1);
  EXPECT_EQ(chart->displayEndT(), 0);
  EXPECT_TRUE(std::isnan(chart->timelineState().latestSampleT()));
  EXPECT_EQ(chart->timelineState().phase(), Phase::idle);
  EXPECT_EQ(chart->timelineState().displayEndT(), 0);
  EXPECT_TRUE(chart->samples().empty());

  // Time going back is a new generation too: the display end restarts from the new live segment.
  samples(5, 8);
  frames(5);
  ASSERT_GT(chart->displayEndT(), 7);
  const auto geometry = chart->geometryRevision();
  // The time 1.0 lies before the newest time 7.99, so the chart treats it as time going back.
  source.add(point(1.0));
  frames(1);
  EXPECT_GT(chart->geometryRevision(), geometry);
  EXPECT_EQ(chart->displayEndT(), 1.0);
  EXPECT_EQ(chart->samples().length(), 1u);
}

// Ending the live segment and clearing `running` switches the timeline to draining from the
// current display end. The end then rises one frame at a time up to the newest sample and stops
// there as idle.
TEST_F(ChartFixture, StoppingAcquisitionDrainsFromWhereTheDisplayEndIs) {
  make();
  samples(0, 3);
  frames(2);
  const double before = chart->displayEndT();
  // After two frames the display end is about 1.74 + 1.0 + 0.017 ≈ 2.76. That is still below 2.79,
  // so it still lags the newest sample 2.99 by about the delay.
  ASSERT_LT(before, 2.99 - 0.2);
  source.endLiveSegment();
  store.running = false;
  frames(1);
  // The 0.02 bound sits just above one frame of 0.016667 s. The first draining frame may advance
  // by one frame but no more.
  EXPECT_LT(chart->displayEndT(), before + 0.02);  // no jump to the newest time
  EXPECT_EQ(chart->timelineState().phase(), Phase::draining);
  double previous = chart->displayEndT();
  // Forty frames are about 0.67 s, more than the roughly 0.23 s left to the newest sample, so
  // draining ends inside this loop.
  for (int i = 0; i < 40; ++i) {
    frames(1);
    EXPECT_GE(chart->displayEndT(), previous);
    previous = chart->displayEndT();
  }
  EXPECT_EQ(chart->displayEndT(), source.latestT());
  EXPECT_EQ(chart->timelineState().phase(), Phase::idle);
  // A trim after the stop does not move it either.
  source.trim(1.0);
  frames(2);
  EXPECT_EQ(chart->displayEndT(), source.latestT());
}

// The samples exist before the chart is built, and acquisition is already stopped. The first tick
// therefore drains from 0.25 s before the newest sample, and the 30 frames (0.5 s) are enough to
// reach it.
TEST_F(ChartFixture, DataPresentAtStartWithoutALiveSegmentPlayOutToTheirEnd) {
  samples(0, 4);
  source.endLiveSegment();
  store.running = false;
  make();
  frames(30);
  EXPECT_EQ(chart->displayEndT(), source.latestT());
  EXPECT_EQ(chart->timelineState().phase(), Phase::idle);
}

// Window changes wait on a 200 ms timer that each new change restarts. The three changes come at
// 0, 50 and 100 ms, so only the last value, 1, applies, at 300 ms, with one rebuild and one
// geometry revision.
TEST_F(ChartFixture, WindowChangesApplyOnce200MillisecondsAfterTheLast) {
  make(10);
  const auto geometry = chart->geometryRevision();
  chart->updateInputs(source, store, 5);
  loop.advance(50ms);
  chart->updateInputs(source, store, 2);
  loop.advance(50ms);
  chart->updateInputs(source, store, 1);
  loop.advance(199ms);
  EXPECT_EQ(chart->windowSecs(), 10);
  EXPECT_EQ(chart->rebuildCount(), 0);
  loop.advance(1ms);  // 300 ms
  EXPECT_EQ(chart->windowSecs(), 1);
  EXPECT_EQ(chart->rebuildCount(), 1);
  EXPECT_EQ(chart->geometryRevision(), geometry + 1);
  loop.advance(1s);
  EXPECT_EQ(chart->rebuildCount(), 1);

  // Back to the value in use before the timer fires: nothing applies.
  chart->updateInputs(source, store, 2);
  loop.advance(100ms);
  chart->updateInputs(source, store, 1);
  loop.advance(500ms);
  EXPECT_EQ(chart->windowSecs(), 1);
  EXPECT_EQ(chart->rebuildCount(), 1);
}

// The first layout does not count as a geometry change. Sizes that are unchanged, NaN or zero are
// ignored. A real resize is only recorded and is applied at the next tick, where it bumps the
// geometry and namespace generations and repaints.
TEST_F(ChartFixture, TheFirstLayoutSetsTheGeometryALaterResizeBumpsItAtTheNextTick) {
  make();
  samples(0, 2);
  frames(1);
  EXPECT_EQ(chart->geometryRevision(), 0);
  const auto repaints = chart->frameRepaintCount();
  chart->updateChartSize(1400, 870);  // unchanged
  chart->updateChartSize(NAN, 500);
  chart->updateChartSize(1200, 0);
  frames(1);
  EXPECT_EQ(chart->geometryRevision(), 0);
  chart->updateChartSize(1200, 870);
  EXPECT_EQ(chart->geometryRevision(), 0);
  const auto namespaces = chart->segmentStore().namespaceGeneration();
  frames(1);
  EXPECT_EQ(chart->geometryRevision(), 1);
  EXPECT_GT(chart->segmentStore().namespaceGeneration(), namespaces);
  EXPECT_GT(chart->frameRepaintCount(), repaints);
}

// The ratio set by make() is the first one known, so it does not invalidate anything, and
// repeating the same ratio does nothing either. A real ratio change invalidates at once, without
// waiting for a tick, and also passes the new refresh rate to the clock and the frame-budget
// governor.
TEST_F(ChartFixture, OnlyAChangeOfAKnownPixelRatioInvalidates) {
  make();
  frames(1);
  // make() gave the first ratio: NaN -> 1 did nothing.
  EXPECT_EQ(chart->geometryRevision(), 0);
  chart->updateViewMetrics(1.0, 60);
  EXPECT_EQ(chart->geometryRevision(), 0);
  const auto repaints = chart->frameRepaintCount();
  const auto namespaces = chart->segmentStore().namespaceGeneration();
  chart->updateViewMetrics(2.0, 144);
  EXPECT_EQ(chart->geometryRevision(), 1);
  EXPECT_EQ(chart->frameRepaintCount(), repaints + 1);
  EXPECT_GT(chart->segmentStore().namespaceGeneration(), namespaces);
  EXPECT_EQ(chart->devicePixelRatio(), 2.0);
  EXPECT_EQ(clock->refreshRate(), 144);
  // One second divided by 144 Hz is 6944.4 µs, which gives a budget of 6944.
  EXPECT_EQ(chart->governor().frameBudgetMicros(), 6944);
}

// With a chart width of 70 the tick takes in no samples and builds no snapshot. Widening to 71
// lets the next tick take in data.
TEST_F(ChartFixture, APlotWidthOf70OrLessTakesInNoData) {
  make(10, 70, 500);
  samples(0, 2);
  frames(3);
  EXPECT_FALSE(chart->frameSnapshot());
  EXPECT_TRUE(chart->samples().empty());
  EXPECT_EQ(chart->displayEndT(), 0);
  chart->updateChartSize(71, 500);
  frames(1);
  EXPECT_TRUE(chart->frameSnapshot());
  EXPECT_GT(chart->displayEndT(), 0);
}

// Calling updateInputs with an unchanged source revision keeps the current window. Once a sample
// has been added, updateInputs takes the new window at once, so the following tick finds nothing
// new and the data revision rises by exactly one.
TEST_F(ChartFixture, SamplesAreReplacedOnlyWhenTheDataSourceHandsOutANewWindow) {
  make();
  samples(0, 1);
  frames(1);
  const auto revision = chart->dataRevision();
  chart->updateInputs(source, store, 10);  // same revision: the same window
  frames(1);
  EXPECT_EQ(chart->dataRevision(), revision);
  source.add(point(1.0));
  chart->updateInputs(source, store, 10);
  frames(1);  // the tick sees the window already taken
  EXPECT_EQ(chart->dataRevision(), revision + 1);
}

// The first liveTailFor call fills the renderer's tail cache under the default key. Switching
// sources clears that cache, so a second call with the same key has to build the tail again.
TEST_F(ChartFixture, AnotherDataSourceIsTakenInAtOnceAndStartsTheRendererOver) {
  make();
  samples(0, 2);
  frames(3);
  RealtimeChartPaths none;
  chart->renderer().liveTailFor([&] { return none; }, RealtimeChartTailKey{});
  RealtimeChartDataSource other;
  other.add(point(0.5));
  other.add(point(0.6));
  chart->updateInputs(other, store, 10);
  // The new source's two samples are in place before any tick runs.
  EXPECT_EQ(chart->samples().length(), 2u);
  int builds = 0;
  chart->renderer().liveTailFor([&] { return ++builds, none; }, RealtimeChartTailKey{});
  EXPECT_EQ(builds, 1);  // the cached tail was dropped
  frames(1);
  ASSERT_TRUE(chart->frameSnapshot());
  EXPECT_EQ(chart->frameSnapshot()->lastT(), 0.6);
}

TEST_F(ChartFixture, SamplePeriodIsTheUpperMedianOfTheNewestIntervalsOfTheLiveSegment) {
  struct Case {
    const char* name;
    std::vector<double> times;
    int liveFrom;  // index of the first sample of the live segment; -1: no live segment
    double period;
  };
  const std::vector<Case> cases = {
      {"one point", {1.0}, 0, 0},
      {"regular", {0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.11}, 0, 0.01},
      {"even count takes the upper one", {0, 0.01, 0.03, 0.06, 0.10}, 0, 0.03},
      {"newest nine only", {0, 1, 1.001, 1.002, 1.003, 1.004, 1.005, 1.006, 1.007, 1.008, 1.009}, 0, 0.001},
      {"repeated times are skipped", {0, 0.02, 0.02, 0.02, 0.04, 0.04}, 0, 0.02},
      {"stops at the live segment's start", {0, 0.5, 1.0, 1.01, 1.02, 1.04}, 2, 0.01},
      {"no live segment", {0, 0.01, 0.02}, -1, 0},
  };
  for (const auto& c : cases) {
    source.reset();
    for (int i = 0; i < static_cast<int>(c.times.size()); ++i) {
      // Ending the segment just before the sample at `liveFrom` makes that sample the first one of
      // the live segment. With −1, the segment is closed after all samples so none is live.
      if (i == c.liveFrom && i > 0) source.endLiveSegment();
      source.add(point(c.times[static_cast<std::size_t>(i)]));
    }
    if (c.liveFrom < 0) source.endLiveSegment();
    // The chart is built once and then reused, and each case only resets the source.
    if (!chart) make();
    frames(1);
    EXPECT_NEAR(chart->estimatedSamplePeriodSecs(), c.period, 1e-12) << c.name;
  }
}

// The context is 1/pixelsPerSecond rounded up to a whole multiple of 1/8000 s. For 133, 1/133 ≈
// 0.0075188 s is 60.15 eighths of a millisecond, which rounds up to 61/8000. A context is kept
// while it covers the need. The 0.025 s context is more than twice the 0.0075 s needed at 133, so
// it is computed again.
TEST_F(ChartFixture, ThePathContextIsKeptWhileItCoversThePixelAndThePeriod) {
  make();  // no samples: the pixel decides
  struct Step {
    double pixelsPerSecond, context;
  };
  const Step steps[] = {
      {133, 61.0 / 8000},  // 1/133 s rounded up to 1/8 ms
      {140, 61.0 / 8000},  // 1/140 s is covered: kept
      {100, 0.01},         // no longer covered
      {40, 0.025},
      {133, 61.0 / 8000},  // more than twice what is needed
  };
  for (const auto& s : steps) EXPECT_DOUBLE_EQ(chart->frameContextSecs(s.pixelsPerSecond), s.context) << s.pixelsPerSecond;
}

// At the default strip cost the lead is 0.08 s and the headroom is 0.135 s. A cost of 0.1 s raises
// them to 0.23 and 0.25, and a cost of 1 s brings the lead to 0.4.
TEST_F(ChartFixture, LeadAndHeadroomFollowTheStripCostAndShapeTheTimeline) {
  make();
  EXPECT_DOUBLE_EQ(chart->retainedLeadSecs(), 0.08);
  EXPECT_DOUBLE_EQ(chart->rebufferResumeHeadroomSecs(), 0.135);
  chart->setStripFrameCostSecs(0.1);
  EXPECT_DOUBLE_EQ(chart->retainedLeadSecs(), 0.23);
  EXPECT_DOUBLE_EQ(chart->rebufferResumeHeadroomSecs(), 0.25);
  chart->setStripFrameCostSecs(1);
  EXPECT_DOUBLE_EQ(chart->retainedLeadSecs(), 0.4);
}

// A single sample at 0.1 gives a candidate end of 0.1 − 0.25, which is behind the display end of
// 0.1, so the timeline buffers. Even the newest sample 0.29 only gives 0.04, so it still buffers.
// The authority end for a newest time of 3.0 is 3.0 − 0.25 = 2.75.
TEST_F(ChartFixture, WhileBufferingTheAuthorityEndIsAQuarterSecondBehindTheNewestSample) {
  make();
  source.add(point(0.1));
  frames(1);
  EXPECT_EQ(chart->timelineState().phase(), Phase::buffering);
  // The display end starts at the live segment's start, later than 0.1 - 0.25.
  EXPECT_DOUBLE_EQ(chart->authorityWindowEndT(), 0.1);
  samples(0.11, 0.3);
  frames(1);
  EXPECT_EQ(chart->timelineState().phase(), Phase::buffering);
  EXPECT_DOUBLE_EQ(chart->authorityWindowEndT(3.0), 2.75);
}

// A zero-second window leaves no usable pixels per second, so building the snapshot fails. The
// failure reaches the error hook as one text that names pixelsPerSecond, and the clock keeps
// running on later frames.
TEST_F(ChartFixture, AFailingDataSourceIsReportedAtTheTickAndTheLoopGoesOn) {
  make(0);  // no usable pixels per second: the snapshot refuses
  samples(0, 1);
  frames(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("pixelsPerSecond"), std::string::npos);
  frames(5);
  EXPECT_TRUE(clock->running());
}

// Records the display end seen by each planner call, so a test can see where each call falls
// relative to the timeline step. During translation it sets strip authority from `authority`.
struct RecordingPlanner : RealtimeChartStripPlanner {
  std::vector<std::string> calls;
  bool authority = false;
  void ensureRetainedSegments(RealtimeChartState& chart) override {
    calls.push_back("ensure " + std::to_string(chart.displayEndT()));
  }
  void updateStripTranslation(RealtimeChartState& chart) override {
    calls.push_back("translate " + std::to_string(chart.displayEndT()));
    chart.setStripAuthority(authority);
  }
};

// Both planner calls run in each tick. ensure sees the display end before the timeline step (0)
// and translate sees it after (1.74). While the strips have authority, new data moves the timeline
// but never repaints the live layer.
TEST_F(ChartFixture, StripsArePlannedBeforeTheTimelineStepAndCoverageSilencesTheLiveLayer) {
  make();
  RecordingPlanner planner;
  chart->setStripPlanner(&planner);
  samples(0, 2);
  frames(1);
  EXPECT_EQ(planner.calls, (std::vector<std::string>{"ensure 0.000000", "translate 1.740000"}));

  planner.authority = true;
  source.add(point(2.0));
  frames(1);
  const auto repaints = chart->frameRepaintCount();
  for (int i = 0; i < 10; ++i) {
    source.add(point(2.01 + i * 0.0167));
    frames(1);
  }
  EXPECT_EQ(chart->frameRepaintCount(), repaints);
  EXPECT_TRUE(chart->stripAuthority());
  // The planner is a local that dies before the fixture's chart, so it is detached here.
  chart->setStripPlanner(nullptr);
}

// A style-only change repaints and marks the strips for a rebuild, but does not rebuild. A change
// to the axis series rebuilds without repainting. Turning every legend off empties the series,
// drops the strips and moves the axis back to position.
TEST_F(ChartFixture, StoreChangesRefreshSeriesStyleAndAxis) {
  make();
  store.order = {"position", "temperature", "load", "voltage", "current", "speed"};
  store.notify();
  const auto seriesRevision = chart->seriesRevision();
  const auto rebuilds = chart->rebuildCount();
  auto repaints = chart->frameRepaintCount();

  store.width = 2.5;  // style only: repaint, no rebuild
  store.notify();
  EXPECT_EQ(chart->style().lineWidth, 2.5);
  EXPECT_EQ(chart->frameRepaintCount(), repaints + 1);
  EXPECT_EQ(chart->rebuildCount(), rebuilds);
  EXPECT_TRUE(chart->stripRebuildPending());

  store.yAxis = "load";  // axis only: rebuild, no repaint
  repaints = chart->frameRepaintCount();
  store.notify();
  EXPECT_EQ(chart->axisSeriesKey(), "load");
  EXPECT_EQ(chart->rebuildCount(), rebuilds + 1);
  EXPECT_EQ(chart->frameRepaintCount(), repaints);

  // Every legend off: no series, strips dropped, the position axis.
  store.flags = {false, false, false, false, false, false};
  const auto namespaces = chart->segmentStore().namespaceGeneration();
  store.notify();
  EXPECT_TRUE(chart->series().empty());
  EXPECT_NE(chart->seriesRevision(), seriesRevision);
  EXPECT_GT(chart->segmentStore().namespaceGeneration(), namespaces);
  EXPECT_EQ(chart->axisSeriesKey(), "position");
  EXPECT_EQ(chart->rebuildCount(), rebuilds + 2);

  // A new store replaces the old one's listener.
  FakeChartStoreView other;
  other.flags = {true, false, false, false, false, false};
  // Passing a different store moves the single listener over to it. The series are then rebuilt
  // from the new store's flags, where only the first one, position, is on.
  chart->updateInputs(source, other, 10);
  EXPECT_EQ(store.listenerCount(), 0u);
  EXPECT_EQ(other.listenerCount(), 1u);
  ASSERT_EQ(chart->series().size(), 1u);
  EXPECT_EQ(chart->series()[0].key, "position");
}

// Each wheel delta goes to the store unchanged and in order.
TEST_F(ChartFixture, TheWheelGoesToTheStore) {
  make();
  chart->handleWheel(120);
  chart->handleWheel(-120);
  EXPECT_EQ(store.wheelDeltas, (std::vector<double>{120, -120}));
}

// After dispose, store notifications, the pending window timer, direct ticks, metric changes and
// the wheel all leave the chart as it was. The window stays 10, the line width stays 1.5, and
// nothing reaches the store.
TEST_F(ChartFixture, AfterDisposeNoCallbackActs) {
  make();
  chart->updateInputs(source, store, 5);
  chart->dispose();
  EXPECT_EQ(store.listenerCount(), 0u);
  EXPECT_FALSE(chart->windowChangePending());
  const auto repaints = chart->frameRepaintCount();
  samples(0, 1);
  store.width = 3;
  store.notify();
  loop.advance(1s);
  // Calls the frame tick directly at 1 s instead of going through the clock.
  chart->tickChartFrame(1'000'000);
  chart->updateViewMetrics(2, 60);
  chart->handleWheel(120);
  EXPECT_EQ(chart->frameRepaintCount(), repaints);
  EXPECT_EQ(chart->windowSecs(), 10);
  EXPECT_EQ(chart->style().lineWidth, 1.5);
  EXPECT_TRUE(store.wheelDeltas.empty());
  EXPECT_TRUE(chart->segmentStore().isDisposed());
}

}  // namespace
}  // namespace corvantis::chart
