/*
 * Stepped clock: time moves only when advance is called.
 */
#include "app/chart/chart_frame_clock.hpp"

namespace corvantis::chart {

void ManualFrameClock::start(Tick tick) {
  _tick = std::move(tick);
  _elapsed = 0;
  _running = true;
}

void ManualFrameClock::advance(std::int64_t micros) {
  _elapsed += micros;
  // Elapsed time also accumulates while stopped; only the tick is skipped.
  if (_running && _tick) runReportingFailures(_reporter, [this] { _tick(_elapsed); });
}

}  // namespace corvantis::chart
