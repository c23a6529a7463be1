/*
 * Exercises the helpers that turn chart samples into drawable series: render style from the store,
 * the growable ChartValueSeries buffer, context spans, device-pixel snapping and time-to-column
 * buckets. Most tests cover the windowing, which cuts each pixel column down to its first,
 * minimum, maximum and last points and adds interpolated points at the window edges. Later tests
 * build plot paths from a sample ring and combine or window snapshot segments. The helpers ringOf
 * and pairs let each case give its input and expected output as plain (time, value) lists.
 */
#include "app/chart/chart_series_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>

#include "tests/app/chart/fake_chart_store_view.hpp"

namespace corvantis::chart {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using detail::Series;
// The last field picks the sample channel: voltage reads channel 5, which
// SnapshotRawSegmentIsDecimatedFromItsStart confirms by getting values 5 to 7.
const Series kPosition{"position", 0xFFFFFFFF, true, 0};
const Series kVoltage{"voltage", 0xFFA247CC, true, 5};

models::RealtimeSampleRing ringOf(const std::vector<std::pair<double, double>>& points) {
  models::RealtimeSampleRing ring;
  // Every channel gets the same value, so any Series sees the given point whatever channel it
  // reads.
  for (auto [t, v] : points) ring.addValues(t, v, v, v, v, v, v);
  return ring;
}

std::vector<std::pair<double, double>> pairs(const ChartValueSeries& s) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t k = 0; k < s.length(); ++k) out.emplace_back(s.timeAt(k), s.valueAt(k));
  return out;
}

TEST(ChartSeriesPaths, StyleFromStore) {
  FakeChartStoreView store;
  store.width = 3;
  store.antiAlias = false;
  const auto style = chartRenderStyleFromStore(store);
  // Width and anti-aliasing come straight from the store; the degraded tail style is expected to
  // leave this style unchanged, and the hash depends on the anti-alias flag.
  EXPECT_EQ(style, (ChartRenderStyle{3, false}));
  EXPECT_EQ(degradedChartTailStyle(style), style);
  EXPECT_NE(style.hash(), (ChartRenderStyle{3, true}).hash());
}

TEST(ChartSeriesPaths, ValueSeriesGrowsByDoubling) {
  ChartValueSeries s;
  EXPECT_EQ(s.capacity(), 0u);
  s.add(1, 2);
  // The first add allocates room for 32 time and value pairs, and the 33rd pair doubles it to 64;
  // the first point stays (1, 2), so the last value is 31.
  EXPECT_EQ(s.capacity(), 32u);  // 64 floats
  for (int i = 0; i < 32; ++i) s.add(i, i);
  EXPECT_EQ(s.capacity(), 64u);
  EXPECT_EQ(s.length(), 33u);
  EXPECT_EQ(s.timeAt(0), 1);
  EXPECT_EQ(s.valueAt(32), 31);
}

