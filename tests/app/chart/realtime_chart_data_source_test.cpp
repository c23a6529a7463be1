/*
 * Tests RealtimeChartDataSource, which stores samples, optionally smooths each series, and serves
 * range queries and frame snapshots. The source keeps two counters: revision counts changes to the
 * stored samples, and generation counts restarts (reset, or time running backwards). Smoothing
 * carries state from one add to the next; refused points, toggling smoothing, resetSmoothingState
 * and endLiveSegment each decide whether that state survives. snapshotForFrame returns either a
 * raw run or a level-of-detail view, depending on whether the raw ring covers the range and fits
 * the pixel budget.
 */
#include "app/chart/realtime_chart_data_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/models/value_errors.hpp"

namespace corvantis::chart {
namespace {

using models::ArgumentError;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Puts the same value in all six series, so any series field can be read back and checked against
// it.
RealtimeSamplePoint pt(double t, double v) { return {t, v, v, v, v, v, v}; }

TEST(RealtimeChartDataSource, FirstPointIsRawAndStartsTheLiveSegment) {
  RealtimeChartDataSource src;
  EXPECT_TRUE(src.smoothing());
  EXPECT_EQ(src.smoothingFactor(), 0.85);
  src.add(pt(2.0, 10));
  EXPECT_EQ(src.liveSegmentStartT(), 2.0);
  EXPECT_EQ(src.rawSamples()[0].position, 10);
  EXPECT_EQ(src.revision(), 1);
  EXPECT_EQ(src.generation(), 0);
  EXPECT_EQ(src.latestT(), 2.0);
  EXPECT_TRUE(src.isNotEmpty());
}

TEST(RealtimeChartDataSource, SmoothsTowardsTheNewValue) {
  RealtimeChartDataSource src;
  src.add(pt(1.0, 10));
  src.add(pt(1.0, 20));  // same time: accepted and smoothed
  // The first value 10 is stored raw; the second moves towards 20 by the factor: 10 + (20 - 10) *
  // 0.85 = 18.5.
  EXPECT_DOUBLE_EQ(src.rawSamples()[1].load, 18.5);
  src.add({1.1, kNaN, 30, 30, 30, 30, 30});  // NaN passes through
  const auto p = src.rawSamples()[2];
  EXPECT_TRUE(std::isnan(p.position));
  EXPECT_DOUBLE_EQ(p.load, 18.5 + (30 - 18.5) * 0.85);
  src.add(pt(1.2, 40));  // finite after a NaN state value: stored raw
  EXPECT_EQ(src.rawSamples()[3].position, 40);
  // Load was still smoothed from 18.5: 18.5 + 11.5 * 0.85 = 28.275, then 28.275 + 11.725 * 0.85 ≈
  // 38.24, not 40.
  EXPECT_NE(src.rawSamples()[3].load, 40);
}

TEST(RealtimeChartDataSource, FactorOneAndForgettingTheStateStoreRaw) {
  RealtimeChartDataSource src;
  src.setSmoothingFactor(1.0);
  src.add(pt(0, 10));
  src.add(pt(1, 20));
  EXPECT_EQ(src.rawSamples()[1].speed, 20);
  src.setSmoothingFactor(0.5);
  src.add(pt(2, 30));
  // At factor 0.5 the value moves halfway from the stored 20 towards 30, which gives 25.
  EXPECT_EQ(src.rawSamples()[2].speed, 25);

  // The first three ways each drop the smoothing state, so the next point is stored raw as 100.
  // Way 3 sets a flag that is already on, so that point is smoothed from the last stored speed.
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    switch (way) {
      case 0: src.setSmoothing(false); src.setSmoothing(true); break;
      case 1: src.resetSmoothingState(); break;
      case 2: src.endLiveSegment(); break;
      case 3: src.setSmoothing(true); break;  // unchanged: keeps the state
    }
    const double last = src.rawSamples()[static_cast<std::int64_t>(src.rawSamples().length() - 1)].speed;
    src.add(pt(3 + way, 100));
    const double stored = src.rawSamples()[static_cast<std::int64_t>(src.rawSamples().length() - 1)].speed;
    EXPECT_EQ(stored, way == 3 ? last + (100 - last) * 0.5 : 100);
  }
  src.setSmoothing(false);
  // With smoothing off the value is stored as given, even though it is far from the last stored
  // speed.
  src.add(pt(10, 0));
  EXPECT_EQ(src.rawSamples()[static_cast<std::int64_t>(src.rawSamples().length() - 1)].speed, 0);
}

TEST(RealtimeChartDataSource, NormalizesTheFactor) {
  // Finite factors are clamped to the range from 0.01 to 1. NaN and infinities fall back to the
  // default 0.85.
  EXPECT_EQ(normalizeSmoothingFactor(5), 1.0);
  EXPECT_EQ(normalizeSmoothingFactor(0.001), 0.01);
  EXPECT_EQ(normalizeSmoothingFactor(kNaN), 0.85);
  EXPECT_EQ(normalizeSmoothingFactor(-kInf), 0.85);
  EXPECT_EQ(normalizeSmoothingFactor(0.3), 0.3);
}

TEST(RealtimeChartDataSource, TimeGoingBackStartsANewGeneration) {
  RealtimeChartDataSource src;
  for (int i = 0; i < 200; ++i) src.add(pt(1 + i * 0.01, i));
  const auto rev = src.revision();
  // The 200 points run from 1.00 to 2.99 s. A point 1 ms before the latest starts a new
  // generation: earlier samples are discarded, and the change costs exactly one revision.
  src.add(pt(src.latestT() - 0.001, 5));
  EXPECT_EQ(src.generation(), 1);
  EXPECT_EQ(src.revision(), rev + 1);
  EXPECT_EQ(src.rawSamples().length(), 1u);
  EXPECT_EQ(src.rawSamples()[0].position, 5);  // stored raw
  EXPECT_EQ(src.liveSegmentStartT(), src.latestT());
  // The level-of-detail data restarts with the new point, so it has no closed points from the old
  // generation.
  EXPECT_EQ(src.lod().lastAddedT(), src.latestT());
  EXPECT_TRUE(src.lod().closedPoints(models::RealtimeChartResolution::tenMilliseconds, RealtimeChartSeries::position)
                  .times()
                  .empty());
}

TEST(RealtimeChartDataSource, RefusedPointsChangeNothing) {
  RealtimeChartDataSource src;
  src.add(pt(1, 10));
  for (double t : {-1.0, kNaN, kInf}) {
    try {
      src.add(pt(t, 99));
      FAIL();
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "t");
      EXPECT_EQ(e.message(), "must be finite and non-negative");
    }
  }
  // Each of the three refused times throws before anything is stored, so neither the revision nor
  // the count moves.
  EXPECT_EQ(src.revision(), 1);
  EXPECT_EQ(src.rawSamples().length(), 1u);
  src.add(pt(1, 20));
  EXPECT_DOUBLE_EQ(src.rawSamples()[1].position, 18.5);  // smoothing state untouched
}

