#pragma once
// The chart's frame clock: calls its tick once per display frame with the time since it started. The Qt
// one (chart/paint) is a precise timer at the screen's refresh rate; the manual one is stepped by tests,
// benchmarks and the probe.

#include <cstdint>
#include <functional>

#include "app/chart/chart_error_reporter.hpp"

namespace corvantis::chart {

class FrameClock {
 public:
  using Tick = std::function<void(std::int64_t elapsedMicros)>;
  virtual ~FrameClock() = default;
  virtual void start(Tick tick) = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // Follows the display; rates that are not finite or not positive mean 60 Hz.
  virtual void setRefreshRate(double hz) = 0;
};

// Failures of a tick go to the reporter on both clocks, as they would from a timer slot.
class ManualFrameClock final : public FrameClock {
 public:
  explicit ManualFrameClock(ChartErrorReporter reporter = {}) : _reporter(std::move(reporter)) {}
  void start(Tick tick) override;
  void stop() override { _running = false; }
  bool running() const override { return _running; }
  void setRefreshRate(double hz) override { _refreshRateHz = hz; }
  double refreshRate() const { return _refreshRateHz; }
  // One frame later: the time moves on by micros and the tick runs while started.
  void advance(std::int64_t micros);
  std::int64_t elapsedMicros() const { return _elapsed; }

 private:
  Tick _tick;
  ChartErrorReporter _reporter;
  bool _running = false;
  std::int64_t _elapsed = 0;
  double _refreshRateHz = 60;
};

}  // namespace corvantis::chart