TEST(ChartSeriesPaths, ContextSnapAndBuckets) {
  const ChartRenderStyle style;
  // The context is the larger of the sample period and one pixel's time: at 50 px/s a pixel is
  // 0.02 s, which beats a 0.01 s period but not a 0.05 s one; non-finite or tiny inputs floor at
  // one microsecond.
  EXPECT_EQ(chartPathContextSecs(style, 0.01, 50), 0.02);
  EXPECT_EQ(chartPathContextSecs(style, 0.05, 50), 0.05);
  EXPECT_EQ(chartPathContextSecs(style, kNaN, kInf), 0.000001);
  EXPECT_EQ(chartPathContextSecs(style, 0.0000005, -1), 0.000001);

  // Offsets snap to whole device pixels: 10.3 at ratio 2 is 20.6, rounded to 21, giving 10.5; at
  // ratio 1.5, 15.45 rounds to 15 (10.0) and 15.6 rounds to 16; NaN gives 0, and a zero ratio
  // leaves the offset alone.
  EXPECT_EQ(snapChartOffsetToDevicePixels(10.3, 2), 10.5);
  EXPECT_EQ(snapChartOffsetToDevicePixels(10.3, 1.5), 10.0);
  EXPECT_EQ(snapChartOffsetToDevicePixels(10.4, 1.5), 16 / 1.5);
  EXPECT_EQ(snapChartOffsetToDevicePixels(kNaN, 2), 0);
  EXPECT_EQ(snapChartOffsetToDevicePixels(10.3, 0), 10.3);
  EXPECT_EQ(chartVisualScrollOffsetPixels(100, 2.5, 1), 150);
  EXPECT_EQ(chartVisualScrollOffsetPixels(kInf, 2.5, 1), 0);
  EXPECT_EQ(chartGeometryBucketOffsetPixels(1, 100, 1.0042, 1), 0);

  // columns, ratio, pps, offset, startT, t, originT, span -> bucket
  struct Case {
    int columns;
    double r, pps, offset, startT, t, originT, span;
    int expected;
  };
  const Case cases[] = {
      {0, 1, 100, 0, 0, 0.5, 0, 1, 0},              // no columns
      {100, 1, 100, 0, 0, 0.504, 0, 1, 50},         // x rounds to the nearest device pixel
      {100, 1, 100, 0, 0, 0.505, 0, 1, 51},
      {100, 2, 100, 0, 0, 0.503, 0, 1, 50},         // 50.3 snaps to 50.5
      {100, 1, 100, 10, 0.1, 0.2, 0, 1, 10},        // relative to the range start
      {100, 1, 100, 0, 0, 5.0, 0, 1, 100},          // clamped high: columns + 1 buckets
      {100, 1, 100, 0, 0, -5.0, 0, 1, 0},           // clamped low
      {100, 1, 100, 0, 0, 1e307, 0, 1, 0},          // not finite after scaling: x = 0
      {100, 1, 100, -1e300, 0, 0.5, 0, 1, 100},     // far beyond int before the clamp
      {100, 1, 0, 0, 0, 0.25, 0, 1, 25},            // no scale: by fraction of the span
      {100, 1, 0, 0, 0, 0.25, 0, 0, 100},           // ... an empty span
      {100, 1, 0, 0, 0, 0, 0, 0, 0},                // ... and a NaN fraction
  };
  // The bucket is the floor of the snapped x: 0.505 s at 100 px/s rounds to 51 and lands in 51,
  // while at ratio 2, 50.3 snaps to 50.5 and floors to 50.
  for (const auto& c : cases) {
    EXPECT_EQ(chartPixelBucketForTime(c.columns, c.r, c.pps, c.offset, c.startT, c.t, c.originT, c.span), c.expected)
        << c.columns << " " << c.pps << " " << c.offset << " " << c.t;
  }
}

TEST(ChartSeriesPaths, FrameContextRoundsUpToAnEighthMillisecond) {
  const ChartRenderStyle style;
  struct Case {
    double period, pixelsPerSecond, context;
  };
  // 0.01001 s is 80.08 eighths of a millisecond, rounded up to 81, giving 0.010125 s; tiny float
  // jitter around 0.01 adds no step.
  const Case cases[] = {
      {0.01, 133, 0.01},
      {0.010000000000000009, 133, 0.01},  // a jittered 10 ms keeps its step
      {0.009999999999999787, 133, 0.01},
      {0.01001, 133, 0.010125},
      {0.0003, 10, 0.1},       // the pixel wins
      {0, 0, 0.000125},        // at least one step
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(chartFrameContextSecs(style, c.period, c.pixelsPerSecond), c.context) << c.period;
    // The frame context is never smaller than the path context, within 1e-9.
    EXPECT_GE(chartFrameContextSecs(style, c.period, c.pixelsPerSecond) + 1e-9,
              chartPathContextSecs(style, c.period, c.pixelsPerSecond));
  }
}

