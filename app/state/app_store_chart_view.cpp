// Which series the chart shows, which owns the y axis, their draw order and the time per division.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "app/state/app_store.hpp"

namespace corvantis::state {

namespace {

// Ordered from widest to narrowest division; setXDivValue accepts only these strings and
// stepXDivByWheel moves one place along this order.
constexpr std::array<std::string_view, 7> kXDivValues{"10s", "5s", "2s", "1s", "0.5s", "0.2s", "0.1s"};

}  // namespace

// Returns the legend flag for a series name, or nullptr for an unknown name, which every caller
// treats as rejected or hidden.
bool AppStore::* AppStore::_legendMember(std::string_view series) {
  if (series == "position") return &AppStore::_legendPosition;
  if (series == "load") return &AppStore::_legendLoad;
  if (series == "speed") return &AppStore::_legendSpeed;
  if (series == "temperature") return &AppStore::_legendTemperature;
  if (series == "current") return &AppStore::_legendCurrent;
  if (series == "voltage") return &AppStore::_legendVoltage;
  return nullptr;
}

bool AppStore::isSeriesVisible(std::string_view series) const {
  const auto flag = _legendMember(series);
  return flag && this->*flag;
}

// The chosen axis series if it is visible, else the first visible one in draw order, else
// "position" even when that is hidden too.
std::string AppStore::_visibleYAxisSeries() const {
  if (isSeriesVisible(_currentYAxisSeries)) return _currentYAxisSeries;
  for (const auto& series : _seriesDrawOrder) {
    if (isSeriesVisible(series)) return series;
  }
  return "position";
}

// Example: with order position, load, speed and series "position", the order becomes load, speed,
// position and position takes the axis.
void AppStore::setCurrentYAxisSeries(std::string series) {
  if (!_legendMember(series)) return;
  const bool last = !_seriesDrawOrder.empty() && _seriesDrawOrder.back() == series;
  if (series == _currentYAxisSeries && last) return;
  if (!last) {
    // Drawn last, so the series that owns the axis is on top.
    auto order = _seriesDrawOrder;
    std::erase(order, series);
    order.push_back(series);
    _seriesDrawOrder = std::move(order);
  }
  _currentYAxisSeries = std::move(series);
  _saveSettings();
  notifyListeners();
}

// Re-deriving the axis series after the toggle means hiding the axis owner hands the axis to the
// first visible series in draw order.
void AppStore::toggleLegend(std::string_view series) {
  const auto flag = _legendMember(series);
  if (!flag) return;
  this->*flag = !(this->*flag);
  _currentYAxisSeries = _visibleYAxisSeries();
  _saveSettings();
  notifyListeners();
}

void AppStore::setXDivValue(std::string value) {
  if (std::find(kXDivValues.begin(), kXDivValues.end(), value) == kXDivValues.end()) return;
  if (value == _xDivValue) return;
  _xDivValue = std::move(value);
  _saveSettings();
  notifyListeners();
}

// A positive delta moves toward narrower divisions, e.g. "1s" becomes "0.5s"; at either end of the
// list nothing changes and nothing is saved.
void AppStore::stepXDivByWheel(double delta) {
  const auto at = std::find(kXDivValues.begin(), kXDivValues.end(), _xDivValue);
  // A delta that is no number is no turn of the wheel.
  if (at == kXDivValues.end() || delta == 0 || std::isnan(delta)) return;
  const auto next = delta > 0 ? (at + 1 == kXDivValues.end() ? at : at + 1) : (at == kXDivValues.begin() ? at : at - 1);
  if (next == at) return;
  _xDivValue = std::string(*next);
  _saveSettings();
  notifyListeners();
}

// Drops every 's' and parses the rest, so "0.5s" gives 0.5; an empty or unparsable remainder gives
// 1.
double AppStore::xDivSeconds() const {
  std::string digits;
  for (const char c : _xDivValue) {
    if (c != 's') digits += c;
  }
  double seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 1;
  return seconds;
}

}  // namespace corvantis::state