TEST(RealtimeChartDataSource, TrimAndResetCounters) {
  RealtimeChartDataSource src;
  // Even on an empty source, reset counts as both a restart and a change.
  src.reset();
  EXPECT_EQ(src.generation(), 1);
  EXPECT_EQ(src.revision(), 1);
  for (int i = 0; i < 100; ++i) src.add(pt(i * 0.1, i));
  const auto rev = src.revision();
  src.trim(600);
  // Trimming to 600 removes nothing here, so the revision stays the same. Trimming to 1 removes
  // points, so it costs one revision.
  EXPECT_EQ(src.revision(), rev);
  src.trim(1);
  EXPECT_EQ(src.revision(), rev + 1);
  EXPECT_LE(src.rawSamples().length(), 12u);
  src.reset();
  EXPECT_TRUE(src.isEmpty());
  EXPECT_EQ(src.latestT(), 0);
  EXPECT_FALSE(src.liveSegmentStartT());
}

TEST(RealtimeChartDataSource, RawSamplesFrom) {
  RealtimeChartDataSource src;
  for (int i = 0; i < 10; ++i) src.add(pt(i, i));
  // The query returns samples with t >= the limit. With samples at whole seconds, 4.5 starts at 5,
  // and 4 is inclusive, which gives 4..9 and so six samples.
  EXPECT_EQ(src.rawSamplesFrom(4.5).firstT(), 5);
  EXPECT_EQ(src.rawSamplesFrom(4).length(), 6u);
  EXPECT_EQ(src.rawSamplesFrom(100).length(), 0u);
  EXPECT_EQ(src.rawSamplesFrom(kNaN).length(), 10u);  // unordered counts as >=
}