TEST(ChartSeriesPaths, ArrayValueAtTime) {
  const std::vector<double> times{1, 2, 2, 4};
  const std::vector<double> values{10, 20, 30, 50};
  struct Case {
    double x, expected;
  };
  // Values interpolate linearly and hold beyond the ends; at the repeated time 2 the first value,
  // 20, is used and just after it the second, 30, so 3 lies halfway from 30 to 50.
  const Case cases[] = {{0, 10}, {1, 10}, {1.5, 15}, {2, 20}, {2 + 1e-10, 30}, {3, 40}, {4, 50}, {9, 50},
                        {4 - 1e-10, 50}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(detail::arrayValueAtTime(times, values, c.x), c.expected) << c.x;
}

TEST(ChartSeriesPaths, DecimatesPerColumnToFirstMinMaxLast) {
  // 1,000 points over 100 columns: at most 4 per column, each column's extremes kept.
  std::vector<double> times, values;
  for (int i = 0; i < 1000; ++i) {
    times.push_back(i * 0.001);
    values.push_back(std::sin(i * 0.37) * 100 + (i % 7));
  }
  const auto out = windowDecimatedSeriesValuesFromArrays(times, {values}, 1, 0.999, 100.1, 100, 0, 0, 0);
  ASSERT_EQ(out.size(), 1u);
  const auto pts = pairs(out[0]);
  std::map<int, std::vector<double>> perColumn;
  // Each output point goes back through the same column mapping over the 0.999 s span, so the
  // checks below can group the output by column.
  for (auto [t, v] : pts) perColumn[chartPixelBucketForTime(100, 1, 100.1, 0, 0, t, 0, 0.999)].push_back(v);
  for (const auto& [col, vs] : perColumn) EXPECT_LE(vs.size(), 4u) << col;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const int col = chartPixelBucketForTime(100, 1, 100.1, 0, 0, times[i], 0, 0.999);
    const auto& vs = perColumn[col];
    // Every input value must lie within the kept minimum and maximum of its column.
    EXPECT_LE(*std::min_element(vs.begin(), vs.end()), values[i]);
    EXPECT_GE(*std::max_element(vs.begin(), vs.end()), values[i]);
  }
  for (std::size_t k = 1; k < pts.size(); ++k) EXPECT_LT(pts[k - 1].first, pts[k].first);
}

TEST(ChartSeriesPaths, DecimationTable) {
  // Tie and flush rules on small hand-made columns at 100 px/s, DPR 1 (x rounds to the nearest pixel).
  struct Case {
    const char* name;
    std::vector<double> times, values;
    double endT, width;
    std::vector<std::pair<double, double>> expected;
  };
  const Case cases[] = {
      {"first, min, max, last in time order", {0, 0.001, 0.002, 0.003, 0.004}, {5, 9, 1, 3, 4}, 0.0045, 1,
       {{0, 5}, {0.001, 9}, {0.002, 1}, {0.0045, 4}}},
      {"ties keep the earlier point", {0, 0.001, 0.002, 0.003, 0.004}, {5, 1, 9, 1, 9}, 0.0045, 1,
       {{0, 5}, {0.001, 1}, {0.002, 9}, {0.0045, 9}}},
      {"min is first: pushed once", {0, 0.001, 0.002, 0.003}, {1, 5, 3, 2}, 0.0045, 1,
       {{0, 1}, {0.001, 5}, {0.0045, 2}}},
      {"flat column: first and last", {0, 0.001, 0.002, 0.003}, {3, 3, 3, 3}, 0.0045, 1, {{0, 3}, {0.0045, 3}}},
      {"a new column flushes the open one", {0, 0.004, 0.006, 0.012}, {1, 2, 3, 4}, 0.014, 2,
       {{0, 1}, {0.004, 2}, {0.006, 3}, {0.012, 4}, {0.014, 4}}},
  };
  for (const auto& c : cases) {
    // All points fall within the first pixel or two at 100 px/s; the last expected pair sits at
    // endT and carries the last value held to the window end.
    const auto out = windowDecimatedSeriesValuesFromArrays(c.times, {c.values}, 1, c.endT, 100, c.width, 0, 0, 0);
    EXPECT_EQ(pairs(out[0]), c.expected) << c.name;
  }
}

