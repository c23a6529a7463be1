/*
 * Checks the level-of-detail store behind the live chart. The store keeps three levels of time
 * buckets: 10 ms, 100 ms and 1 s. When a point lands in a later bucket, the open bucket closes and
 * keeps only its first, minimum, maximum and last points, in time order. Only closed buckets are
 * returned. A point earlier than the last one clears every level, and the 1 s level keeps 600
 * buckets. `selectResolution` picks the level to draw. `snapshotForFrame` joins coarse closed
 * buckets, finer ones and raw ring points into per-series segments that keep their own copy of the
 * data.
 */
#include "app/models/realtime_chart_lod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "app/models/value_errors.hpp"

namespace corvantis::models {
namespace {

using Res = RealtimeChartResolution;
using Points = std::vector<std::pair<double, double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Flattens a segment's parallel time and value arrays into pairs, so they can be compared as one
// value.
Points pointsOf(const RealtimeChartSeriesSegment& s) {
  Points out;
  for (std::size_t i = 0; i < s.length(); ++i) out.emplace_back(s.times()[i], s.values()[i]);
  return out;
}

Points closed(const RealtimeChartLod& lod, Res r, RealtimeChartSeries s = RealtimeChartSeries::position) {
  return pointsOf(lod.closedPoints(r, s));
}

// Sets position to v and the second series to -v, leaving the other series at zero. Because the
// second series mirrors the first, its minimum and maximum swap places.
void addPosition(RealtimeChartLod& lod, double t, double v) { lod.addValues(t, v, -v, 0, 0, 0, 0); }

TEST(RealtimeChartLod, EnumTextForms) {
  EXPECT_EQ(toString(RealtimeChartSeries::temperature), "RealtimeChartSeries.temperature");
  EXPECT_EQ(toString(Res::hundredMilliseconds), "RealtimeChartResolution.hundredMilliseconds");
  EXPECT_EQ(seriesKey(RealtimeChartSeries::voltage), "voltage");
}

TEST(RealtimeChartLod, BucketClosesWithFirstMinMaxLastInTimeOrder) {
  RealtimeChartLod lod;
  addPosition(lod, 0.001, 5);
  addPosition(lod, 0.003, 9);
  addPosition(lod, 0.005, 1);
  addPosition(lod, 0.008, 4);
  EXPECT_TRUE(closed(lod, Res::tenMilliseconds).empty());  // still open
  // 0.012 falls in the next 10 ms bucket, so the first bucket closes. With exactly four points,
  // all of them are kept.
  addPosition(lod, 0.012, 7);
  EXPECT_EQ(closed(lod, Res::tenMilliseconds), (Points{{0.001, 5}, {0.003, 9}, {0.005, 1}, {0.008, 4}}));
  // The mirrored series has its maximum first.
  EXPECT_EQ(closed(lod, Res::tenMilliseconds, RealtimeChartSeries::load),
            (Points{{0.001, -5}, {0.003, -9}, {0.005, -1}, {0.008, -4}}));
  // No 100 ms bucket has closed yet.
  EXPECT_TRUE(closed(lod, Res::hundredMilliseconds).empty());
}

TEST(RealtimeChartLod, APointJustBelowABoundaryStaysInItsBucket) {
  RealtimeChartLod lod;
  addPosition(lod, 0.001, 5);
  addPosition(lod, 0.004, 1);
  addPosition(lod, 0.006, 9);
  addPosition(lod, 0.008, 3);      // dropped: neither first, extreme nor last
  addPosition(lod, 0.0099996, 4);  // 9999.6 µs: still bucket 0, and its last point
  addPosition(lod, 0.015, 2);
  EXPECT_EQ(closed(lod, Res::tenMilliseconds), (Points{{0.001, 5}, {0.004, 1}, {0.006, 9}, {0.0099996, 4}}));
}

TEST(RealtimeChartLod, SinglePointBucketAndTiesAndNaN) {
  RealtimeChartLod lod;
  addPosition(lod, 0.001, 3);
  // Bucket 0 closes holding a single point, which is returned once and not four times.
  addPosition(lod, 0.011, 2);  // closes a one-point bucket
  addPosition(lod, 0.013, 5);
  addPosition(lod, 0.015, 2);  // equal minimum: the earlier one stays
  addPosition(lod, 0.021, kNaN);
  addPosition(lod, 0.023, 1);  // NaN first value: min and max stay NaN
  addPosition(lod, 0.031, 0);
  // Bucket 1 gives first (0.011, which is also the minimum), maximum and last. Bucket 2 starts
  // with NaN, so its minimum and maximum stay on that first point and only first and last remain.
  // Bucket 3 is still open. That makes 1 + 3 + 2 = 6 points.
  const auto got = closed(lod, Res::tenMilliseconds);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], (std::pair<double, double>{0.001, 3}));
  EXPECT_EQ(got[1], (std::pair<double, double>{0.011, 2}));
  EXPECT_EQ(got[2], (std::pair<double, double>{0.013, 5}));
  EXPECT_EQ(got[3], (std::pair<double, double>{0.015, 2}));
  EXPECT_EQ(got[4].first, 0.021);
  EXPECT_TRUE(std::isnan(got[4].second));
  EXPECT_EQ(got[5], (std::pair<double, double>{0.023, 1}));
}

