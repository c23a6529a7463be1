#pragma once
// Which series the chart draws and in which order, which one lends its scale to the y axis, and the fixed
// value range and label format of every series' axis.

#include <cstdint>
#include <string>
#include <vector>

#include "app/chart/chart_store_view.hpp"

namespace corvantis::chart {

// Plot rectangle margins inside the chart component, logical pixels.
inline constexpr double kPlotLeft = 22;
inline constexpr double kPlotTop = 14;
inline constexpr double kPlotRight = 48;
inline constexpr double kPlotBottom = 24;

namespace detail {

struct Series {
  std::string key;
  std::uint32_t color = 0;  // ARGB
  bool visible = false;
  int index = 0;  // value index in RealtimeChartSeries order

  bool operator==(const Series&) const = default;
  std::string toString() const;
};

struct AxisConfig {
  double min = 0;
  double max = 0;
  int divisions = 0;

  bool operator==(const AxisConfig&) const = default;
};

// Any key not in the table gets the "position" row.
AxisConfig axisConfig(const std::string& key);
std::string formatAxisValue(const std::string& key, double value);

}  // namespace detail

// The six series with the store's visibility flags, in value-index order.
std::vector<detail::Series> allChartSeries(const ChartStoreView& store);
// The visible series in draw order: the store's order first (unknown, repeated and hidden keys skipped),
// then the remaining visible ones in the fallback order.
std::vector<detail::Series> chartSeriesList(const ChartStoreView& store);
// The y-axis series key: the store's choice when it is drawn, else the bottom-most drawn series, else
// "position".
std::string chartYAxisSeries(const std::vector<detail::Series>& list, const std::string& currentYAxisSeries);

}  // namespace corvantis::chart
