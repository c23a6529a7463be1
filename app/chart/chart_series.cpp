/*
 * Builds the chart's series list from the store's legend flags and draw order, picks the y-axis
 * series from that list, and gives each series key its fixed axis range and label text.
 * allChartSeries feeds chartSeriesList, whose result feeds chartYAxisSeries; axisConfig and
 * formatAxisValue are looked up by the same keys.
 */
#include "app/chart/chart_series.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvantis::chart {
namespace detail {

std::string Series::toString() const {
  char color_[16];
  // Prints the ARGB word as "0x" and eight upper-case hex digits, e.g. 0xFFF14B4B; 16 bytes hold
  // those 10 characters and the terminator.
  std::snprintf(color_, sizeof color_, "0x%08X", color);
  return "Series(key: " + key + ", color: " + color_ + ", visible: " + (visible ? "true" : "false") +
         ", index: " + std::to_string(index) + ")";
}

AxisConfig axisConfig(const std::string& key) {
  if (key == "load") return {-1200, 1200, 8};
  if (key == "speed") return {-4000, 4000, 8};
  if (key == "temperature") return {0, 128, 8};
  if (key == "current") return {-4000, 4000, 8};
  if (key == "voltage") return {0, 18, 9};
  // The fallback row, which "position" also gets: -1 to 4096 over 10 divisions.
  return {-1, 4096, 10};
}

namespace {

// Fixed decimals, halves away from zero, and never "-0".
std::string fixed(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // Adding 0.0 turns a rounded -0.0 into +0.0, e.g. fixed(-0.004, 2): round(-0.4) / 100 is -0.0,
  // which prints as "0.00".
  const double rounded = std::round(value * scale) / scale + 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded == 0 ? 0.0 : rounded);
  return buf;
}

}  // namespace

std::string formatAxisValue(const std::string& key, double value) {
  if (key == "temperature") return fixed(value, 0) + "°C";
  // The value is divided by 1000 before printing with two decimals, e.g. 1234 → "1.23A".
  if (key == "current") return fixed(value / 1000, 2) + "A";
  if (key == "voltage") return fixed(value, 1) + "V";
  return fixed(value, 0);
}

}  // namespace detail

std::vector<detail::Series> allChartSeries(const ChartStoreView& store) {
  return {
      {"position", 0xFFFFFFFF, store.legendPosition(), 0},
      {"load", 0xFFF14B4B, store.legendLoad(), 1},
      {"speed", 0xFF29F246, store.legendSpeed(), 2},
      {"temperature", 0xFFFFF13A, store.legendTemperature(), 3},
      {"current", 0xFF38EEDF, store.legendCurrent(), 4},
      {"voltage", 0xFFA247CC, store.legendVoltage(), 5},
  };
}

std::vector<detail::Series> chartSeriesList(const ChartStoreView& store) {
  const auto all = allChartSeries(store);
  std::vector<detail::Series> list;
  // Each series is marked once, so a key that repeats in the store's order or in the fallback list
  // is added only the first time.
  std::vector<bool> taken(all.size(), false);
  auto take = [&](const std::string& key) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].key == key && !taken[i] && all[i].visible) {
        taken[i] = true;
        list.push_back(all[i]);
      }
    }
  };
  for (const auto& key : store.seriesDrawOrder()) take(key);
  // The fallback order appends the visible series that the store's order left out; keys already
  // taken are skipped.
  for (const char* key : {"position", "temperature", "load", "voltage", "current", "speed"}) take(key);
  return list;
}

std::string chartYAxisSeries(const std::vector<detail::Series>& list, const std::string& currentYAxisSeries) {
  const bool chosenDrawn = std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.key == currentYAxisSeries; });
  if (chosenDrawn) return currentYAxisSeries;
  // An empty list, meaning no series is visible, falls back to "position".
  return list.empty() ? std::string("position") : list.front().key;
}

}  // namespace corvantis::chart