TEST(RealtimeChartLod, EarlierPointClearsEveryLevel) {
  RealtimeChartLod lod;
  // Points run to 2.99 s, which closes 1 s buckets 0 and 1.
  for (int i = 0; i < 300; ++i) addPosition(lod, i * 0.01, i);
  EXPECT_FALSE(closed(lod, Res::oneSecond).empty());
  // 1.0 is earlier than the last point, 2.99, so every level is cleared and the store starts again
  // from 1.0.
  addPosition(lod, 1.0, 1);
  for (auto r : {Res::tenMilliseconds, Res::hundredMilliseconds, Res::oneSecond}) EXPECT_TRUE(closed(lod, r).empty());
  EXPECT_EQ(lod.lastAddedT(), 1.0);
}

TEST(RealtimeChartLod, RefusesBadTimesAndChangesNothing) {
  RealtimeChartLod lod;
  addPosition(lod, 1.0, 1);
  // A negative, NaN or infinite time throws before anything is stored, so the last time stays at
  // 1.0.
  for (double t : {-0.001, kNaN, std::numeric_limits<double>::infinity()}) {
    try {
      addPosition(lod, t, 1);
      FAIL();
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "t");
      EXPECT_EQ(e.message(), "must be finite and non-negative");
    }
  }
  EXPECT_EQ(lod.lastAddedT(), 1.0);
}

TEST(RealtimeChartLod, OneSecondLevelKeeps600Buckets) {
  RealtimeChartLod lod;
  // There is one point per second, at s + 0.5. Bucket 700 stays open, and 700 closed buckets are
  // cut to the newest 600.
  for (int s = 0; s <= 700; ++s) addPosition(lod, s + 0.5, s);
  // Bucket 699 closed last: buckets 100..699 remain.
  const auto got = closed(lod, Res::oneSecond);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().first, 100.5);
  EXPECT_EQ(got.back().first, 699.5);
  EXPECT_EQ(got.size(), 600u);
}

TEST(RealtimeChartLod, SelectResolution) {
  RealtimeChartLod lod;
  struct Case {
    bool covers;
    std::int64_t rawCount;
    double pps, startT, endT;
    Res expected;
  };
  // The 4000 for the second case comes from the 10 ms level over 10 s: 1000 buckets of four points
  // each. That is 4000 points, just within the budget, while 5000 raw points are over it. When the
  // raw data does not cover the range, raw is not chosen unless the range is empty. When no level
  // fits, the coarsest one is used.
  const Case cases[] = {
      {true, 2000, 100, 0, 10, Res::raw},
      {true, 5000, 100, 0, 10, Res::tenMilliseconds},  // needs exactly 4000
      {true, 5000, 50, 0, 10, Res::hundredMilliseconds},
      {false, 10, 100, 0, 10, Res::tenMilliseconds},
      {false, 0, 100, 3, 3, Res::raw},
      {true, 1, 0.001, 0, 10, Res::raw},
      {false, 1, 0.001, 0, 1, Res::oneSecond},  // budget 0.004: nothing fits
      {true, 4001, 100, 0, 10, Res::tenMilliseconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.covers << " " << c.rawCount << " " << c.pps);
    EXPECT_EQ(lod.selectResolution(c.covers, c.rawCount, c.pps, c.startT, c.endT), c.expected);
  }
  // An end before the start, a NaN bound, or a zero or NaN points-per-second value is refused.
  EXPECT_THROW(lod.selectResolution(true, 1, 100, 2, 1), ArgumentError);
  EXPECT_THROW(lod.selectResolution(true, 1, 100, kNaN, 1), ArgumentError);
  EXPECT_THROW(lod.selectResolution(true, 1, 0, 0, 1), ArgumentError);
  EXPECT_THROW(lod.selectResolution(true, 1, kNaN, 0, 1), ArgumentError);
}

