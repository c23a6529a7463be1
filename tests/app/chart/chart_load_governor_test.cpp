#include "app/chart/chart_load_governor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvantis::chart {
namespace {

// One frame whose raster phase (and optionally build phase) lasts the given microseconds, ending at endMicros.
ChartFrameTiming frame(std::int64_t endMicros, std::int64_t rasterMicros, std::int64_t buildMicros = 1000) {
  return {endMicros - rasterMicros - buildMicros, endMicros - rasterMicros, endMicros - rasterMicros, endMicros};
}

TEST(ChartLoadGovernor, BudgetFromRefreshRate) {
  struct Case {
    double hz;
    int budget;
  };
  const Case cases[] = {{60, 16667}, {144, 6944}, {24, 33333}, {300, 4167}, {0, 16000}, {-5, 16000}};
  for (const auto& c : cases) {
    ChartLoadGovernor g;
    EXPECT_EQ(g.frameBudgetMicros(), 16000);
    g.updateForRefreshRate(c.hz);
    EXPECT_EQ(g.frameBudgetMicros(), c.budget) << c.hz;
  }
}

TEST(ChartLoadGovernor, MeasuredIntervalIsTheLowerQuartile) {
  ChartLoadGovernor g;
  double t = 1;
  EXPECT_FALSE(g.observe(t));
  const double dts[] = {0.020, 0.011, 0.050, 0.012, 0.030, 0.040, 0.013, 0.060};
  for (double dt : dts) g.observe(t += dt);
  // 8 intervals: position 2 of the sorted list.
  EXPECT_EQ(g.frameBudgetMicros(), 13000);
  g.observe(t += 0.070);
  g.observe(t += 0.080);
  EXPECT_EQ(g.frameBudgetMicros(), 13000);  // 10 intervals: still position 2
  // Gaps, repeats and backward steps add nothing.
  ChartLoadGovernor h;
  h.observe(1);
  for (int i = 0; i < 7; ++i) h.observe(1 + 0.01 * (i + 1));
  h.observe(0.5);
  h.observe(0.5);
  h.observe(0.7);  // 0.2 s: the application was idle
  EXPECT_EQ(h.frameBudgetMicros(), 16000);
  h.observe(0.71);
  EXPECT_EQ(h.frameBudgetMicros(), 10000);
}

TEST(ChartLoadGovernor, KeepsTheLatest61Intervals) {
  ChartLoadGovernor g;
  double t = 0.001;
  g.observe(t);
  for (int i = 0; i < 20; ++i) g.observe(t += 0.001);  // old short intervals
  for (int i = 0; i < 61; ++i) g.observe(t += 0.02);
  EXPECT_EQ(g.frameBudgetMicros(), 20000);
}

TEST(ChartLoadGovernor, EntersAfterThreeSlowFramesInARow) {
  ChartLoadGovernor g;
  std::vector<ChartFrameTiming> alternating;
  for (int i = 0; i < 20; ++i) alternating.push_back(frame(1'000'000 + i * 20'000, i % 2 == 0 ? 17'000 : 5'000));
  g.observeFrameTimings(alternating);
  EXPECT_FALSE(g.degraded());

  const std::vector<ChartFrameTiming> slow{frame(2'000'000, 17'000), frame(2'020'000, 17'000),
                                           frame(2'040'000, 17'000)};
  g.observeFrameTimings(std::span(slow).first(2));
  EXPECT_FALSE(g.degraded());
  g.observeFrameTimings(std::span(slow).subspan(2));
  EXPECT_TRUE(g.degraded());

  ChartLoadGovernor build;
  build.observeFrameTimings(std::vector{frame(1, 0, 16'001), frame(2, 0, 16'001), frame(3, 0, 16'001)});
  EXPECT_TRUE(build.degraded());
  ChartLoadGovernor exact;  // at the budget is not over it
  exact.observeFrameTimings(std::vector{frame(1, 16'000), frame(2, 16'000), frame(3, 16'000)});
  EXPECT_FALSE(exact.degraded());
}

TEST(ChartLoadGovernor, LeavesAfterASecondAndEightCleanFrames) {
  ChartLoadGovernor g;
  std::vector<ChartFrameTiming> slow;
  for (int i = 0; i < 3; ++i) slow.push_back(frame(10'000'000 + i * 20'000, 20'000));
  g.observeFrameTimings(slow);  // entered at 10.04 s; slow raster counter 3
  ASSERT_TRUE(g.degraded());
  // Three clean frames drain the counter, then more clean ones: but the second has not passed.
  std::vector<ChartFrameTiming> early;
  for (int i = 0; i < 12; ++i) early.push_back(frame(10'100'000 + i * 20'000, 5'000));
  g.observeFrameTimings(early);
  EXPECT_TRUE(g.degraded());
  // After the second: a slow frame, then only 7 clean ones in this batch.
  std::vector<ChartFrameTiming> late{frame(11'100'000, 20'000)};
  for (int i = 1; i <= 7; ++i) late.push_back(frame(11'100'000 + i * 20'000, 5'000));
  g.observeFrameTimings(late);
  EXPECT_TRUE(g.degraded());
  g.observeFrameTimings(std::vector{frame(11'300'000, 5'000)});
  EXPECT_FALSE(g.degraded());
}

}  // namespace
}  // namespace corvantis::chart
