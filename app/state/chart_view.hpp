#pragma once
// Owns what the chart shows: which series are on, which owns the y axis, their draw order and the time
// per division, and keeps them in the settings file. Asks the store only to save the settings after a
// change, and notifies the store's listeners.

#include <string>
#include <string_view>
#include <vector>

#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"

namespace corvantis::state {

class ChartView : public SettingsPart {
 public:
  ChartView(StoreContext& store, const Notifier& changes) : _store(store), _changes(changes) {}

  // Series keys "position", "load", "speed", "temperature", "current", "voltage"; time per division
  // "10s" (widest) to "0.1s".
  bool isSeriesVisible(std::string_view series) const;
  void setCurrentYAxisSeries(std::string series);
  void toggleLegend(std::string_view series);
  void setXDivValue(std::string value);
  // A positive delta narrows the division by one step, any other widens it.
  void stepXDivByWheel(double delta);
  double xDivSeconds() const;
  double chartWindowSeconds() const { return 10 * xDivSeconds(); }

  void loadSettings(const SettingsMap& settings) override;
  void saveSettings(SettingsMap& settings) const override;
  void restoreDefaults() override;

  CORVANTIS_STORE_VALUE(bool, legendPosition, true);
  CORVANTIS_STORE_VALUE(bool, legendLoad, true);
  CORVANTIS_STORE_VALUE(bool, legendSpeed, true);
  CORVANTIS_STORE_VALUE(bool, legendTemperature, true);
  CORVANTIS_STORE_VALUE(bool, legendCurrent, true);
  CORVANTIS_STORE_VALUE(bool, legendVoltage, true);
  CORVANTIS_STORE_VALUE(std::string, currentYAxisSeries, "position");
  CORVANTIS_STORE_VALUE(std::vector<std::string>, seriesDrawOrder,
                        {"position", "temperature", "load", "voltage", "current", "speed"});
  CORVANTIS_STORE_VALUE(std::string, xDivValue, "1s");

 private:
  // The y-axis series when its legend is on, else the first shown one of the draw order, else position.
  std::string _visibleYAxisSeries() const;
  static bool ChartView::*_legendMember(std::string_view series);
  void _changed();

  StoreContext& _store;
  const Notifier& _changes;
};

}  // namespace corvantis::state
