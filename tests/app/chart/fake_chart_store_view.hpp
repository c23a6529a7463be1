#pragma once
// The store's chart view settings as plain fields.

#include <array>

#include "app/chart/chart_store_view.hpp"

namespace corvantis::chart {

struct FakeChartStoreView : ChartStoreView {
  std::array<bool, 6> flags{true, true, true, true, true, true};  // position, load, speed, temperature, current, voltage
  std::vector<std::string> order;
  std::string yAxis = "position";
  double width = 1.5;
  bool antiAlias = true;

  bool legendPosition() const override { return flags[0]; }
  bool legendLoad() const override { return flags[1]; }
  bool legendSpeed() const override { return flags[2]; }
  bool legendTemperature() const override { return flags[3]; }
  bool legendCurrent() const override { return flags[4]; }
  bool legendVoltage() const override { return flags[5]; }
  std::vector<std::string> seriesDrawOrder() const override { return order; }
  std::string currentYAxisSeries() const override { return yAxis; }
  double lineWidth() const override { return width; }
  bool antiAliasing() const override { return antiAlias; }
};

}  // namespace corvantis::chart
