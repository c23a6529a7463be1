/*
 * Takes two inputs. observe keeps recent intervals between frame clock times, and
 * frameBudgetMicros turns them into a per-phase budget. observeFrameTimings counts build and
 * raster phases that exceed that budget; a slow phase raises its counter and a fast one lowers it,
 * so degraded mode begins at three net slow phases of either kind.
 */
#include "app/chart/chart_load_governor.hpp"

#include <algorithm>
#include <cmath>

namespace corvantis::chart {

void ChartLoadGovernor::updateForRefreshRate(double refreshRateHz) {
  if (!std::isfinite(refreshRateHz) || refreshRateHz <= 0) return;
  // For example, 144 Hz gives 1/144 s, 20 Hz is held at 1/30 s, and 500 Hz at 1/240 s; an invalid
  // rate keeps the previous value.
  _nominalIntervalSecs = std::clamp(1.0 / refreshRateHz, 1.0 / 240, 1.0 / 30);
}

bool ChartLoadGovernor::observe(double frameTimeSecs) {
  const double previous = _lastFrameTime;
  _lastFrameTime = frameTimeSecs;
  // The first call, where the previous time is NaN, and times that do not increase record nothing;
  // gaps over 0.1 s are not kept.
  if (std::isfinite(previous) && frameTimeSecs > previous) {
    const double dt = frameTimeSecs - previous;
    if (dt > 0 && dt <= kMaxIntervalSecs) {
      _intervals.push_back(dt);
      if (_intervals.size() > kMaxIntervals) _intervals.erase(_intervals.begin());
    }
  }
  return _degraded;
}

double ChartLoadGovernor::measuredVsyncIntervalSecs() const {
  if (_intervals.size() < kMinMeasuredIntervals) return _nominalIntervalSecs;
  std::vector<double> sorted = _intervals;
  std::sort(sorted.begin(), sorted.end());
  // Takes the lower quartile of the sorted intervals, for example index 15 of 61, rather than
  // their mean.
  return sorted[sorted.size() / 4];
}

int ChartLoadGovernor::frameBudgetMicros() const {
  // Intervals are at most 0.1 s and the nominal one at most 1/30 s, so this fits an int.
  return std::max(1, static_cast<int>(std::lround(measuredVsyncIntervalSecs() * 1'000'000)));
}

void ChartLoadGovernor::_enterDegraded(double t) {
  _degraded = true;
  _degradedUntil = (std::isfinite(t) ? t : 0.0) + kMinDegradedSecs;
  _goodFrames = 0;
}

void ChartLoadGovernor::observeFrameTimings(std::span<const ChartFrameTiming> timings) {
  if (timings.empty()) return;
  // Computed once for the whole batch.
  const std::int64_t budget = frameBudgetMicros();
  double t = 0;
  for (const auto& timing : timings) {
    const bool buildSlow = timing.buildFinishMicros - timing.buildStartMicros > budget;
    const bool rasterSlow = timing.rasterFinishMicros - timing.rasterStartMicros > budget;
    if (buildSlow) ++_slowBuildPhases;
    else if (_slowBuildPhases > 0) --_slowBuildPhases;
    if (rasterSlow) ++_slowRasterPhases;
    else if (_slowRasterPhases > 0) --_slowRasterPhases;
    _goodFrames = buildSlow || rasterSlow ? 0 : _goodFrames + 1;
    t = static_cast<double>(timing.rasterFinishMicros) / 1'000'000;
    if (!_degraded && (_slowRasterPhases >= kSlowPhasesToDegrade || _slowBuildPhases >= kSlowPhasesToDegrade)) {
      // Entered only while not already degraded, so a slow frame during degradation does not
      // extend _degradedUntil.
      _enterDegraded(t);
    }
  }
  // Recovery is checked once per batch, against the last frame's raster finish in seconds.
  if (_degraded && std::isfinite(t) && t >= _degradedUntil && _slowBuildPhases == 0 && _slowRasterPhases == 0 &&
      _goodFrames >= kGoodFramesToRecover) {
    _degraded = false;
  }
}

}  // namespace corvantis::chart