TEST(RealtimeChartDataSource, SnapshotPicksRawOrLod) {
  RealtimeChartDataSource src;
  for (int i = 0; i <= 20'000; ++i) src.add(pt(i * 0.001, i));
  src.trim(600);  // the ring keeps 6000 points: 14..20 s
  const auto s = RealtimeChartSeries::position;

  // The 5001 points are the 1 ms steps from 15.000 to 20.000 inclusive, and they all lie inside
  // the retained ring.
  const auto near = src.snapshotForFrame(s, 15, 20, 300);  // budget 6000 >= 5001 points
  ASSERT_TRUE(near.raw());
  EXPECT_FALSE(near.lod());
  EXPECT_EQ(near.raw()->length(), 5001u);
  EXPECT_EQ(near.raw()->times()[0], 15);
  EXPECT_EQ(near.lastT(), 20);

  const auto far = src.snapshotForFrame(s, 0, 20, 50);  // raw does not cover 0..14 s
  EXPECT_FALSE(far.raw());
  ASSERT_TRUE(far.lod());
  // The level-of-detail view holds every series, not just the requested one, so current has
  // segments too.
  EXPECT_FALSE(far.lod()->segmentsFor(RealtimeChartSeries::current).empty());

  // A range with start equal to end still returns the single sample at that time.
  const auto point = src.snapshotForFrame(s, 18, 18, 50);
  ASSERT_TRUE(point.raw());
  EXPECT_EQ(point.raw()->length(), 1u);

  // Starting after the newest point: an empty raw run, not a clamp with its limits reversed.
  const auto after = src.snapshotForFrame(s, 25, 30, 50);
  ASSERT_TRUE(after.raw());
  EXPECT_EQ(after.raw()->length(), 0u);

  RealtimeChartDataSource empty;
  // With no samples there is no raw run, so the snapshot falls back to the level-of-detail view of
  // generation 0.
  EXPECT_TRUE(empty.snapshotForFrame(s, 0, 10, 50).lod());
  EXPECT_EQ(empty.snapshotForFrame(s, 0, 10, 50).generation(), 0);
}

TEST(RealtimeChartDataSource, SnapshotArgumentErrors) {
  RealtimeChartDataSource src;
  src.add(pt(1, 1));
  try {
    (void)src.snapshotForFrame(RealtimeChartSeries::load, 2, 1, 10);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Expected a finite time range with endT >= startT");
  }
  for (double pps : {0.0, -1.0, kNaN, kInf}) {
    try {
      (void)src.snapshotForFrame(RealtimeChartSeries::load, 0, 1, pps);
      FAIL();
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "pixelsPerSecond");
      EXPECT_EQ(e.message(), "must be finite and positive");
    }
  }
  // A NaN start fails the finite-range check, just as the reversed range above does.
  EXPECT_THROW(src.snapshotForFrame(RealtimeChartSeries::load, kNaN, 1, 10), ArgumentError);
}

// A snapshot taken earlier stays valid and unchanged while the source moves on.
TEST(RealtimeChartDataSource, SnapshotsOutliveLaterChanges) {
  RealtimeChartDataSource src;
  for (int i = 0; i < 3000; ++i) src.add(pt(i * 0.001, i));
  const auto snap = src.snapshotForFrame(RealtimeChartSeries::position, 0, src.latestT(), 1000);
  ASSERT_TRUE(snap.raw());
  const double first = snap.raw()->values(RealtimeChartSeries::speed)[10];
  // Reset and refill with negated values. The snapshot's raw run must keep its 3000 points and its
  // old values.
  src.reset();
  for (int i = 0; i < 10'000; ++i) src.add(pt(i * 0.001, -i));
  EXPECT_EQ(snap.raw()->values(RealtimeChartSeries::speed)[10], first);
  EXPECT_EQ(snap.raw()->length(), 3000u);
}

TEST(RealtimeChartDataSource, HandsOutOneWindowPerRevision) {
  RealtimeChartDataSource src;
  const auto empty = src.sharedRawSamples();
  // The window is cached per revision: repeated calls return the same pointer until the revision
  // changes.
  EXPECT_EQ(src.sharedRawSamples(), empty);
  src.add(pt(1.0, 1));
  const auto one = src.sharedRawSamples();
  EXPECT_NE(one, empty);
  EXPECT_EQ(src.sharedRawSamples(), one);
  EXPECT_EQ(one->length(), 1u);
  src.trim(100);  // nothing trimmed: same revision, same window
  EXPECT_EQ(src.sharedRawSamples(), one);
  src.add(pt(2.0, 2));
  EXPECT_EQ(one->length(), 1u);  // a window handed out does not change
  EXPECT_EQ(src.sharedRawSamples()->length(), 2u);
  src.reset();
  EXPECT_TRUE(src.sharedRawSamples()->empty());
}

}  // namespace
}  // namespace corvantis::chart