TEST(ChartSeriesPaths, BelowTwicePerColumnKeepsEveryPoint) {
  // 150 points in 100 columns are not decimated; points closer than 1e-9 s merge.
  std::vector<double> times, values;
  for (int i = 0; i < 150; ++i) {
    times.push_back(i * 0.01);
    values.push_back(i);
  }
  times[11] = times[10] + 1e-10;
  // 100 / 1.49 px/s fits the 1.49 s window into exactly 100 columns.
  const auto out = windowDecimatedSeriesValuesFromArrays(times, {values}, 1, 1.49, 100.0 / 1.49, 100, 0, 0, 0);
  const auto pts = pairs(out[0]);
  // Both boundaries fall on samples; point 11 merges into point 10.
  ASSERT_EQ(pts.size(), 149u);
  EXPECT_EQ(pts[10].second, 10);
  EXPECT_EQ(pts[11].second, 12);
  EXPECT_DOUBLE_EQ(pts.back().first, 1.49);
  EXPECT_DOUBLE_EQ(pts.back().second, 149);
}

TEST(ChartSeriesPaths, BoundaryPoints) {
  const std::vector<double> times{1, 2, 3};
  const std::vector<double> values{10, 20, 30};
  struct Case {
    double startT, endT;
    std::vector<std::pair<double, double>> expected;
  };
  const Case cases[] = {
      {1.5, 2.5, {{1.5, 15}, {2, 20}, {2.5, 25}}},               // interpolated
      {1 + 1e-10, 3, {{1 + 1e-10, 10}, {2, 20}, {3, 30}}},      // on a sample: its value
      {0, 5, {{0, 10}, {1, 10}, {2, 20}, {3, 30}, {5, 30}}},    // beyond the ends: held
      {3.5, 4, {{3.5, 30}, {4, 30}}},                           // wholly after: flat
  };
  for (const auto& c : cases) {
    // A pixel rate and width of 1000 keep every raw point, leaving only the boundary rules under
    // test.
    const auto out = windowDecimatedSeriesValuesFromArrays(times, {values}, 1, c.endT, 1000, 1000, 0, c.startT, 0);
    EXPECT_EQ(pairs(out[0]), c.expected) << c.startT << ".." << c.endT;
  }
  EXPECT_TRUE(windowDecimatedSeriesValuesFromArrays(times, {}, 1, 3, 1, 1, 0, 0, 0).empty());
  // An empty range or a NaN start yields one empty series per value array rather than no result at
  // all.
  for (auto [start, end] : {std::pair{2.0, 2.0}, std::pair{kNaN, 2.0}}) {
    const auto out = windowDecimatedSeriesValuesFromArrays(times, {values, values}, 1, end, 1, 1, 0, start, 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].empty() && out[1].empty());
  }
}

TEST(ChartSeriesPaths, PathsMapValuesToThePlot) {
  const auto ring = ringOf({{0, -1}, {0.5, 4096}, {1, 10000}, {1.5, -50}, {2, kNaN}});
  // At 10 px/s over 2 s, samples map to x 0 to 20; y is 100 for low values and 0 for high ones, so
  // 4096 and 10000 both sit at 0, -50 is clamped to 100 and the NaN sample ends at 0.
  const auto paths = detail::buildChartSeriesPaths({kPosition, kVoltage}, ring.window(), {}, 1, 10, 100, 2, 0, 0);
  ASSERT_EQ(paths.size(), 2u);
  const std::vector<detail::ChartPathPoint> position{{0, 100}, {5, 0}, {10, 0}, {15, 100}, {20, 0}};
  EXPECT_EQ(paths[0].points, position);
  EXPECT_EQ(paths[1].points.size(), 5u);
  EXPECT_DOUBLE_EQ(paths[1].points[0].y, 100);  // voltage -1 is below its range
  // Origin shift.
  const auto shifted = detail::buildChartSeriesPaths({kPosition}, ring.window(), {}, 1, 10, 100, 2, 0.5, 0.5);
  // Shifting both origins by 0.5 makes the 4096 sample the first point, at (0, 0).
  EXPECT_EQ(shifted[0].points.front(), (detail::ChartPathPoint{0, 0}));
}