// Steady 1 kHz stream of position = t over 3.5 s, raw points for the newest part only.
class LodSnapshot : public testing::Test {
 protected:
  void SetUp() override {
    // There are 3501 points at 1 ms, from 0 to 3.5 s. The store holds all of them. The ring is
    // trimmed to 0.5 s, so it keeps only the points from 3.0 s onward.
    for (int i = 0; i <= 3500; ++i) {
      const double t = i * 0.001;
      lod.addValues(t, t, 0, 0, 0, 0, 0);
      ring.addValues(t, t, 0, 0, 0, 0, 0);
    }
    ring.trimForStore(0.5);
  }
  RealtimeChartLod lod;
  RealtimeSampleRing ring;
};

TEST_F(LodSnapshot, WalksFromTheCoarseLevelDownToRawPoints) {
  const auto snap = lod.snapshotForFrame(ring.window(), Res::oneSecond, 0.0, 3.5);
  const auto& segs = snap.segmentsFor(RealtimeChartSeries::position);
  // The 1 s level up to its open bucket at 3 s, then the 100 ms level from 3 s up to its open bucket,
  // which starts at endT; the raw point at endT closes the list.
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].times()[0], 0.0);
  EXPECT_LT(segs[0].times()[segs[0].length() - 1], 3.0);
  EXPECT_GE(segs[1].times()[0], 3.0);
  EXPECT_LT(segs[1].times()[segs[1].length() - 1], 3.5);
  // Only the ring points from the end of the last closed 100 ms bucket are added, and that leaves
  // the single point at 3.5.
  ASSERT_EQ(segs[2].length(), 1u);
  EXPECT_EQ(segs[2].times()[0], 3.5);
  // Every series gets its own list.
  EXPECT_EQ(snap.segmentsFor(RealtimeChartSeries::voltage).size(), 3u);
}

TEST_F(LodSnapshot, RangeInsideClosedBucketsStopsAtEndT) {
  // The 10 ms level has closed buckets all the way through 1..2 s, so one segment covers the range
  // and no raw points are needed.
  const auto snap = lod.snapshotForFrame(ring.window(), Res::tenMilliseconds, 1.0, 2.0);
  const auto& segs = snap.segmentsFor(RealtimeChartSeries::position);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].times()[0], 1.0);
  EXPECT_LE(segs[0].times()[segs[0].length() - 1], 2.0);
  EXPECT_GE(segs[0].times()[segs[0].length() - 1], 1.99);
}

TEST_F(LodSnapshot, SegmentsOutliveTheStoreMovingOn) {
  auto snap = lod.snapshotForFrame(ring.window(), Res::tenMilliseconds, 0.0, 3.5);
  const auto before = pointsOf(snap.segmentsFor(RealtimeChartSeries::position)[0]);
  // Clearing and refilling the store must not alter a snapshot that was already taken.
  lod.clear();
  ring.resetWith();
  for (int i = 0; i < 5000; ++i) lod.addValues(i * 0.001, -1, 0, 0, 0, 0, 0);
  EXPECT_EQ(pointsOf(snap.segmentsFor(RealtimeChartSeries::position)[0]), before);
}

TEST_F(LodSnapshot, EmptyLodGivesRawOnlyAndRawResolutionIsRefused) {
  RealtimeChartLod empty;
  // With no level data, the range is drawn from the ring alone: 3.4 to 3.5 at 1 ms, both ends
  // included, gives 101 points.
  const auto snap = empty.snapshotForFrame(ring.window(), Res::hundredMilliseconds, 3.4, 3.5);
  const auto& segs = snap.segmentsFor(RealtimeChartSeries::position);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].length(), 101u);
  // An empty ring together with an empty store gives no segments for any series.
  const auto none = empty.snapshotForFrame(RealtimeSampleWindow(), Res::oneSecond, 0, 1);
  EXPECT_TRUE(none.segmentsFor(RealtimeChartSeries::load).empty());
  try {
    (void)lod.snapshotForFrame(ring.window(), Res::raw, 0, 1);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "resolution");
    EXPECT_EQ(e.message(), "must be an LOD");
  }
  EXPECT_THROW(lod.snapshotForFrame(ring.window(), Res::oneSecond, 2, 1), ArgumentError);
}

}  // namespace
}  // namespace corvantis::models
