// Which series the chart shows, which owns the y axis, their draw order and the time per division.
#include "app/state/chart_view.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "app/state/settings_fields.hpp"

namespace corvantis::state {

namespace {

// Loading, saving and resetting all walk this list; each name has a legend flag in _legendMember.
constexpr std::array<const char*, 6> kSeries{"position", "load", "speed", "temperature", "current", "voltage"};
constexpr std::array<const char*, 7> kXDivValues{"10s", "5s", "2s", "1s", "0.5s", "0.2s", "0.1s"};

// Exactly the six series keys, each once.
std::optional<std::vector<std::string>> drawOrder(const SettingsMap& settings) {
  const auto* value = detail::member(settings, "series_draw_order");
  if (!value || !value->is_array() || value->size() != kSeries.size()) return std::nullopt;
  std::vector<std::string> order;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    order.push_back(element.get<std::string>());
  }
  const std::set<std::string> distinct(order.begin(), order.end());
  if (distinct != std::set<std::string>(kSeries.begin(), kSeries.end())) return std::nullopt;
  return order;
}

}  // namespace

// An unknown name gives nullptr, which the public methods check. The loops over kSeries skip the
// check because every name there matches.
bool ChartView::* ChartView::_legendMember(std::string_view series) {
  if (series == "position") return &ChartView::_legendPosition;
  if (series == "load") return &ChartView::_legendLoad;
  if (series == "speed") return &ChartView::_legendSpeed;
  if (series == "temperature") return &ChartView::_legendTemperature;
  if (series == "current") return &ChartView::_legendCurrent;
  if (series == "voltage") return &ChartView::_legendVoltage;
  return nullptr;
}

bool ChartView::isSeriesVisible(std::string_view series) const {
  const auto flag = _legendMember(series);
  return flag && this->*flag;
}

// Keeps the current axis series if it is visible, otherwise takes the first visible one in draw
// order. With every legend off it returns position, although position is hidden.
std::string ChartView::_visibleYAxisSeries() const {
  if (isSeriesVisible(_currentYAxisSeries)) return _currentYAxisSeries;
  for (const auto& series : _seriesDrawOrder) {
    if (isSeriesVisible(series)) return series;
  }
  return "position";
}

// Every change is both saved and announced; callers return early when nothing changed.
void ChartView::_changed() {
  _store.saveSettings();
  _changes.notifyListeners();
}

void ChartView::setCurrentYAxisSeries(std::string series) {
  if (!_legendMember(series)) return;
  // Example: with [position, temperature, load, voltage, current, speed], choosing load gives
  // [position, temperature, voltage, current, speed, load].
  const bool last = !_seriesDrawOrder.empty() && _seriesDrawOrder.back() == series;
  // Returns early only when the series already owns the axis and is drawn last; owning the axis
  // while not last still reorders.
  if (series == _currentYAxisSeries && last) return;
  if (!last) {
    // Drawn last, so the series that owns the axis is on top.
    auto order = _seriesDrawOrder;
    std::erase(order, series);
    order.push_back(series);
    _seriesDrawOrder = std::move(order);
  }
  _currentYAxisSeries = std::move(series);
  _changed();
}

void ChartView::toggleLegend(std::string_view series) {
  const auto flag = _legendMember(series);
  if (!flag) return;
  this->*flag = !(this->*flag);
  // Hiding the axis series hands the axis to another visible series.
  _currentYAxisSeries = _visibleYAxisSeries();
  _changed();
}

void ChartView::setXDivValue(std::string value) {
  if (std::find(kXDivValues.begin(), kXDivValues.end(), value) == kXDivValues.end()) return;
  if (value == _xDivValue) return;
  _xDivValue = std::move(value);
  _changed();
}

void ChartView::stepXDivByWheel(double delta) {
  const auto at = std::find(kXDivValues.begin(), kXDivValues.end(), _xDivValue);
  // A delta that is no number is no turn of the wheel.
  if (at == kXDivValues.end() || delta == 0 || std::isnan(delta)) return;
  // A positive delta steps toward the end of kXDivValues (shorter divisions) and a negative one
  // toward the start; the ends do not wrap.
  const auto next = delta > 0 ? (at + 1 == kXDivValues.end() ? at : at + 1) : (at == kXDivValues.begin() ? at : at - 1);
  if (next == at) return;
  _xDivValue = std::string(*next);
  _changed();
}

// Drops every 's' and parses the rest: "0.5s" gives 0.5, and text that does not parse completely
// gives 1.
double ChartView::xDivSeconds() const {
  std::string digits;
  for (const char c : _xDivValue) {
    if (c != 's') digits += c;
  }
  double seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 1;
  return seconds;
}

// Only keys that are present and valid override the current values; nothing is reset first.
void ChartView::loadSettings(const SettingsMap& settings) {
  for (const char* series : kSeries) {
    if (const auto on = detail::flag(settings, ("legend_" + std::string(series)).c_str())) {
      this->*_legendMember(series) = *on;
    }
  }
  if (auto value = detail::choice(settings, "x_div_value", kXDivValues)) _xDivValue = std::move(*value);
  // Made visible against the draw order as it stands: the stored order is read after it.
  if (auto series = detail::choice(settings, "current_y_axis_series", kSeries)) {
    _currentYAxisSeries = std::move(*series);
    _currentYAxisSeries = _visibleYAxisSeries();
  }
  if (auto order = drawOrder(settings)) _seriesDrawOrder = std::move(*order);
}

// Writes into the caller's map and leaves its other keys as they are.
void ChartView::saveSettings(SettingsMap& settings) const {
  for (const char* series : kSeries) settings["legend_" + std::string(series)] = this->*_legendMember(series);
  settings["current_y_axis_series"] = _currentYAxisSeries;
  settings["series_draw_order"] = _seriesDrawOrder;
  settings["x_div_value"] = _xDivValue;
}

// Only sets the fields; unlike the setters, it neither saves nor notifies.
void ChartView::restoreDefaults() {
  for (const char* series : kSeries) this->*_legendMember(series) = true;
  _currentYAxisSeries = "position";
  _seriesDrawOrder = {"position", "temperature", "load", "voltage", "current", "speed"};
  _xDivValue = "1s";
}

}  // namespace corvantis::state
