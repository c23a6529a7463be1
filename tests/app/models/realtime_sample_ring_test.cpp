/*
 * Checks the sample ring that holds live samples as one array per series. It starts at a capacity
 * of 1024. When full, it compacts in place if at most half of its slots are live, and otherwise
 * doubles. At its upper limit it drops its oldest half instead of growing. Trimming cuts by a time
 * retention and also caps the count at 6000. A window is a read-only view that keeps reading its
 * own arrays after the ring grows, compacts or resets.
 */
#include "app/models/realtime_sample_ring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/models/value_errors.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::models {
namespace {

// Each series gets t plus a different offset from 1 to 6, so a read from the wrong series shows up
// as a wrong value.
void addAt(RealtimeSampleRing& ring, double t) { ring.addValues(t, t + 1, t + 2, t + 3, t + 4, t + 5, t + 6); }

void fill(RealtimeSampleRing& ring, int n, double t0 = 0, double step = 0.001) {
  for (int i = 0; i < n; ++i) addAt(ring, t0 + i * step);
}

TEST(RealtimeSampleRing, StartsEmptyAtCapacity1024) {
  RealtimeSampleRing ring;
  EXPECT_EQ(ring.capacity(), 1024);
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.lastT(), 0.0);
}

TEST(RealtimeSampleRing, CapacityForClamps) {
  // Requested capacities are clamped to the range 16..4194304.
  EXPECT_EQ(RealtimeSampleRing::capacityFor(3), 16);
  EXPECT_EQ(RealtimeSampleRing::capacityFor(-5), 16);
  EXPECT_EQ(RealtimeSampleRing::capacityFor(5000), 5000);
  EXPECT_EQ(RealtimeSampleRing::capacityFor(10'000'000), 4'194'304);
}

TEST(RealtimeSampleRing, FullRingCompactsWhenAtMostHalfIsLiveAndGrowsOtherwise) {
  RealtimeSampleRing ring;
  fill(ring, 1024);
  // 1024 slots with 512 live is exactly half, so the next append compacts in place and the
  // capacity stays 1024.
  ring.discardFront(512);  // 512 live: exactly half
  addAt(ring, 2.0);
  EXPECT_EQ(ring.capacity(), 1024);
  EXPECT_EQ(ring.count(), 513);

  RealtimeSampleRing growing;
  fill(growing, 1024);
  // 513 live is over half, so the ring doubles to 2048. The oldest live sample is slot 511, at t =
  // 0.511.
  growing.discardFront(511);  // 513 live: above half
  addAt(growing, 2.0);
  EXPECT_EQ(growing.capacity(), 2048);
  EXPECT_EQ(growing.count(), 514);
  EXPECT_EQ(growing.window()[0].t, 0.511);
  EXPECT_EQ(growing.lastT(), 2.0);
}

// A full ring at its upper limit must neither grow nor write past its arrays: it drops its oldest half.
TEST(RealtimeSampleRing, FullRingAtTheLimitDropsItsOldestPoints) {
  // The arguments are a starting capacity of 16 and a limit of 64.
  RealtimeSampleRing ring(16, 64);
  fill(ring, 64);
  EXPECT_EQ(ring.capacity(), 64);
  // The full ring drops its oldest 32 samples and then appends: 32 + 1 = 33 live, starting at slot
  // 32, t = 0.032.
  addAt(ring, 1.0);
  EXPECT_EQ(ring.capacity(), 64);
  EXPECT_EQ(ring.count(), 33);
  auto w = ring.window();
  EXPECT_DOUBLE_EQ(w.firstT(), 0.032);
  EXPECT_EQ(w.lastT(), 1.0);
  // Keeps going for many more appends without growing.
  fill(ring, 1000, 2.0);
  EXPECT_EQ(ring.capacity(), 64);
  EXPECT_LE(ring.count(), 64);
  EXPECT_DOUBLE_EQ(ring.lastT(), 2.0 + 999 * 0.001);
}

TEST(RealtimeSampleRing, TrimKeepsAtMostTheNewest6000) {
  for (int live : {6000, 6001}) {
    SCOPED_TRACE(live);
    RealtimeSampleRing ring;
    fill(ring, live);
    // A 600 s retention cuts nothing by time here, so the 6000 cap alone decides. With 6001
    // samples the oldest one goes, leaving a first time of 0.001.
    ring.trimForStore(600);
    EXPECT_EQ(ring.count(), 6000);
    EXPECT_EQ(ring.window().firstT(), (live - 6000) * 0.001);
  }
}

TEST(RealtimeSampleRing, TrimCutsByRetentionAndTreatsNegativeAsZero) {
  RealtimeSampleRing ring;
  fill(ring, 100, 0, 0.1);  // 0.0 .. 9.9
  // The cut is the last time minus the retention, 9.9 − 2.0 = 7.9. Floating-point error may keep
  // slot 79, so up to 22 samples can remain.
  ring.trimForStore(2.0);   // cut 7.9 (within float error of slot 79)
  EXPECT_GE(ring.window().firstT(), 7.9 - 1e-9);
  EXPECT_LE(ring.count(), 22);

  RealtimeSampleRing same;
  fill(same, 10, 0, 0.1);
  addAt(same, 0.9);  // two points at the newest time
  // A negative retention counts as 0, which keeps only the samples at the newest time: the two at
  // 0.9.
  same.trimForStore(-3);
  EXPECT_EQ(same.count(), 2);
  EXPECT_EQ(same.window().firstT(), 0.9);

  RealtimeSampleRing empty;
  empty.trimForStore(0);
  EXPECT_EQ(empty.count(), 0);
}

