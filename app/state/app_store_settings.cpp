// The settings file as the store reads it at construction and writes it after changes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "app/state/app_store.hpp"

namespace corvantis::state {

namespace {

using namespace std::chrono_literals;

// Null when the key is absent; every reader below turns that into nullopt, so a missing key leaves
// the store's field as it was.
const SettingsMap* member(const SettingsMap& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

// A finite number, as a double (integers beyond 2^53 round, which no range here can tell apart).
std::optional<double> finiteNumber(const SettingsMap& settings, const char* key) {
  const auto* value = member(settings, key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  // NaN and infinity are turned away here, so they never reach std::clamp, which would hand a NaN
  // back unchanged.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Clamped while still a double: a huge number must not overflow the cast.
std::optional<std::int64_t> integerIn(const SettingsMap& settings, const char* key, double low, double high) {
  const auto number = finiteNumber(settings, key);
  if (!number) return std::nullopt;
  // Example with range 1..10: 2.9 truncates to 2, -5.7 truncates to -5 and clamps to 1, and 1e30
  // clamps to 10 before the cast.
  return static_cast<std::int64_t>(std::clamp(std::trunc(*number), low, high));
}

// Like integerIn but keeps the fraction; a value out of range is pulled to the nearer bound rather
// than dropped, so a line_width of 12 loads as 8.
std::optional<double> realIn(const SettingsMap& settings, const char* key, double low, double high) {
  const auto number = finiteNumber(settings, key);
  if (!number) return std::nullopt;
  return std::clamp(*number, low, high);
}

// Only a JSON boolean counts; 1 or "true" is treated as absent and the field keeps its value.
std::optional<bool> flag(const SettingsMap& settings, const char* key) {
  const auto* value = member(settings, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Gives back the stored text only when it equals one of `allowed` exactly, case included; any
// other text counts as absent.
template <std::size_t N>
std::optional<std::string> choice(const SettingsMap& settings, const char* key,
                                  const std::array<const char*, N>& allowed) {
  const auto* value = member(settings, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  for (const char* entry : allowed) {
    if (text == entry) return text;
  }
  return std::nullopt;
}

// Each name here also forms a settings key "legend_<series>", and the load, save and reset loops
// below walk this list.
constexpr std::array<const char*, 6> kSeries{"position", "load", "speed", "temperature", "current", "voltage"};
// A stored x_div_value outside this list is ignored on load.
constexpr std::array<const char*, 7> kXDivValues{"10s", "5s", "2s", "1s", "0.5s", "0.2s", "0.1s"};

// Exactly the six series keys, each once.
std::optional<std::vector<std::string>> drawOrder(const SettingsMap& settings) {
  const auto* value = member(settings, "series_draw_order");
  // The size check comes first: with exactly six strings whose set equals the six keys, no key can
  // repeat. For example, [position, position, load, speed, temperature, current] forms a
  // five-element set and is rejected.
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

// The setters below go through this: NaN or infinity is dropped silently and the old value stays.
// Unlike loading, no range is applied.
void assignFinite(double& field, double value) {
  if (std::isfinite(value)) field = value;
}

}  // namespace

// Each key is read on its own. A missing, mistyped or unlisted value leaves its field at whatever
// it held before, so values set earlier survive a partial or damaged file.
void AppStore::_loadSettings() {
  const SettingsMap settings = _settingsStorage.read();
  // A file that is not a JSON object (an array, a number, nothing read) changes nothing.
  if (!settings.is_object()) return;
  if (const auto* port = member(settings, "selected_port"); port && port->is_string() && !port->empty()) {
    // The stored port sets both the selected and the current port; an empty string is skipped.
    _selectedPort = _currentPort = port->get<std::string>();
  }
  // Truncated toward zero; what is left must be a baud rate an int holds (0.5 would give 0).
  if (const auto baud = finiteNumber(settings, "selected_baudrate")) {
    const double whole = std::trunc(*baud);
    // For example, 115200.9 stores 115200, and 5e9 lies above the int32 limit so the old rate
    // stays; unlike integerIn, nothing is clamped.
    if (whole > 0 && whole <= std::numeric_limits<std::int32_t>::max()) _baudRate = static_cast<int>(whole);
  }
  // Only these two locales are taken; any other text keeps the current locale.
  if (auto locale = choice(settings, "locale", std::array{"zh-CN", "en-US"})) _locale = std::move(*locale);
  if (const auto width = realIn(settings, "line_width", 1, 8)) _lineWidth = *width;
  // The smoothing settings are kept by the chart data source, not by store fields, and are saved
  // back from it.
  if (const auto on = flag(settings, "smoothing")) _chartDataSource.setSmoothing(*on);
  if (const auto factor = realIn(settings, "smoothing_factor", 0.01, 1)) _chartDataSource.setSmoothingFactor(*factor);
  if (const auto on = flag(settings, "anti_aliasing")) _antiAliasing = *on;
  if (const auto size = integerIn(settings, "data_cache_size", 1, 86400)) _dataCacheSize = *size;
  if (const auto rate = integerIn(settings, "servo_management_freq", 1, 10)) _servoManagementFreq = *rate;
  if (const auto rate = integerIn(settings, "servo_debug_freq", 1, 1000)) _servoDebugFreq = *rate;
  // Zero is allowed only here; the other two rates have a floor of 1.
  if (const auto rate = integerIn(settings, "data_update_freq", 0, 20)) _dataUpdateFreq = *rate;
  // The four range ends share one range, so they are read through a table of member pointers and
  // assigned with this->*field.
  for (const auto& [key, field] : std::initializer_list<std::pair<const char*, double AppStore::*>>{
           {"auto_scan_start", &AppStore::_autoScanStart},
           {"auto_scan_end", &AppStore::_autoScanEnd},
           {"auto_step_start", &AppStore::_autoStepStart},
           {"auto_step_end", &AppStore::_autoStepEnd}}) {
    if (const auto value = realIn(settings, key, -30719, 30719)) this->*field = *value;
  }
  if (const auto value = realIn(settings, "auto_scan_delay", 0, 60000)) _autoScanDelay = *value;
  if (const auto value = realIn(settings, "auto_step_count", 1, 4096)) _autoStepCount = *value;
  if (const auto value = realIn(settings, "auto_step_delay", 0, 60000)) _autoStepDelay = *value;
  // A legend key missing from the file leaves that series' flag untouched.
  for (const char* series : kSeries) {
    if (const auto on = flag(settings, ("legend_" + std::string(series)).c_str())) this->*_legendMember(series) = *on;
  }
  if (auto value = choice(settings, "x_div_value", kXDivValues)) _xDivValue = std::move(*value);
  // Made visible against the draw order as it stands: the stored order is read after it.
  if (auto series = choice(settings, "current_y_axis_series", kSeries)) {
    _currentYAxisSeries = std::move(*series);
    // The stored series is passed through _visibleYAxisSeries, using the legend flags loaded just
    // above.
    _currentYAxisSeries = _visibleYAxisSeries();
  }
  // An invalid stored order keeps the current order whole; nothing is merged.
  if (auto order = drawOrder(settings)) _seriesDrawOrder = std::move(*order);
}

// Marks the settings dirty, then either writes now or restarts a 250 ms timer, so changes arriving
// less than 250 ms apart end in one write. After disposal nothing is marked or written.
void AppStore::_saveSettings(bool immediate) {
  if (_disposed) return;
  _settingsDirty = true;
  if (immediate) {
    _flushSettings();
    return;
  }
  // The old timer is cancelled before the new one is set, so only the newest one fires.
  _settingsSaveTimer.cancel();
  _settingsSaveTimer = _loop.setTimeout(250ms, [this] { _flushSettings(); });
}

void AppStore::_flushSettings() {
  if (!_settingsDirty) return;
  _settingsSaveTimer.cancel();
  // The flag is cleared and the timer cancelled before writing, so an immediate save leaves the
  // debounced one nothing to do.
  _settingsDirty = false;
  // Read again: members we do not know, or that were edited by hand, keep their place.
  SettingsMap settings = _settingsStorage.read();
  // A file that is not an object is replaced by an empty one, losing whatever it held.
  if (!settings.is_object()) settings = SettingsMap::object();
  settings["selected_port"] = _currentPort;
  settings["selected_baudrate"] = _baudRate;
  settings["locale"] = _locale;
  settings["line_width"] = _lineWidth;
  settings["smoothing"] = _chartDataSource.smoothing();
  settings["smoothing_factor"] = _chartDataSource.smoothingFactor();
  settings["data_cache_size"] = _dataCacheSize;
  settings["servo_management_freq"] = _servoManagementFreq;
  settings["servo_debug_freq"] = _servoDebugFreq;
  settings["data_update_freq"] = _dataUpdateFreq;
  settings["auto_scan_start"] = _autoScanStart;
  settings["auto_scan_end"] = _autoScanEnd;
  settings["auto_scan_delay"] = _autoScanDelay;
  settings["auto_step_start"] = _autoStepStart;
  settings["auto_step_end"] = _autoStepEnd;
  settings["auto_step_count"] = _autoStepCount;
  settings["auto_step_delay"] = _autoStepDelay;
  for (const char* series : kSeries) settings["legend_" + std::string(series)] = this->*_legendMember(series);
  settings["current_y_axis_series"] = _currentYAxisSeries;
  settings["series_draw_order"] = _seriesDrawOrder;
  settings["x_div_value"] = _xDivValue;
  _settingsStorage.write(settings);
}

// The setters at the end neither save nor notify; commit does both, with the save debounced.
void AppStore::commit() {
  _saveSettings();
  notifyListeners();
}

void AppStore::setLocale(std::string value) {
  // The same locale causes no save and no notification.
  if (value == _locale) return;
  _locale = std::move(value);
  _saveSettings();
  notifyListeners();
}

// Resets the display and auto settings but not the port, baud rate or locale, and saves at once
// instead of after the 250 ms delay.
void AppStore::restoreDefaults() {
  _lineWidth = 1.5;
  _chartDataSource.setSmoothing(true);
  _chartDataSource.setSmoothingFactor(chart::kDefaultSmoothingFactor);
  _dataCacheSize = 7200;
  _servoManagementFreq = 2;
  _servoDebugFreq = 20;
  _dataUpdateFreq = 10;
  _autoScanStart = 2048.0;
  _autoScanEnd = 3300.0;
  _autoScanDelay = 50.0;
  _autoStepStart = 777.0;
  _autoStepEnd = 3333.0;
  _autoStepCount = 1.0;
  _autoStepDelay = 10.0;
  for (const char* series : kSeries) this->*_legendMember(series) = true;
  _currentYAxisSeries = "position";
  _seriesDrawOrder = {"position", "temperature", "load", "voltage", "current", "speed"};
  _xDivValue = "1s";
  _saveSettings(true);
  notifyListeners();
  success(tr("settings.messages.restoreSuccess"));
}

// None of these setters saves or notifies, and none applies a range; values are clamped only when
// the file is next loaded.
void AppStore::setLineWidth(double value) { assignFinite(_lineWidth, value); }
void AppStore::setAutoScanStart(double value) { assignFinite(_autoScanStart, value); }
void AppStore::setAutoScanEnd(double value) { assignFinite(_autoScanEnd, value); }
void AppStore::setAutoScanDelay(double value) { assignFinite(_autoScanDelay, value); }
void AppStore::setAutoStepStart(double value) { assignFinite(_autoStepStart, value); }
void AppStore::setAutoStepEnd(double value) { assignFinite(_autoStepEnd, value); }
void AppStore::setAutoStepCount(double value) { assignFinite(_autoStepCount, value); }
void AppStore::setAutoStepDelay(double value) { assignFinite(_autoStepDelay, value); }

}  // namespace corvantis::state
