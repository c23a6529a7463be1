// Strip planning and publishing against the real segment store, with a fake renderer whose builds finish
// when the test says so: in order, out of order, failing, after the chart is gone.
#include "app/chart/realtime_chart_retained_strips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "app/models/chart_time.hpp"
#include "platform/async/event_loop.hpp"
#include "tests/app/chart/counted_strip_frame.hpp"
#include "tests/app/chart/fake_chart_store_view.hpp"

namespace corvantis::chart {
namespace {

constexpr std::int64_t kFrameMicros = 16'667;

TEST(RetainedStripArithmetic, TailEndAndLead) {
  struct Case {
    double t, quantum;
    std::int64_t micros;
  };
  for (const auto& c : std::vector<Case>{{12.34, 0.1, 12'300'000},
                                         {12.34, 0.15, 12'300'000},
                                         {12.44, 0.15, 12'300'000},
                                         {12.45, 0.15, 12'450'000},
                                         {0.05, 0.1, 0},
                                         {0, 0.1, 0},
                                         {-1, 0.1, 0},
                                         {NAN, 0.1, 0},
                                         {INFINITY, 0.1, 0}}) {
    EXPECT_EQ(chartRetainedTailEndMicros(c.t, c.quantum), c.micros) << c.t << " " << c.quantum;
  }
  EXPECT_EQ(chartRetainedLeadSecs(0.08), 0.08);
  EXPECT_EQ(chartRetainedLeadSecs(0.4), 0.13);
  EXPECT_EQ(chartRetainedLeadSecs(-1), 0);
  EXPECT_EQ(chartRetainedLeadSecs(NAN), 0);
}

using Ledger = testing::StripLedger;

// A counted frame over its key's time range.
class FakeStrip final : public testing::CountedStripFrame {
 public:
  FakeStrip(std::shared_ptr<Ledger> ledger, const RealtimeChartStripKey& key, double pps, std::int64_t bytes)
      : CountedStripFrame(std::move(ledger), models::microsToSeconds(key.startMicros),
                          models::microsToSeconds(key.endMicros), key.logicalSize, pps, key.devicePixelRatio, bytes) {}
};

// Builds wait until the test finishes or fails them; the renderer may outlive the chart.
struct FakeRenderer : std::enable_shared_from_this<FakeRenderer> {
  struct Pending {
    RealtimeChartStripKey key;
    std::shared_ptr<const RealtimeChartStripInputs> inputs;
    async::Completer<RealtimeChartStripFramePtr> completer;
  };
  std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
  std::vector<Pending> pending;
  std::vector<RealtimeChartStripKey> requested;
  std::int64_t bytesPerFrame = 1'000'000;

  RealtimeChartStripRenderer renderer() {
    return [self = shared_from_this()](const RealtimeChartStripKey& key,
                                       const std::shared_ptr<const RealtimeChartStripInputs>& inputs) {
      self->requested.push_back(key);
      self->pending.push_back({key, inputs, {}});
      return self->pending.back().completer.future();
    };
  }
  void finish(std::size_t i) {
    auto p = std::move(pending.at(i));
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    p.completer.complete(std::make_shared<FakeStrip>(ledger, p.key, p.inputs->pixelsPerSecond, bytesPerFrame));
  }
  void fail(std::size_t i) {
    auto p = std::move(pending.at(i));
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    p.completer.completeError(std::make_exception_ptr(std::runtime_error("raster failed")));
  }
};

struct StripsFixture : ::testing::Test {
  async::ManualLoop loop;
  FakeChartStoreView store;
  RealtimeChartDataSource source;
  ManualFrameClock* clock = nullptr;
  std::shared_ptr<FakeRenderer> raster = std::make_shared<FakeRenderer>();
  std::unique_ptr<RealtimeChartRetainedStrips> planner;
  std::unique_ptr<RealtimeChartState> chart;
  std::vector<std::string> errors;
  int stripHooks = 0;
  double clockSecs = 0;
  double nextSample = 0;
  double rateHz = 100;
  bool acquiring = true;

