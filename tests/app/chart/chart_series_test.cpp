/*
 * Checks the chart's series table and the functions built on it against the fake store view. It
 * covers the six series with their colours, visibility and indices, and the visible list, which
 * puts the store's draw order first and then a fixed fallback order. It also covers the y-axis
 * choice and each key's axis range with its formatted tick labels. Table rows carry a name or key
 * so a failing row shows up in the message.
 */
#include "app/chart/chart_series.hpp"

#include <gtest/gtest.h>

#include "tests/app/chart/fake_chart_store_view.hpp"

namespace corvantis::chart {
namespace {

// Reduces a series list to its keys, so a whole ordering compares in one EXPECT_EQ and prints
// readably on failure.
std::vector<std::string> keys(const std::vector<detail::Series>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.key);
  return out;
}

// Every series is returned even when its flag is off: load is hidden here yet still appears, with
// its third field false. The last field numbers the series 0 to 5 in table order.
TEST(ChartSeries, SixSeriesWithTheirColoursAndIndices) {
  FakeChartStoreView store;
  store.flags = {true, false, true, true, true, true};
  const auto all = allChartSeries(store);
  ASSERT_EQ(all.size(), 6u);
  const detail::Series expected[] = {{"position", 0xFFFFFFFF, true, 0},   {"load", 0xFFF14B4B, false, 1},
                                     {"speed", 0xFF29F246, true, 2},      {"temperature", 0xFFFFF13A, true, 3},
                                     {"current", 0xFF38EEDF, true, 4},    {"voltage", 0xFFA247CC, true, 5}};
  // toString is streamed so that a mismatch shows the whole series and not only its position.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(all[i], expected[i]) << all[i].toString();
}

// The empty-order case gives the fallback order, and the other cases apply one rule: listed keys
// come first, skipping unknown, hidden and repeated ones, then the fallback order without the keys
// already placed.
TEST(ChartSeries, ListFollowsDrawOrderThenFallback) {
  struct Case {
    const char* name;
    std::array<bool, 6> flags;  // position, load, speed, temperature, current, voltage
    std::vector<std::string> order;
    std::vector<std::string> expected;
  };
  const std::array<bool, 6> all{true, true, true, true, true, true};
  // For example, in hidden keys position and temperature are off, so only voltage survives from
  // the order, and load and speed follow from the fallback.
  const Case cases[] = {
      {"empty order: fallback", all, {}, {"position", "temperature", "load", "voltage", "current", "speed"}},
      {"order first", all, {"speed", "load"}, {"speed", "load", "position", "temperature", "voltage", "current"}},
      {"unknown key", all, {"torque", "current"}, {"current", "position", "temperature", "load", "voltage", "speed"}},
      {"duplicate key", all, {"load", "load", "speed", "load"},
       {"load", "speed", "position", "temperature", "voltage", "current"}},
      {"hidden keys", {false, true, true, false, false, true}, {"position", "voltage", "temperature"},
       {"voltage", "load", "speed"}},
      {"all off", {false, false, false, false, false, false}, {"position", "load"}, {}},
  };
  for (const auto& c : cases) {
    FakeChartStoreView store;
    store.flags = c.flags;
    store.order = c.order;
    EXPECT_EQ(keys(chartSeriesList(store)), c.expected) << c.name;
  }
}

// The list here is load, speed, position, temperature, voltage, current, because the order puts
// load first.
TEST(ChartSeries, YAxisFallsBackToTheBottomMostSeries) {
  FakeChartStoreView store;
  store.order = {"load", "speed"};
  const auto list = chartSeriesList(store);
  // A requested key that is in the list is kept as it is.
  EXPECT_EQ(chartYAxisSeries(list, "voltage"), "voltage");
  // A key missing from the list falls back to the list's first entry, load.
  EXPECT_EQ(chartYAxisSeries(list, "torque"), "load");
  store.flags = {true, true, true, true, true, false};  // voltage hidden
  EXPECT_EQ(chartYAxisSeries(chartSeriesList(store), "voltage"), "load");
  store.flags = {false, false, false, false, false, false};
  // With every series hidden the list is empty, and the fallback is position.
  EXPECT_EQ(chartYAxisSeries(chartSeriesList(store), "voltage"), "position");
}

TEST(ChartSeries, AxisTableAndLabels) {
  struct Case {
    const char* key;
    detail::AxisConfig axis;
    std::vector<std::string> labels;  // i = 0 … n
  };
  // AxisConfig reads as {min, max, divisions}, as used in the loop below. The unknown key torque
  // gets position's range and plain number labels.
  const Case cases[] = {
      {"position", {-1, 4096, 10}, {"-1", "409", "818", "1228", "1638", "2048", "2457", "2867", "3277", "3686", "4096"}},
      {"load", {-1200, 1200, 8}, {"-1200", "-900", "-600", "-300", "0", "300", "600", "900", "1200"}},
      {"speed", {-4000, 4000, 8}, {"-4000", "-3000", "-2000", "-1000", "0", "1000", "2000", "3000", "4000"}},
      {"temperature", {0, 128, 8}, {"0°C", "16°C", "32°C", "48°C", "64°C", "80°C", "96°C", "112°C", "128°C"}},
      {"current", {-4000, 4000, 8}, {"-4.00A", "-3.00A", "-2.00A", "-1.00A", "0.00A", "1.00A", "2.00A", "3.00A", "4.00A"}},
      {"voltage", {0, 18, 9}, {"0.0V", "2.0V", "4.0V", "6.0V", "8.0V", "10.0V", "12.0V", "14.0V", "16.0V", "18.0V"}},
      {"torque", {-1, 4096, 10}, {"-1", "409", "818", "1228", "1638", "2048", "2457", "2867", "3277", "3686", "4096"}},
  };
  for (const auto& c : cases) {
    const auto axis = detail::axisConfig(c.key);
    EXPECT_EQ(axis, c.axis) << c.key;
    std::vector<std::string> labels;
    for (int i = 0; i <= axis.divisions; ++i) {
      // Tick i lies at min + i/n of the span. For position, i = 1 gives -1 + 4097/10 = 408.7,
      // which is labelled 409.
      labels.push_back(detail::formatAxisValue(c.key, axis.min + (double(i) / axis.divisions) * (axis.max - axis.min)));
    }
    EXPECT_EQ(labels, c.labels) << c.key;
  }
  EXPECT_EQ(detail::formatAxisValue("current", -1), "0.00A");  // no "-0.00A"
  // 2.5 is exactly halfway, so the load label shows the halves-away-from-zero rule rather than
  // rounding to even.
  EXPECT_EQ(detail::formatAxisValue("load", 2.5), "3");        // halves away from zero
}

}  // namespace
}  // namespace corvantis::chart
