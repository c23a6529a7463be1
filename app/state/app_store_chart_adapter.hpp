#pragma once
// The chart's view of the store: the chart view settings read through, the wheel and the change
// notifications passed on. Lives as long as the chart that uses it; the store must outlive both.

#include "app/chart/chart_store_view.hpp"

namespace corvantis::state {

class AppStore;

class AppStoreChartView final : public chart::ChartStoreView {
 public:
  explicit AppStoreChartView(AppStore& store) : _store(store) {}

  bool legendPosition() const override;
  bool legendLoad() const override;
  bool legendSpeed() const override;
  bool legendTemperature() const override;
  bool legendCurrent() const override;
  bool legendVoltage() const override;
  std::vector<std::string> seriesDrawOrder() const override;
  std::string currentYAxisSeries() const override;
  double lineWidth() const override;
  bool antiAliasing() const override;
  bool debugRunning() const override;
  void stepXDivByWheel(double delta) override;
  async::Subscription addListener(std::function<void()> listener) override;

 private:
  AppStore& _store;
};

}  // namespace corvantis::state
