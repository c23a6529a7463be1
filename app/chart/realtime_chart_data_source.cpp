/*
 * Feeds the real-time chart. add checks a point's time, starts a new generation when time runs
 * backwards, smooths the point and appends the stored result to both the raw ring and the
 * level-of-detail store. revision counts every visible change and generation counts restarts.
 * sharedRawSamples caches one window per revision. snapshotForFrame binary-searches the ring's
 * times, which appends keep non-decreasing, and lets the level-of-detail store choose between raw
 * points and its own segments.
 */
#include "app/chart/realtime_chart_data_source.hpp"

#include <algorithm>
#include <cmath>

#include "app/models/chart_time.hpp"

namespace corvantis::chart {

// A factor of exactly 1.0 makes _smoothSample pass points through unchanged.
double normalizeSmoothingFactor(double x) {
  if (!std::isfinite(x)) return kDefaultSmoothingFactor;
  return std::clamp(x, 0.01, 1.0);
}

// The constructor uses the same normalizer as setSmoothingFactor, so the stored factor always lies
// in 0.01..1.0.
RealtimeChartDataSource::RealtimeChartDataSource() : _smoothingFactor(normalizeSmoothingFactor(kDefaultSmoothingFactor)) {}

void RealtimeChartDataSource::_prepareForAppend(double t) {
  // The check runs before anything below, so a refused time throws with no state touched.
  models::validateChartTime(t);
  // An earlier time than the newest point restarts the time line: a new generation, an empty ring
  // and LOD, and a closed live segment, which also drops the smoothing state. An equal time
  // appends normally.
  if (_ring.count() > 0 && t < _ring.lastT()) {
    ++_generation;
    _ring.resetWith();
    _lod.clear();
    endLiveSegment();
  }
  // Only the first point of a live segment sets its start.
  if (!_liveSegmentStartT) _liveSegmentStartT = t;
}

// Applies an exponential moving average per value. With f = 0.85, a previous value of 10 and a new
// value of 20, the result is 10 + (20 − 10) × 0.85 = 18.5. A non-finite value on either side
// leaves that series' new value as it came in. An earlier time or a missing state restarts the
// average from this point.
RealtimeSamplePoint RealtimeChartDataSource::_smoothSample(const RealtimeSamplePoint& point) {
  if (!_smoothing) return point;
  const double f = _smoothingFactor;
  if (_smoothingState && point.t >= _smoothingState->t && f != 1.0) {
    const auto s = _smoothingState->values();
    auto v = point.values();
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (std::isfinite(v[k]) && std::isfinite(s[k])) v[k] = s[k] + (v[k] - s[k]) * f;
    }
    // The state keeps the smoothed values, so the next average builds on them rather than on the
    // raw input.
    _smoothingState = RealtimeSamplePoint::fromValues(point.t, v);
    return *_smoothingState;
  }
  _smoothingState = point;
  return point;
}

void RealtimeChartDataSource::add(const RealtimeSamplePoint& point) {
  _prepareForAppend(point.t);
  // Both stores keep the smoothed point. The raw input is not kept.
  const RealtimeSamplePoint stored = _smoothSample(point);
  _ring.add(stored);
  _lod.add(stored);
  ++_revision;
}

void RealtimeChartDataSource::trim(double retentionSecs) {
  const auto before = _ring.count();
  _ring.trimForStore(retentionSecs);
  // revision moves only when the trim removed points, so a trim with no effect keeps the cached
  // shared window.
  if (_ring.count() != before) ++_revision;
}

void RealtimeChartDataSource::endLiveSegment() {
  _liveSegmentStartT.reset();
  _smoothingState.reset();
}

// reset bumps revision itself, unlike a time-line restart inside add, because no add follows it.
void RealtimeChartDataSource::reset() {
  ++_generation;
  ++_revision;
  _ring.resetWith();
  _lod.clear();
  _liveSegmentStartT.reset();
  _smoothingState.reset();
}

// A mode change drops the average, so the new mode never continues from a state built under the
// old one.
void RealtimeChartDataSource::setSmoothing(bool on) {
  if (on == _smoothing) return;
  _smoothing = on;
  _smoothingState.reset();
}

std::shared_ptr<const RealtimeSampleWindow> RealtimeChartDataSource::sharedRawSamples() const {
  if (!_sharedWindow || _sharedWindowRevision != _revision) {
    _sharedWindow = std::make_shared<const RealtimeSampleWindow>(_ring.window());
    _sharedWindowRevision = _revision;
  }
  return _sharedWindow;
}

RealtimeSampleWindow RealtimeChartDataSource::rawSamplesFrom(double t) const {
  const auto window = _ring.window();
  const auto times = window.soaTimes();
  // Finds the first index whose time is not below t. With times 1, 2, 3 and t = 2, the window
  // starts at index 1 and holds 2 and 3.
  const auto* at = std::partition_point(times.data(), times.data() + times.size(), [t](double x) { return x < t; });
  return _ring.window(at - times.data());
}

RealtimeChartDataSnapshot RealtimeChartDataSource::snapshotForFrame(RealtimeChartSeries /*series*/, double startT,
                                                                    double endT, double pixelsPerSecond) const {
  models::checkChartTimeRange(startT, endT);
  models::checkPixelsPerSecond(pixelsPerSecond);

  const auto window = _ring.window();
  const auto times = window.soaTimes();
  const double* first = times.data();
  const double* last = first + times.size();
  // lo is the first time ≥ startT and hi the first time > endT, so [lo, hi) is the closed range.
  // With times 1..5, startT 2 and endT 4, that is indices 1 to 3.
  const double* loAt = std::partition_point(first, last, [startT](double x) { return x < startT; });
  const double* hiAt = std::partition_point(loAt, last, [endT](double x) { return x <= endT; });
  const auto lo = static_cast<std::size_t>(loAt - first);
  const auto hi = static_cast<std::size_t>(hiAt - first);

  const double lastT = _ring.lastT();
  // A range that starts after the newest point: the upper limit wins, so the range holds no raw point
  // and counts as covered by the (empty) raw run.
  const double effectiveStart = models::clampToRange(startT, 0.0, lastT);
  const double effectiveEnd = models::clampToRange(endT, startT, lastT);
  // True only when the ring's first and last times bracket the clamped range. The LOD store uses
  // it to decide whether raw points alone can draw the frame.
  const bool covers = !window.empty() && window.firstT() <= effectiveStart && window.lastT() >= effectiveEnd;

  const auto resolution =
      _lod.selectResolution(covers, static_cast<std::int64_t>(hi - lo), pixelsPerSecond, startT, endT);
  // The raw case returns views over [lo, hi) for the times and for each of the six series.
  if (resolution == RealtimeChartResolution::raw) {
    std::array<models::ChartArrayView, models::kRealtimeSeriesCount> values;
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = window.valuesView(k, lo, hi);
    return RealtimeChartDataSnapshot(_generation, lastT, RealtimeChartRawSegment(window.timesView(lo, hi), values),
                                     std::nullopt);
  }
  return RealtimeChartDataSnapshot(_generation, lastT, std::nullopt,
                                   _lod.snapshotForFrame(window, resolution, startT, endT));
}

}  // namespace corvantis::chart
