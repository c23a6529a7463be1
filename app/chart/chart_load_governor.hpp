#pragma once
// Watches how long frames take while the chart runs. It learns the display's frame interval from the
// frame clock, and enters degraded operation for at least a second when several frames in a row take
// longer than one interval to build or to raster.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace corvantis::chart {

// One finished frame's phases, microseconds.
struct ChartFrameTiming {
  std::int64_t buildStartMicros = 0;
  std::int64_t buildFinishMicros = 0;
  std::int64_t rasterStartMicros = 0;
  std::int64_t rasterFinishMicros = 0;
  bool operator==(const ChartFrameTiming&) const = default;
};

class ChartLoadGovernor {
 public:
  static constexpr std::size_t kMaxIntervals = 61;
  static constexpr std::size_t kMinMeasuredIntervals = 8;
  static constexpr double kMaxIntervalSecs = 0.1;
  static constexpr int kSlowPhasesToDegrade = 3;
  static constexpr double kMinDegradedSecs = 1.0;
  static constexpr int kGoodFramesToRecover = 8;

  void updateForRefreshRate(double refreshRateHz);
  bool observe(double frameTimeSecs);
  double measuredVsyncIntervalSecs() const;
  int frameBudgetMicros() const;
  void observeFrameTimings(std::span<const ChartFrameTiming> timings);
  bool degraded() const { return _degraded; }

 private:
  void _enterDegraded(double t);

  bool _degraded = false;
  double _nominalIntervalSecs = 0.016;
  std::vector<double> _intervals;
  double _lastFrameTime = std::numeric_limits<double>::quiet_NaN();
  int _slowBuildPhases = 0;
  int _slowRasterPhases = 0;
  int _goodFrames = 0;
  double _degradedUntil = 0;
};

}  // namespace corvantis::chart
