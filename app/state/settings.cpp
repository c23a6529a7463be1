// The settings file as the store reads it at construction and writes it after changes.
#include "app/state/settings.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

#include "app/state/settings_fields.hpp"

namespace corvantis::state {

namespace {

using namespace std::chrono_literals;
using detail::finiteNumber;
using detail::flag;
using detail::integerIn;
using detail::realIn;

// Only finite values are kept. setLineWidth(NaN), for example, leaves the old width. These setters
// neither save nor notify; commit does both.
void assignFinite(double& field, double value) {
  if (std::isfinite(value)) field = value;
}

}  // namespace

// Each key is applied only when its helper returns a value, so a missing or rejected entry keeps
// the current field. A file that is not a JSON object leaves every part untouched, the connection
// and chart view included.
void Settings::load() {
  const SettingsMap settings = _storage.read();
  if (!settings.is_object()) return;
  _parts.connection.loadSettings(settings);
  if (auto locale = detail::choice(settings, "locale", std::array{"zh-CN", "en-US"})) _locale = std::move(*locale);
  if (const auto width = realIn(settings, "line_width", 1, 8)) _lineWidth = *width;
  if (const auto on = flag(settings, "smoothing")) _parts.chartData.setSmoothing(*on);
  if (const auto factor = realIn(settings, "smoothing_factor", 0.01, 1)) _parts.chartData.setSmoothingFactor(*factor);
  if (const auto on = flag(settings, "anti_aliasing")) _antiAliasing = *on;
  if (const auto size = integerIn(settings, "data_cache_size", 1, 86400)) _dataCacheSize = *size;
  if (const auto rate = integerIn(settings, "servo_management_freq", 1, 10)) _servoManagementFreq = *rate;
  if (const auto rate = integerIn(settings, "servo_debug_freq", 1, 1000)) _servoDebugFreq = *rate;
  if (const auto rate = integerIn(settings, "data_update_freq", 0, 20)) _dataUpdateFreq = *rate;
  // A table of member pointers lets the four sweep bounds share one key loop and one range.
  for (const auto& [key, field] : std::initializer_list<std::pair<const char*, double Settings::*>>{
           {"auto_scan_start", &Settings::_autoScanStart},
           {"auto_scan_end", &Settings::_autoScanEnd},
           {"auto_step_start", &Settings::_autoStepStart},
           {"auto_step_end", &Settings::_autoStepEnd}}) {
    if (const auto value = realIn(settings, key, -30719, 30719)) this->*field = *value;
  }
  if (const auto value = realIn(settings, "auto_scan_delay", 0, 60000)) _autoScanDelay = *value;
  if (const auto value = realIn(settings, "auto_step_count", 1, 4096)) _autoStepCount = *value;
  if (const auto value = realIn(settings, "auto_step_delay", 0, 60000)) _autoStepDelay = *value;
  _parts.chartView.loadSettings(settings);
}

// Without `immediate`, each call restarts the 250 ms timer, so changes made within 250 ms of each
// other end in one write.
void Settings::save(bool immediate) {
  if (_store.isDisposed()) return;
  _dirty = true;
  // A failed write waits for its next try, which takes this change with it.
  if (_retryTimer.isActive()) return;
  if (immediate) {
    _write(false);
    return;
  }
  _saveTimer.cancel();
  _saveTimer = _loop.setTimeout(250ms, [this] { _write(false); });
}

void Settings::flush() { _write(true); }

// Both timers are cancelled because this write covers whatever they would have written. _dirty is
// cleared before the write and set again only if the write fails.
void Settings::_write(bool last) {
  if (!_dirty) return;
  _saveTimer.cancel();
  _retryTimer.cancel();
  _dirty = false;
  // Read again: members we do not know, or that were edited by hand, keep their place.
  SettingsMap settings = _storage.read();
  // Content that is not an object is replaced by an empty object, so the assignments below have
  // somewhere to go.
  if (!settings.is_object()) settings = SettingsMap::object();
  _parts.connection.saveSettings(settings);
  settings["locale"] = _locale;
  settings["line_width"] = _lineWidth;
  settings["smoothing"] = _parts.chartData.smoothing();
  settings["smoothing_factor"] = _parts.chartData.smoothingFactor();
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
  _parts.chartView.saveSettings(settings);
  // The final write at flush goes through writeLast. Every other write uses write.
  if (last ? _storage.writeLast(settings) : _storage.write(settings)) {
    _failedTries = 0;
    return;
  }
  // Still pending. The file may be held for a moment: tried again after a pause on the loop's clock,
  // never by waiting on the loop; after the last try, with the next change or at the exit.
  _dirty = true;
  // A failed final write, or the kWriteTries-th failure in a row, schedules no retry. _dirty stays
  // true, so the next save or flush tries again.
  if (last || ++_failedTries == SettingsStorage::kWriteTries) {
    _failedTries = 0;
    return;
  }
  _retryTimer = _loop.setTimeout(SettingsStorage::kRetryPause, [this] { _write(false); });
}

// This pairs with the assignFinite setters, which store a value without saving or notifying.
void Settings::commit() {
  save();
  _changes.notifyListeners();
}

void Settings::setLocale(std::string value) {
  if (value == _locale) return;
  _locale = std::move(value);
  save();
  _changes.notifyListeners();
}

// The defaults are written at once rather than after the 250 ms delay.
void Settings::restoreDefaults() {
  _lineWidth = 1.5;
  _parts.chartData.setSmoothing(true);
  _parts.chartData.setSmoothingFactor(chart::kDefaultSmoothingFactor);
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
  _parts.connection.restoreDefaults();
  _parts.chartView.restoreDefaults();
  save(true);
  _changes.notifyListeners();
  _toasts.success(_store.tr("settings.messages.restoreSuccess"));
}

void Settings::setLineWidth(double value) { assignFinite(_lineWidth, value); }
void Settings::setAutoScanStart(double value) { assignFinite(_autoScanStart, value); }
void Settings::setAutoScanEnd(double value) { assignFinite(_autoScanEnd, value); }
void Settings::setAutoScanDelay(double value) { assignFinite(_autoScanDelay, value); }
void Settings::setAutoStepStart(double value) { assignFinite(_autoStepStart, value); }
void Settings::setAutoStepEnd(double value) { assignFinite(_autoStepEnd, value); }
void Settings::setAutoStepCount(double value) { assignFinite(_autoStepCount, value); }
void Settings::setAutoStepDelay(double value) { assignFinite(_autoStepDelay, value); }

}  // namespace corvantis::state