  StripsFixture() { source.setSmoothing(false); }
  ~StripsFixture() override {
    chart.reset();
    planner.reset();
    while (!raster->pending.empty()) raster->finish(0);
    loop.runUntilIdle();
    EXPECT_EQ(raster->ledger->created, raster->ledger->disposed);
    EXPECT_EQ(raster->ledger->doubleDisposed, 0);
  }

  void make(double windowSecs = 10) {
    auto c = std::make_unique<ManualFrameClock>();
    clock = c.get();
    RealtimeChartHooks hooks;
    hooks.stripsChanged = [this] { ++stripHooks; };
    planner = std::make_unique<RealtimeChartRetainedStrips>(
        raster->renderer(), [this](std::exception_ptr, const std::string& text) { errors.push_back(text); });
    chart = std::make_unique<RealtimeChartState>(
        source, store, windowSecs, std::move(c), std::move(hooks),
        [this](std::exception_ptr, const std::string& text) { errors.push_back(text); });
    chart->setStripPlanner(planner.get());
    chart->updateViewMetrics(1.0, 60);
    chart->updateChartSize(1400, 870);
  }
  // One frame: the samples due, the tick, the store's microtasks; then the store's bounds.
  void frame() {
    clockSecs += kFrameMicros / 1e6;
    while (acquiring && nextSample <= clockSecs) {
      RealtimeSamplePoint p;
      p.t = nextSample;
      p.position = std::sin(nextSample);
      p.load = std::cos(nextSample);
      source.add(p);
      nextSample = std::round((nextSample + 1 / rateHz) * 1e6) / 1e6;
    }
    clock->advance(kFrameMicros);
    loop.runUntilIdle();
    checkBounds();
  }
  void stop() {
    acquiring = false;
    source.endLiveSegment();
    store.running = false;
  }
  void checkBounds() {
    auto& s = chart->segmentStore();
    ASSERT_LE(s.heldCount(), RealtimeChartSegmentStore::kMaxSegments);
    ASSERT_LE(s.queuedRequests().size(), RealtimeChartSegmentStore::kMaxQueuedTasks);
    ASSERT_LE(s.bytes(), RealtimeChartSegmentStore::kMaxBytes);
    ASSERT_EQ(s.bytes(), static_cast<std::int64_t>(s.heldCount()) * raster->bytesPerFrame);
  }
  // Frames, finishing every build as soon as it is asked for.
  void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      frame();
      while (!raster->pending.empty()) {
        raster->finish(0);
        loop.runUntilIdle();
      }
    }
  }
};