TEST(ChartSeriesPaths, DegenerateRangesDrawNothing) {
  const auto one = ringOf({{1, 5}});
  EXPECT_TRUE(detail::buildChartSeriesPaths({kPosition}, one.window(), {}, 1, 10, 100, 2, 0, 0)[0].points.empty());
  const auto two = ringOf({{1, 5}, {2, 6}});
  // Swapping the 2 and 0 arguments gives an empty range, so nothing is drawn.
  EXPECT_TRUE(detail::buildChartSeriesPaths({kPosition}, two.window(), {}, 1, 10, 100, 0, 2, 0)[0].points.empty());
  EXPECT_TRUE(detail::buildChartSeriesPaths({}, two.window(), {}, 1, 10, 100, 2, 0, 0).empty());
  // A single raw point in range still draws, with both boundary points.
  const auto sparse = ringOf({{0, 0}, {5, 100}, {10, 0}});
  const auto values = detail::buildChartValueSeriesForRange({kPosition}, sparse.window(), 1, 10, 6, 4, 0);
  // Only the raw point at 5 lies in the 4 to 6 range, and the two boundary points bring the count
  // to three.
  EXPECT_EQ(values[0].length(), 3u);
}

TEST(ChartSeriesPaths, SnapshotSegmentsCombine) {
  auto view = [](std::vector<double> v) {
    auto a = std::make_shared<const models::ChartBuffer>(v);
    return models::ChartArrayView(a, 0, v.size());
  };
  const std::vector<models::RealtimeChartSeriesSegment> segs{
      {view({}), view({})},
      {view({0, 1, 2}), view({0, 1, 2})},
      {view({2, 3, 4}), view({20, 3, 4})},  // shares t = 2 with the previous segment
      {view({9, 10}), view({9, 10})},       // after the range
  };
  // The empty segment adds nothing, the shared time 2 is kept once with the earlier segment's
  // value rather than 20, and the segment past 3.5 is dropped; no boundary points are added here.
  EXPECT_EQ(pairs(detail::combineSnapshotSegments(segs, 0.5, 3.5)),
            (std::vector<std::pair<double, double>>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(ChartSeriesPaths, SnapshotRawSegmentIsDecimatedFromItsStart) {
  auto view = [](std::vector<double> v) {
    auto a = std::make_shared<const models::ChartBuffer>(v);
    return models::ChartArrayView(a, 0, v.size());
  };
  std::array<models::ChartArrayView, 6> values;
  for (int i = 0; i < 6; ++i) values[i] = view({double(i), double(i + 1), double(i + 2)});
  const RealtimeChartDataSnapshot snap(0, 2, models::RealtimeChartRawSegment(view({0, 1, 2}), values), std::nullopt);
  const auto out = detail::chartValueSeriesFromSnapshot({kPosition, kVoltage}, snap, 1, 100, 2, 0.5);
  ASSERT_EQ(out.size(), 2u);
  // Channel 5 holds 5, 6 and 7 at times 0, 1 and 2, and starting at 0.5 adds an interpolated 5.5.
  EXPECT_EQ(pairs(out[1]), (std::vector<std::pair<double, double>>{{0.5, 5.5}, {1, 6}, {2, 7}}));
  const RealtimeChartDataSnapshot empty(0, 0, std::nullopt, std::nullopt);
  // A snapshot with no segments still gives one series for each Series, and it is empty.
  EXPECT_TRUE(detail::chartValueSeriesFromSnapshot({kPosition}, empty, 1, 100, 2, 0.5)[0].empty());
}

}  // namespace
}  // namespace corvantis::chart
