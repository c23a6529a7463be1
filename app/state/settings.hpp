#pragma once
// Owns the settings values of no other concern (locale, line width, rates, sweep ranges, cache size),
// the settings file's reading at start and its writing 250 ms after the last change (or at once). Asks
// the connection and the chart view for their values in the file through SettingsPart, the chart data
// source for its smoothing, the store for texts and whether it is disposed, and shows a toast when the
// defaults are back.

#include <cstdint>
#include <string>

#include "app/chart/realtime_chart_data_source.hpp"
#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"
#include "app/state/toasts.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

class Settings {
 public:
  // The values in the file, in the order they are written: `connection`'s, ours with the smoothing of
  // `chartData`, then `chartView`'s.
  struct Parts {
    SettingsPart& connection;
    chart::RealtimeChartDataSource& chartData;
    SettingsPart& chartView;
  };
  Settings(async::EventLoop& loop, SettingsStorage& storage, const StoreContext& store, Toasts& toasts,
           const Notifier& changes, Parts parts)
      : _loop(loop), _storage(storage), _store(store), _toasts(toasts), _changes(changes), _parts(parts) {}

  // Takes the stored values; a value that is missing or not valid keeps its initial one.
  void load();
  void save(bool immediate = false);
  // Writes a pending change now, the last time (disposal): no try comes after it.
  void flush();
  void cancelSave() {
    _saveTimer.cancel();
    _retryTimer.cancel();
  }

  // Pages assign the settable values below without a notification and then call commit, which notifies
  // and saves 250 ms after the last change.
  void commit();
  void setLocale(std::string value);
  // Everything but port, baud rate, locale and anti-aliasing back to its initial value; saved at once.
  void restoreDefaults();
  // A value that is not finite is refused: the file could not hold it.
  void setLineWidth(double value);
  bool smoothing() const { return _parts.chartData.smoothing(); }
  double smoothingFactor() const { return _parts.chartData.smoothingFactor(); }
  void setSmoothing(bool on) { _parts.chartData.setSmoothing(on); }
  void setSmoothingFactor(double value) { _parts.chartData.setSmoothingFactor(value); }
  void setServoManagementFreq(std::int64_t value) { _servoManagementFreq = value; }
  void setServoDebugFreq(std::int64_t value) { _servoDebugFreq = value; }
  void setDataUpdateFreq(std::int64_t value) { _dataUpdateFreq = value; }
  void setAutoScanStart(double value);
  void setAutoScanEnd(double value);
  void setAutoScanDelay(double value);
  void setAutoStepStart(double value);
  void setAutoStepEnd(double value);
  void setAutoStepCount(double value);
  void setAutoStepDelay(double value);

  CORVANTIS_STORE_VALUE(std::string, locale, "zh-CN");
  CORVANTIS_STORE_VALUE(double, lineWidth, 1.5);
  CORVANTIS_STORE_VALUE(bool, antiAliasing, true);
  CORVANTIS_STORE_VALUE(std::int64_t, dataCacheSize, 7200);
  CORVANTIS_STORE_VALUE(std::int64_t, servoManagementFreq, 2);
  CORVANTIS_STORE_VALUE(std::int64_t, servoDebugFreq, 20);
  CORVANTIS_STORE_VALUE(std::int64_t, dataUpdateFreq, 10);
  CORVANTIS_STORE_VALUE(double, autoScanStart, 2048.0);
  CORVANTIS_STORE_VALUE(double, autoScanEnd, 3300.0);
  CORVANTIS_STORE_VALUE(double, autoScanDelay, 50.0);
  CORVANTIS_STORE_VALUE(double, autoStepStart, 777.0);
  CORVANTIS_STORE_VALUE(double, autoStepEnd, 3333.0);
  CORVANTIS_STORE_VALUE(double, autoStepCount, 1.0);
  CORVANTIS_STORE_VALUE(double, autoStepDelay, 10.0);

 private:
  friend struct AppStoreTestAccess;

  // One try of the pending change; a failed one is tried again from a timer, a few times.
  void _write(bool last);

  async::EventLoop& _loop;
  SettingsStorage& _storage;
  const StoreContext& _store;
  Toasts& _toasts;
  const Notifier& _changes;
  Parts _parts;
  bool _dirty = false;
  async::Timer _saveTimer;
  async::Timer _retryTimer;
  int _failedTries = 0;
};

}  // namespace corvantis::state
