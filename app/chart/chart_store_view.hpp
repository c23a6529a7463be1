#pragma once
// What the chart reads from the store's chart view settings. The store implements it; tests fake it.

#include <string>
#include <vector>

namespace corvantis::chart {

class ChartStoreView {
 public:
  virtual ~ChartStoreView() = default;
  virtual bool legendPosition() const = 0;
  virtual bool legendLoad() const = 0;
  virtual bool legendSpeed() const = 0;
  virtual bool legendTemperature() const = 0;
  virtual bool legendCurrent() const = 0;
  virtual bool legendVoltage() const = 0;
  virtual std::vector<std::string> seriesDrawOrder() const = 0;
  virtual std::string currentYAxisSeries() const = 0;
  virtual double lineWidth() const = 0;
  virtual bool antiAliasing() const = 0;
};

}  // namespace corvantis::chart
