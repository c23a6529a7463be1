#pragma once
// What the chart reads from the store's chart view settings, and the two things it asks of the store.
// The store implements it; tests fake it.

#include <functional>
#include <string>
#include <vector>

#include "platform/async/subscription.hpp"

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
  virtual bool debugRunning() const = 0;
  // A wheel turn over the chart: positive steps to a shorter time per division.
  virtual void stepXDivByWheel(double delta) = 0;
  // Called synchronously after every change of the store.
  virtual async::Subscription addListener(std::function<void()> listener) = 0;
};

}  // namespace corvantis::chart