TEST_F(StripsFixture, SlotsAreATenthOfTheWindowAndTheTailEndsOnATenthOfASecond) {
  for (double window : {1.0, 10.0, 100.0}) {
    raster->requested.clear();
    chart.reset();
    planner.reset();
    clockSecs = nextSample = 0;
    source.reset();
    make(window);
    run(window > 50 ? 1300 : 400);
    ASSERT_FALSE(raster->requested.empty()) << window;
    const auto slotUs = models::roundedMicros(window / 10);
    for (const auto& k : raster->requested) {
      EXPECT_EQ(k.startMicros % slotUs, 0) << window;
      EXPECT_LE(k.endMicros - k.startMicros, slotUs) << window;
      EXPECT_TRUE(k.endMicros % slotUs == 0 || k.endMicros % 100'000 == 0) << k.toString();
      EXPECT_NEAR(k.logicalSize.width, (k.endMicros - k.startMicros) / 1e6 * 1330 / window, 1e-6);
      EXPECT_EQ(k.logicalSize.height, 832);
    }
  }
}

TEST_F(StripsFixture, StripsCoverTheWindowThenTheLiveLayerStandsDownAndOnlyTheTailIsRebuilt) {
  make();
  run(60 * 15);
  EXPECT_TRUE(chart->stripAuthority());
  ASSERT_TRUE(chart->segmentComposite());
  EXPECT_EQ(chart->segmentComposite()->pixelsPerSecond(), 133);
  // The layer places the composite's origin at its time's offset from the window start.
  const auto& c = *chart->segmentComposite();
  EXPECT_NEAR(chart->stripTranslation(), (c.originT() - (chart->displayEndT() - 10)) * 133, 1e-9);
  // Steady state: a new tail every 0.1 s and nothing else.
  const auto before = raster->requested.size();
  run(60);
  const auto rebuilt = raster->requested.size() - before;
  EXPECT_GE(rebuilt, 9u);
  EXPECT_LE(rebuilt, 12u);
  const auto newest = models::roundedMicros(chart->samples().lastT());
  for (auto i = before; i < raster->requested.size(); ++i) {
    EXPECT_EQ(raster->requested[i].endMicros % 100'000, 0);
    EXPECT_GE(raster->requested[i].endMicros, newest - 1'100'000);
  }
  // A gap brings the live layer back.
  chart->segmentStore().invalidateNamespace();
  EXPECT_FALSE(chart->stripAuthority());
}

TEST_F(StripsFixture, OutOfOrderAndFailingBuildsKeepEveryBoundAndDisposeEveryFrameOnce) {
  make();
  std::mt19937 random(7);
  for (int i = 0; i < 60 * 20; ++i) {
    frame();
    // A build may finish at once, fail, or wait a few frames; the store's key decides what it keeps.
    while (!raster->pending.empty() && random() % 3 != 0) {
      if (random() % 5 == 0) {
        raster->fail(0);
      } else {
        raster->finish(random() % raster->pending.size());
      }
      loop.runUntilIdle();
      checkBounds();
    }
    // A series toggle half way: every strip's key changes.
    if (i == 600) {
      store.flags[1] = false;
      store.notify();
      loop.runUntilIdle();
    }
  }
  EXPECT_GT(raster->ledger->created, 50);
  EXPECT_GT(planner->stripErrorCount(), 3);
  // Reported on the 1st, 2nd, 3rd and every 25th failure, with the context.
  const auto count = planner->stripErrorCount();
  EXPECT_EQ(static_cast<std::int64_t>(errors.size()), 3 + count / 25);
  EXPECT_NE(errors.front().find("while building a retained chart segment: raster failed"), std::string::npos);
}

TEST_F(StripsFixture, AFailureIsClearedOnlyByASuccessAndEachBuildCostCountsOnce) {
  make();
  run(60 * 3);
  ASSERT_TRUE(chart->segmentComposite());
  frame();
  // The next tail build fails.
  for (int i = 0; i < 20 && raster->pending.empty(); ++i) frame();
  ASSERT_FALSE(raster->pending.empty());
  raster->fail(0);
  loop.runUntilIdle();
  EXPECT_TRUE(chart->stripsFailed());
  // Evictions and republishing are changes of the store, not successes.
  chart->segmentStore().evictBefore(1.5);
  loop.runUntilIdle();
  EXPECT_TRUE(chart->stripsFailed());

  for (int i = 0; i < 20 && raster->pending.empty(); ++i) frame();
  ASSERT_FALSE(raster->pending.empty());
  const double cost = chart->stripFrameCostSecs();
  loop.advanceClock(std::chrono::milliseconds(40));
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_FALSE(chart->stripsFailed());
  EXPECT_NEAR(chart->stripFrameCostSecs(), 0.7 * cost + 0.3 * 0.040, 1e-12);
  chart->segmentStore().evictBefore(2.5);
  chart->segmentStore().evictBefore(3.5);
  loop.runUntilIdle();
  EXPECT_NEAR(chart->stripFrameCostSecs(), 0.7 * cost + 0.3 * 0.040, 1e-12);
}

TEST_F(StripsFixture, HeldBytesStayWithinTheBoundWhenEveryStripIsVisible) {
  raster->bytesPerFrame = 9 * 1024 * 1024;  // eleven visible strips would need 99 MiB
  make();
  run(60 * 15);
  auto& s = chart->segmentStore();
  EXPECT_LE(s.bytes(), RealtimeChartSegmentStore::kMaxBytes);
  EXPECT_GT(s.refusedCount(), 0);
  // What is not held is drawn by the live layer.
  EXPECT_FALSE(chart->stripAuthority());
}

// A window moved to a denser screen: strips drawn at the old ratio would be shown at the wrong scale.
TEST_F(StripsFixture, APixelRatioChangeRebuildsEveryHeldStripAtTheNewRatio) {
  make();
  run(60 * 15);
  ASSERT_TRUE(chart->stripAuthority());
  chart->updateViewMetrics(2.0, 60);
  run(60);
  const auto frames = chart->segmentStore().frames();
  ASSERT_FALSE(frames->empty());
  for (const auto& f : *frames) EXPECT_EQ(f->devicePixelRatio(), 2.0) << f->startT() << ".." << f->endT();
  EXPECT_TRUE(chart->stripAuthority());
}

TEST_F(StripsFixture, AResultAfterDisposeIsDisposedAndCallsNothing) {
  make();
  run(60 * 3);
  for (int i = 0; i < 20 && raster->pending.empty(); ++i) frame();
  ASSERT_FALSE(raster->pending.empty());
  const auto hooks = stripHooks;
  const auto disposedBefore = raster->ledger->disposed;
  chart->dispose();
  EXPECT_GT(raster->ledger->disposed, disposedBefore);
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(raster->ledger->created, raster->ledger->disposed);
  EXPECT_EQ(stripHooks, hooks);
  EXPECT_TRUE(errors.empty());
}

// Stopped between two tail quanta (newest sample 7.95 s): the strips end at 7.9 s, the live layer draws
// the rest, and the display end comes to rest on the newest sample, as it does without strips.
TEST_F(StripsFixture, AfterAStopTheDisplayEndReachesTheNewestSampleWithStripsOrWithout) {
  for (const bool strips : {true, false}) {
    chart.reset();
    planner.reset();
    clockSecs = nextSample = 0;
    acquiring = true;
    store.running = true;
    source.reset();
    make();
    if (!strips) chart->setStripPlanner(nullptr);
    while (clockSecs < 7.95) run(1);
    stop();
    const double newest = chart->samples().lastT();
    ASSERT_NEAR(newest, 7.95, 1e-9);
    run(60);
    EXPECT_EQ(chart->displayEndT(), newest) << strips;
    EXPECT_EQ(chart->timelineState().phase(), RealtimeChartPlaybackPhase::idle) << strips;
    if (strips) {
      EXPECT_EQ(chart->segmentStore().contiguousCoverageEnd(0), 7.9);  // the strips end there
      EXPECT_FALSE(chart->stripAuthority());  // the live layer shows the last 50 ms
    }
  }
}

// Whenever the layers could paint, the strips are placed at the scale and position of the window the
// static layer labels, also right after the debounce, before the next tick.
TEST_F(StripsFixture, AWindowChangeReachesStripsAndLabelsTogether) {
  make();
  run(60 * 12);
  const auto agree = [&] {
    const auto& c = chart->segmentComposite();
    if (!c) return ::testing::AssertionFailure() << "no composite";
    const double pps = 1330 / chart->windowSecs();
    const double translation = (c->originT() - (chart->displayEndT() - chart->windowSecs())) * pps;
    if (c->pixelsPerSecond() != pps || std::abs(chart->stripTranslation() - translation) > 1e-9) {
      return ::testing::AssertionFailure() << "window " << chart->windowSecs() << " s, strips at "
                                           << c->pixelsPerSecond() << " px/s, translation "
                                           << chart->stripTranslation() << " for " << translation;
    }
    return ::testing::AssertionSuccess();
  };
  ASSERT_TRUE(agree());
  const auto rebuilds = chart->rebuildCount();
  chart->updateInputs(source, store, 5);
  loop.advance(std::chrono::milliseconds(200));
  ASSERT_EQ(chart->rebuildCount(), rebuilds + 1);  // the static layer shows the new labels
  EXPECT_TRUE(agree()) << "after the debounce";
  run(1);
  EXPECT_TRUE(agree()) << "after the next tick";
}

}  // namespace
}  // namespace corvantis::chart
