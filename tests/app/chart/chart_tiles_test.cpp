/*
 * Pins the tile arithmetic of the chart: a tile length in seconds becomes whole microseconds, a
 * time maps to its tile index, and a window lists the tiles it touches. It also checks equality,
 * hashing and text forms of tile geometry and keys. Times are compared after rounding to whole
 * microseconds, so values less than half a microsecond apart are equal in both == and hash, and
 * such keys collapse to one entry in an unordered_set.
 */
#include "app/chart/chart_tiles.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace corvantis::chart {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ChartTiles, DurationMicros) {
  // A positive length below half a microsecond still gives 1, not 0.
  EXPECT_EQ(chartTileDurationMicros(0.0000001), 1);
  EXPECT_EQ(chartTileDurationMicros(0), 0);
  // Zero, negative, NaN and infinite lengths all give 0, and the index and window functions below
  // yield 0 or nothing for a zero duration.
  EXPECT_EQ(chartTileDurationMicros(-1), 0);
  EXPECT_EQ(chartTileDurationMicros(kNaN), 0);
  EXPECT_EQ(chartTileDurationMicros(kInf), 0);
  EXPECT_EQ(chartTileDurationMicros(1.5), 1'500'000);
  EXPECT_EQ(chartTileDurationMicros(10.0 / 10), 1'000'000);
  EXPECT_EQ(chartTileDurationMicros(0.0000025), 3);  // halves away from zero
  EXPECT_GT(chartTileDurationMicros(1e300), 0);      // saturates instead of overflowing
}

TEST(ChartTiles, IndexForTime) {
  struct Case {
    std::int64_t d;
    double t;
    std::int64_t expected;
  };
  // The index is floor(microseconds(t) / d). For example, 2.9999996 s rounds to 3'000'000 µs and
  // gives index 3, while 2.9999994 s rounds to 2'999'999 µs and gives 2.
  const Case cases[] = {
      {1'000'000, 2.9999996, 3},  // rounded to whole microseconds first
      {1'000'000, 2.9999994, 2},
      {1'000'000, -0.5, -1},      // towards minus infinity
      {1'000'000, -1.0, -1},
      {1'000'000, -1.0000006, -2},
      {1'000'000, -0.0000004, 0},
      {1'000'000, kNaN, 0},
      {1'000'000, kInf, 0},
      {0, 5.0, 0},
      {250'000, 1.0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d << " " << c.t);
    EXPECT_EQ(chartTileIndexForTime(c.d, c.t), c.expected);
  }
}

TEST(ChartTiles, IndicesForWindow) {
  // The second time is the later one: 1.2 … 3.5 covers tiles 1 to 3, and a later time before the
  // earlier one gives no tiles.
  EXPECT_EQ(chartTileIndicesForWindow(1'000'000, 3.5, 1.2), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(chartTileIndicesForWindow(1'000'000, 1.0, 1.2).empty());
  EXPECT_TRUE(chartTileIndicesForWindow(0, 3.5, 1.2).empty());
  EXPECT_TRUE(chartTileIndicesForWindow(1'000'000, kNaN, 1.2).empty());
  EXPECT_EQ(chartTileIndicesForWindow(1'000'000, -0.5, -1.5), (std::vector<std::int64_t>{-2, -1}));
}

TEST(ChartTiles, GeometryAndKeyEquality) {
  // Arguments are plot height, pixels per second, pixel ratio and tile length in seconds, in the
  // same order as the text form below.
  const ChartTileGeometry g(200, 100, 2, 1.0);
  const ChartTileGeometry nearly(200, 100, 2, 1.0000004);  // under half a microsecond apart
  EXPECT_EQ(g, nearly);
  EXPECT_EQ(g.hash(), nearly.hash());
  EXPECT_FALSE(g == ChartTileGeometry(200, 100, 2, 1.000001));
  EXPECT_FALSE(g == ChartTileGeometry(201, 100, 2, 1.0));

  // Besides the geometry and the two times, the signature (7), line width (1.5) and index (3) each
  // take part in equality, as the three cases that follow show.
  const ChartTileKey a(g, 3.0, 4.0, 7, true, 1.5, 3);
  const ChartTileKey b(nearly, 3.0000001, 4.0000002, 7, true, 1.5, 3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ChartTileKey>{}(a), std::hash<ChartTileKey>{}(b));
  EXPECT_FALSE(a == ChartTileKey(g, 3.0, 4.0, 8, true, 1.5, 3));
  EXPECT_FALSE(a == ChartTileKey(g, 3.0, 4.0, 7, true, 2.0, 3));
  EXPECT_FALSE(a == ChartTileKey(g, 3.0, 4.0, 7, true, 1.5, 4));
  std::unordered_set<ChartTileKey> set{a, b};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ChartTiles, TextFormsKeepEveryDigit) {
  // The odd pixels-per-second value shows that doubles print with all their digits, while the
  // integral ones print with a trailing .0.
  const ChartTileGeometry g(200, 1234.5678, 2, 1.0);
  EXPECT_EQ(g.toString(),
            "ChartTileGeometry(plotHeight: 200.0, pixelsPerSecond: 1234.5678, pixelRatio: 2.0, tileDurationMicros: 1000000)");
  EXPECT_EQ(ChartTileKey(g, 1234.5678, 1235.5678, 7, true, 1.5, 3).toString(),
            "ChartTileKey(" + g.toString() + ", startT: 1234.5678, endT: 1235.5678, sliceSignature: 7, lineWidth: 1.5, "
            "index: 3)");
}

}  // namespace
}  // namespace corvantis::chart
