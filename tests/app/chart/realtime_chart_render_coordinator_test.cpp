/*
 * Tests the two parts that cut a chart's time window into cached pieces.
 * buildRealtimeChartFrameSlices splits the window into whole-slice keys that are final, meaning
 * latestT has passed their end plus a context margin, and a live tail covering the rest up to
 * latestT. RealtimeChartRenderCoordinator takes those keys: planFrame sorts them and releases
 * cached pieces whose keys are no longer listed. fallbackFor builds a piece only on its first
 * request, and liveTailFor keeps one tail that is rebuilt when its key or the relevant revision
 * fields change.
 */
#include "app/chart/realtime_chart_render_coordinator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace corvantis::chart {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Slices in this geometry are one second wide, as keys[3] spanning 3 to 4 shows.
const ChartTileGeometry kGeometry(200, 100, 2, 1.0);

std::vector<std::int64_t> indicesOf(const std::vector<ChartTileKey>& keys) {
  std::vector<std::int64_t> out;
  for (const auto& k : keys) out.push_back(k.index());
  return out;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (auto i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(RealtimeChartFrameSlices, FinalSlicesAndLiveTail) {
  // Arguments, in order: geometry, signature, endT, startT, context, latestT, line width. With
  // latestT 10.5, slice [9, 10) is final because 10 + 0.02 <= 10.5, so keys 0..9 are taken and the
  // tail runs from 10 to 10.5.
  auto s = buildRealtimeChartFrameSlices(kGeometry, 7, 10, 0, 0.02, 10.5, 1.5);
  EXPECT_EQ(indicesOf(s.keys), range(0, 9));
  EXPECT_EQ(s.liveStartT, 10);
  EXPECT_EQ(s.liveEndT, 10.5);
  EXPECT_EQ(s.keys[3].startT(), 3);
  EXPECT_EQ(s.keys[3].endT(), 4);
  EXPECT_EQ(s.keys[3].sliceSignature(), 7);

  s = buildRealtimeChartFrameSlices(kGeometry, 7, 10, 0, 0.02, 9.5, 1.5);
  EXPECT_EQ(indicesOf(s.keys), range(0, 8));
  EXPECT_EQ(s.liveStartT, 9);
  EXPECT_EQ(s.liveEndT, 9.5);

  // Newest data ahead of the window (delayed playback): final slices beyond endT are taken too.
  s = buildRealtimeChartFrameSlices(kGeometry, 7, 10, 0, 0.02, 12.5, 1.5);
  EXPECT_EQ(indicesOf(s.keys), range(0, 11));
  EXPECT_EQ(s.liveStartT, 12);

  // Nothing final yet: the tail spans the window from its start.
  s = buildRealtimeChartFrameSlices(kGeometry, 7, 10, 5.2, 0.02, 5.9, 1.5);
  // Slice [5, 6) would need latestT of at least 6.02, so no key is final and the tail starts at
  // startT.
  EXPECT_TRUE(s.keys.empty());
  EXPECT_EQ(s.liveStartT, 5.2);
  EXPECT_EQ(s.liveEndT, 5.9);
}

TEST(RealtimeChartFrameSlices, UnusableInputsGiveOnlyTheTail) {
  struct Case {
    const char* name;
    ChartTileGeometry geometry;
    double endT, startT, latestT, lineWidth;
  };
  const Case cases[] = {
      {"endT equals startT", kGeometry, 3, 3, 10, 1},
      {"reversed", kGeometry, 2, 3, 10, 1},
      {"latest NaN", kGeometry, 10, 0, kNaN, 1},
      {"zero height", ChartTileGeometry(0, 100, 2, 1), 10, 0, 10, 1},
      {"no duration", ChartTileGeometry(200, 100, 2, 0), 10, 0, 10, 1},
      {"line width", kGeometry, 10, 0, 10, 0},
  };
  // Each case must give no keys and a tail from startT. The tail's end is checked only when
  // latestT is finite.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = buildRealtimeChartFrameSlices(c.geometry, 1, c.endT, c.startT, 0.02, c.latestT, c.lineWidth);
    EXPECT_TRUE(s.keys.empty());
    EXPECT_EQ(s.liveStartT, c.startT);
    if (!std::isnan(c.latestT)) {
      EXPECT_EQ(s.liveEndT, c.latestT);
    }
  }
}

TEST(RealtimeChartFrameSlices, TinyContextCountsAsOneMicrosecond) {
  // The slice [9, 10) is final only once latestT reaches 10 s plus the context.
  EXPECT_EQ(buildRealtimeChartFrameSlices(kGeometry, 1, 10, 0, 0, 10.0000005, 1).keys.size(), 9u);
  EXPECT_EQ(buildRealtimeChartFrameSlices(kGeometry, 1, 10, 0, 0, 10.000001, 1).keys.size(), 10u);
}

using Piece = std::shared_ptr<int>;

TEST(RealtimeChartRenderCoordinator, PlanSortsAndDropsUnwantedSlices) {
  RealtimeChartRenderCoordinator<Piece> c;
  auto keys = buildRealtimeChartFrameSlices(kGeometry, 1, 10, 0, 0.02, 10.5, 1).keys;
  // The keys are reversed to show that planFrame returns them sorted by index.
  std::reverse(keys.begin(), keys.end());
  const auto plan = c.planFrame(keys);
  EXPECT_EQ(indicesOf(plan.keys), range(0, 9));

  std::weak_ptr<int> first;
  for (const auto& k : plan.keys) {
    const auto& p = c.fallbackFor(k, [&] { return std::make_shared<int>(static_cast<int>(k.index())); });
    if (k.index() == 0) first = p;
  }
  int builds = 0;
  // Slice 5 was built in the loop above, so asking again returns the cached piece without calling
  // the builder.
  c.fallbackFor(plan.keys[5], [&] { ++builds; return std::make_shared<int>(0); });
  EXPECT_EQ(builds, 0);
  // The new window [1, 11] no longer lists index 0. Planning releases its piece, and the weak
  // pointer expires because nothing else holds it.
  c.planFrame(buildRealtimeChartFrameSlices(kGeometry, 1, 11, 1, 0.02, 11.5, 1).keys);
  EXPECT_TRUE(first.expired());
}

TEST(RealtimeChartRenderCoordinator, TailCacheFollowsRevisionAndKey) {
  RealtimeChartRenderCoordinator<Piece> c;
  int builds = 0;
  auto build = [&] { ++builds; return std::make_shared<int>(builds); };
  const RealtimeChartTailKey key{10, 10.45, 200, 100, 2, 3, 4};
  c.liveTailFor(build, key);
  c.liveTailFor(build, key);
  EXPECT_EQ(builds, 1);
  // Only the first revision field changed; the third or the second changing drops the tail, as the
  // next steps show.
  c.updateRevision({1, 0, 0, 0});  // data only: tail kept
  c.liveTailFor(build, key);
  EXPECT_EQ(builds, 1);
  c.updateRevision({1, 0, 1, 0});  // series: tail dropped
  c.liveTailFor(build, key);
  EXPECT_EQ(builds, 2);
  c.updateRevision({1, 1, 1, 0});
  c.liveTailFor(build, key);
  EXPECT_EQ(builds, 3);
  auto moved = key;
  moved.quantizedLiveEndT = 10.5;
  c.liveTailFor(build, moved);
  EXPECT_EQ(builds, 4);
  auto broken = key;
  broken.pixelRatio = kNaN;
  // A NaN pixel ratio never compares equal to itself, so the key never matches and each call
  // rebuilds: from 4 builds to 6.
  c.liveTailFor(build, broken);
  c.liveTailFor(build, broken);
  EXPECT_EQ(builds, 6);
  c.reset();
  EXPECT_EQ(c.revision(), RealtimeChartRenderRevision{});
}

// A live session scrolled through the coordinator at 60 frames a second: every slice is built once,
// reused while it stays in the window and dropped once it has left; the tail is rebuilt once per quantum.
TEST(RealtimeChartRenderCoordinator, SimulatedLiveScroll) {
  // Counts its own destruction, so the test can check when the coordinator releases a piece.
  // Copying is disabled, so each Probe is counted once.
  struct Probe {
    explicit Probe(int* counter) : dropped(counter) {}
    Probe(const Probe&) = delete;
    ~Probe() { ++*dropped; }
    int* dropped;
  };
  int built = 0, reused = 0, slicesDropped = 0, tailBuilds = 0, tailsDropped = 0;
  std::set<std::int64_t> seen;
  RealtimeChartRenderCoordinator<std::shared_ptr<Probe>> c;
  const double window = 10, tailQuantum = 0.05, context = 0.02;
  // One-second slices, ten per 10 s window.
  const ChartTileGeometry geometry(200, 1000 / window, 2, window / 10);
  std::int64_t dataRevision = 0;
  for (int frame = 0; frame < 60 * 60; ++frame) {  // one minute
    SCOPED_TRACE(frame);
    const double latestT = 0.5 + frame / 60.0;
    // The window lags the newest data by 0.25 s and does not start before 0, so the first frames
    // show [0, 10].
    const double endT = std::max(window, latestT - 0.25);  // delayed playback
    const double startT = endT - window;
    // Only the data field of the revision changes, which leaves the cached tail in place.
    c.updateRevision({++dataRevision, 0, 0, 0});
    const auto slices = buildRealtimeChartFrameSlices(geometry, 1, endT, startT, context, latestT, 1.5);
    const auto plan = c.planFrame(slices.keys);
    int newThisFrame = 0;
    for (const auto& key : plan.keys) {
      if (key.endT() <= startT || key.startT() >= endT) continue;  // not visible
      bool fresh = false;
      c.fallbackFor(key, [&] {
        fresh = true;
        return std::make_shared<Probe>(&slicesDropped);
      });
      if (fresh) {
        ++built;
        ++newThisFrame;
        EXPECT_TRUE(seen.insert(key.index()).second) << "slice " << key.index() << " built twice";
      } else {
        ++reused;
      }
    }
    // Frames are 1/60 s apart and slices 1 s wide, so at most one slice becomes final per frame.
    EXPECT_LE(newThisFrame, 1);
    // Only the slices of this frame stay: the window's ten and at most one final slice ahead of it.
    EXPECT_LE(built - slicesDropped, 12);
    if (slices.liveEndT > slices.liveStartT) {
      // Quantising the tail's end to 0.05 s keeps the key unchanged within a quantum, so frames
      // inside one quantum reuse the cached tail.
      const RealtimeChartTailKey key{slices.liveStartT, std::floor(slices.liveEndT / tailQuantum) * tailQuantum,
                                     200, geometry.pixelsPerSecond(), 2, 0, 0};
      c.liveTailFor([&] { ++tailBuilds; return std::make_shared<Probe>(&tailsDropped); }, key);
    }
  }
  EXPECT_EQ(built, static_cast<int>(seen.size()));
  EXPECT_GE(built, 60);
  EXPECT_GT(slicesDropped, 45);
  // Each slice stays visible for many frames, so reuses should far outnumber builds.
  EXPECT_GT(reused, 30 * built);
  // One rebuild per quantum of new data (20 a second) plus one when a slice becomes final.
  EXPECT_LE(tailBuilds, 60 * 20 + 61);
  EXPECT_GE(tailBuilds, 60 * 20 - 1);
  // Disposing releases every cached slice and the tail, so each Probe built has been destroyed.
  c.dispose();
  EXPECT_EQ(slicesDropped, built);
  EXPECT_EQ(tailsDropped, tailBuilds);
}

}  // namespace
}  // namespace corvantis::chart
