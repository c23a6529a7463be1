#pragma once
// The Qt frame clock: a precise timer at the screen's refresh rate (there is no vsync on the raster back
// ends).

#include <QElapsedTimer>
#include <QTimer>

#include "app/chart/chart_frame_clock.hpp"

namespace corvantis::chart::paint {

// round(1000 / hz) milliseconds, 60 Hz for a rate that is unknown (0 without a screen) or not finite.
int frameIntervalMillis(double hz);

class QtFrameClock final : public FrameClock {
 public:
  explicit QtFrameClock(ChartErrorReporter reporter, double refreshRateHz = 60);
  void start(Tick tick) override;
  void stop() override;
  bool running() const override { return _timer.isActive(); }
  void setRefreshRate(double hz) override;
  int intervalMillis() const { return _timer.interval(); }

 private:
  QTimer _timer;
  QElapsedTimer _elapsed;
  Tick _tick;
  ChartErrorReporter _reporter;
};

}  // namespace corvantis::chart::paint
