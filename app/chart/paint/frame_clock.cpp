/*
 * Drives the chart's frame tick from a precise QTimer whose interval follows the refresh rate.
 * Each timeout passes the microseconds since the latest start to the tick, and
 * runReportingFailures wraps the call.
 */
#include "app/chart/paint/frame_clock.hpp"

#include <cmath>

namespace corvantis::chart::paint {

int frameIntervalMillis(double hz) {
  // 144 Hz gives round(6.94) = 7 ms; 0.5 Hz is capped at 1000 ms.
  if (!std::isfinite(hz) || hz <= 0) hz = 60;
  // At least 1 ms, also for absurd rates.
  return std::max(1, static_cast<int>(std::lround(std::min(1000.0 / hz, 1000.0))));
}

QtFrameClock::QtFrameClock(ChartErrorReporter reporter, double refreshRateHz) : _reporter(std::move(reporter)) {
  _timer.setTimerType(Qt::PreciseTimer);
  _timer.setInterval(frameIntervalMillis(refreshRateHz));
  QObject::connect(&_timer, &QTimer::timeout, [this] {
    runReportingFailures(_reporter, [this] { _tick(_elapsed.nsecsElapsed() / 1000); });
  });
}

void QtFrameClock::start(Tick tick) {
  _tick = std::move(tick);
  // The elapsed clock restarts on every start, so ticks count from the latest one.
  _elapsed.start();
  _timer.start();
}

void QtFrameClock::stop() { _timer.stop(); }

void QtFrameClock::setRefreshRate(double hz) { _timer.setInterval(frameIntervalMillis(hz)); }

}  // namespace corvantis::chart::paint