TEST(RealtimeSampleRing, NaNRetentionCutsNothingByTime) {
  RealtimeSampleRing ring;
  fill(ring, 50);
  // A NaN cut time removes nothing, and 50 samples are well under the 6000 cap.
  ring.trimForStore(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(ring.count(), 50);
}

TEST(RealtimeSampleRing, WindowBoundsAndErrors) {
  RealtimeSampleRing ring;
  fill(ring, 5);
  // A start equal to the count gives an empty window. A start past the count, or a negative one,
  // throws a RangeError.
  EXPECT_EQ(ring.window(5).length(), 0u);
  EXPECT_THROW(ring.window(6), RangeError);
  EXPECT_THROW(ring.window(-1), RangeError);
  // The window starts at slot 2, so its index 0 is t = 0.002.
  auto w = ring.window(2);
  ASSERT_EQ(w.length(), 3u);
  EXPECT_EQ(w[0].t, 0.002);
  EXPECT_EQ(w[0].voltage, 0.002 + 6);
  try {
    (void)w[3];
    FAIL();
  } catch (const IndexError& e) {
    EXPECT_EQ(e.name(), "index");
  }
  EXPECT_THROW(w.timeAt(-1), IndexError);
  auto empty = ring.window(5);
  try {
    (void)empty.firstT();
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "No element");
  }
  EXPECT_THROW(empty.lastT(), StateError);
}

TEST(RealtimeSampleRing, DiscardFrontClamps) {
  RealtimeSampleRing ring;
  fill(ring, 5);
  // A negative count discards nothing, and a count past the end discards everything. An empty ring
  // reports its last time as 0.0.
  ring.discardFront(-2);
  EXPECT_EQ(ring.count(), 5);
  ring.discardFront(99);
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.lastT(), 0.0);
}

TEST(RealtimeSampleRing, WindowsOutliveCompactionGrowthAndReset) {
  RealtimeSampleRing ring(16, RealtimeSampleRing::kMaxCapacity);
  fill(ring, 10);
  const auto before = ring.window();
  // The window's values are copied out before the ring is changed. Every later step must leave
  // what the window reads equal to these copies.
  std::vector<double> times(before.soaTimes().begin(), before.soaTimes().end());
  std::vector<double> speeds(before.soaValues(2).begin(), before.soaValues(2).end());
  fill(ring, 100, 1.0);  // grows several times
  ring.discardFront(90);
  fill(ring, 200, 2.0);  // compacts
  ring.resetWith();
  fill(ring, 30, 0.0005);  // writes into fresh arrays only
  ASSERT_EQ(before.length(), 10u);
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(before.soaTimes()[i], times[i]);
    EXPECT_EQ(before.soaValues(2)[i], speeds[i]);
    EXPECT_EQ(before[static_cast<std::int64_t>(i)].speed, speeds[i]);
  }
}

TEST(RealtimeSampleRing, ResetKeepsCapacity) {
  RealtimeSampleRing ring;
  fill(ring, 1500);
  // 1500 samples exceed 1024, so the ring doubled once. A reset empties it but keeps those 2048
  // slots.
  EXPECT_EQ(ring.capacity(), 2048);
  ring.resetWith();
  EXPECT_EQ(ring.capacity(), 2048);
  EXPECT_EQ(ring.count(), 0);
}

TEST(RealtimeSampleWindow, OverArraysChecksItsRange) {
  auto times = std::make_shared<const ChartBuffer>(std::vector<double>{1, 2, 3});
  RealtimeSampleWindow::Values values;
  for (auto& v : values) v = std::make_shared<const ChartBuffer>(std::vector<double>{10, 20, 30});
  // The arguments are a start of 1 and a length of 2, over three-element arrays, so the window
  // sees elements 1 and 2.
  auto w = RealtimeSampleWindow::overArrays(times, values, 1, 2);
  EXPECT_EQ(w.firstT(), 2);
  std::vector<double> seen;
  for (const auto& p : w) seen.push_back(p.load);
  EXPECT_EQ(seen, (std::vector<double>{20, 30}));
  // The range must lie within the arrays: 2 + 2 > 3, a negative start, and a start of 4 are all
  // refused.
  EXPECT_THROW(RealtimeSampleWindow::overArrays(times, values, 2, 2), RangeError);
  EXPECT_THROW(RealtimeSampleWindow::overArrays(times, values, -1, 1), RangeError);
  EXPECT_THROW(RealtimeSampleWindow::overArrays(times, values, 4, 0), RangeError);
  values[3] = std::make_shared<const ChartBuffer>(std::vector<double>{1});
  // Every value array must also be long enough for the range, and a one-element array is not.
  EXPECT_THROW(RealtimeSampleWindow::overArrays(times, values, 0, 3), RangeError);
  // Only series indices 0 to 5 exist, so index 6 is refused.
  EXPECT_THROW(w.soaValues(6), RangeError);
}

TEST(RealtimeFeedback, StartsAtTimeout) {
  RealtimeFeedback f;
  EXPECT_EQ(f.position, 0);
  EXPECT_FALSE(f.moving);
  EXPECT_EQ(f.status, "timeout");
}

}  // namespace
}  // namespace corvantis::models
