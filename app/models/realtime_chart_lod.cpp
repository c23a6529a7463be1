/*
 * Builds the chart's level-of-detail history. Three LodLevels with 10 ms, 100 ms and 1 s buckets
 * reduce the samples of each closed bucket to at most four points per series (first, min, max,
 * last, in time order). These points go into PairEpochRings, whose arrays are shared with the
 * views handed out. addValues feeds every level, and a time earlier than the last one clears all
 * history first. selectResolution picks raw data or the finest level whose four points per bucket
 * fit the pixel budget. snapshotForFrame then joins, for each series, the chosen level's closed
 * points, finer levels' points for the span hidden by a coarser open bucket, and raw window
 * samples for the rest.
 */
#include "app/models/realtime_chart_lod.hpp"

#include <algorithm>
#include <cmath>

#include "app/models/chart_time.hpp"
#include "app/models/value_errors.hpp"

namespace corvantis::models {

namespace {
const char* seriesName(RealtimeChartSeries s) {
  switch (s) {
    case RealtimeChartSeries::position: return "position";
    case RealtimeChartSeries::load: return "load";
    case RealtimeChartSeries::speed: return "speed";
    case RealtimeChartSeries::temperature: return "temperature";
    case RealtimeChartSeries::current: return "current";
    case RealtimeChartSeries::voltage: return "voltage";
  }
  return "?";
}
}  // namespace

std::string seriesKey(RealtimeChartSeries series) { return seriesName(series); }
std::string toString(RealtimeChartSeries series) { return std::string("RealtimeChartSeries.") + seriesName(series); }

std::string toString(RealtimeChartResolution resolution) {
  switch (resolution) {
    case RealtimeChartResolution::raw: return "RealtimeChartResolution.raw";
    case RealtimeChartResolution::tenMilliseconds: return "RealtimeChartResolution.tenMilliseconds";
    case RealtimeChartResolution::hundredMilliseconds: return "RealtimeChartResolution.hundredMilliseconds";
    case RealtimeChartResolution::oneSecond: return "RealtimeChartResolution.oneSecond";
  }
  return "RealtimeChartResolution.?";
}

void checkChartTimeRange(double startT, double endT) {
  // Equal bounds are allowed; a range ending before its start is rejected.
  if (!std::isfinite(startT) || !std::isfinite(endT) || !(startT <= endT)) {
    throw ArgumentError("", "Expected a finite time range with endT >= startT");
  }
}

void checkPixelsPerSecond(double pixelsPerSecond) {
  if (!std::isfinite(pixelsPerSecond) || !(pixelsPerSecond > 0)) {
    throw ArgumentError("pixelsPerSecond", "must be finite and positive", pixelsPerSecond);
  }
}

void validateChartTime(double t) {
  if (!std::isfinite(t) || t < 0) throw ArgumentError("t", "must be finite and non-negative", t);
}

namespace detail {

void PairEpochRing::_allocate(std::size_t length) {
  _times = std::make_shared<ChartBuffer>(length);
  _values = std::make_shared<ChartBuffer>(length);
  _start = 0;
  _end = 0;
}

void PairEpochRing::addUnique(double t, double v) {
  // Only a repeat of the newest time is dropped, and the earlier point wins. When a bucket's
  // minimum falls on its first sample, only the first point is kept.
  if (_end > _start && (*_times)[_end - 1] == t) return;
  // On a full array, the live points move to the front of fresh arrays. Capacity doubles only when
  // more than half of it is live. Example: capacity 8, start 5, end 8: 3 live points are not more
  // than 4, so the new length stays 8 and the points fill slots 0..2. Fresh arrays are used
  // because views handed out earlier still read the old ones.
  if (_end == _times->size()) {
    const std::size_t count = _end - _start;
    const std::size_t length = count > _times->size() / 2 ? 2 * _times->size() : _times->size();
    // Holds the old arrays while _allocate replaces the members, so the copy below still has a
    // source.
    auto oldTimes = _times;
    auto oldValues = _values;
    const std::size_t from = _start;
    _allocate(length);
    std::copy_n(oldTimes->data() + from, count, _times->data());
    std::copy_n(oldValues->data() + from, count, _values->data());
    _end = count;
  }
  (*_times)[_end] = t;
  (*_values)[_end] = v;
  ++_end;
}

std::size_t PairEpochRing::firstAtOrAfter(double t) const {
  const double* first = _times->data() + _start;
  const double* last = _times->data() + _end;
  // The binary search needs the times in order between _start and _end. They are, because every
  // level appends points in time order, and addValues clears all history when time goes back.
  const double* at = std::partition_point(first, last, [t](double x) { return x < t; });
  return _start + static_cast<std::size_t>(at - first);
}

std::size_t PairEpochRing::firstAfter(double t) const {
  const double* first = _times->data() + _start;
  const double* last = _times->data() + _end;
  const double* at = std::partition_point(first, last, [t](double x) { return x <= t; });
  return _start + static_cast<std::size_t>(at - first);
}

// Only moves the start; trimmed slots are reclaimed at the next compaction in addUnique.
void PairEpochRing::trimBefore(double cut) { _start = firstAtOrAfter(cut); }

RealtimeChartSeriesSegment PairEpochRing::segment(std::size_t from, std::size_t to) const {
  // The views share the arrays, so they stay readable after later appends replace them.
  return RealtimeChartSeriesSegment(ChartArrayView(_times, from, to - from), ChartArrayView(_values, from, to - from));
}

void LodLevel::addValues(double t, const std::array<double, kRealtimeSeriesCount>& v) {
  // Example: t = 0.25 s with 100,000 µs buckets gives 250,000 / 100,000 = bucket 2. Flooring both
  // steps keeps negative times in the lower bucket.
  const std::int64_t b = floorDiv(flooredMicros(t), _bucketMicros);
  if (_openBucket && *_openBucket == b) {
    _openLastT = t;
    for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) {
      _last[k] = v[k];
      // Strict comparisons: ties keep the earlier point, and NaN never wins.
      if (v[k] < _min[k]) {
        _min[k] = v[k];
        _minT[k] = t;
      }
      if (v[k] > _max[k]) {
        _max[k] = v[k];
        _maxT[k] = t;
      }
    }
    return;
  }
  // A sample in a new bucket first closes the open one; buckets that received no sample add no
  // points.
  if (_openBucket) _closeBucket(*_openBucket);
  _openBucket = b;
  _openFirstT = t;
  _openLastT = t;
  for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) {
    _first[k] = _last[k] = _min[k] = _max[k] = v[k];
    _minT[k] = _maxT[k] = t;
  }
}

void LodLevel::_closeBucket(std::int64_t index) {
  for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) {
    auto& ring = _closed[k];
    ring.addUnique(_openFirstT, _first[k]);
    // The earlier of minimum and maximum first; the maximum first when either is not a number.
    const bool minFirst = _minT[k] <= _maxT[k] && !std::isnan(_min[k]) && !std::isnan(_max[k]);
    if (minFirst) {
      ring.addUnique(_minT[k], _min[k]);
      ring.addUnique(_maxT[k], _max[k]);
    } else {
      ring.addUnique(_maxT[k], _max[k]);
      ring.addUnique(_minT[k], _min[k]);
    }
    ring.addUnique(_openLastT, _last[k]);
  }
  _lastClosedBucket = index;
  _trimClosedHistory();
}

void LodLevel::_trimClosedHistory() {
  // −1 means no bucket has closed since creation or clear, so there is nothing to trim.
  if (_lastClosedBucket < 0) return;
  const std::int64_t kept = _historyMicros / _bucketMicros;
  // Keeps the last `kept` buckets, ending with the one just closed. Example: 100,000 µs buckets,
  // kept 3, last closed 10: cut = 0.8 s, so buckets 8, 9 and 10 stay.
  const double cut = microsToSeconds(_bucketMicros * (_lastClosedBucket - kept + 1));
  for (auto& ring : _closed) ring.trimBefore(cut);
}

void LodLevel::clear() {
  for (auto& ring : _closed) ring.clear();
  _openBucket.reset();
  _lastClosedBucket = -1;
}

}  // namespace detail

RealtimeChartLod::RealtimeChartLod()
    : _levels{detail::LodLevel(RealtimeChartResolution::tenMilliseconds, 10'000, kHistoryMicros),
              detail::LodLevel(RealtimeChartResolution::hundredMilliseconds, 100'000, kHistoryMicros),
              detail::LodLevel(RealtimeChartResolution::oneSecond, 1'000'000, kHistoryMicros)} {}

void RealtimeChartLod::addValues(double t, double position, double load, double speed, double temperature,
                                 double current, double voltage) {
  validateChartTime(t);
  // A time earlier than the last one (for example a restarted clock) would break the rings' order,
  // so all history goes first.
  if (_lastAddedT && t < *_lastAddedT) clear();
  const std::array<double, kRealtimeSeriesCount> v{position, load, speed, temperature, current, voltage};
  for (auto& level : _levels) level.addValues(t, v);
  _lastAddedT = t;
}

void RealtimeChartLod::clear() {
  for (auto& level : _levels) level.clear();
  _lastAddedT.reset();
}

RealtimeChartResolution RealtimeChartLod::selectResolution(bool rawCoversWindow, std::int64_t rawCount,
                                                           double pixelsPerSecond, double startT, double endT) const {
  checkChartTimeRange(startT, endT);
  checkPixelsPerSecond(pixelsPerSecond);
  if (endT == startT) return RealtimeChartResolution::raw;
  if (rawCoversWindow && rawCount <= 1) return RealtimeChartResolution::raw;
  const double span = endT - startT;
  // Four points per pixel column. Example: 200 px/s over 10 s gives a budget of 8,000.
  const double budget = pixelsPerSecond * span * 4;
  if (rawCoversWindow && std::ceil(budget) >= static_cast<double>(rawCount)) return RealtimeChartResolution::raw;
  for (const auto& level : _levels) {
    // Continuing the example, the 10 ms level needs 10 / 0.01 × 4 = 4,000 ≤ 8,000, so it is chosen
    // unless raw data covered the window with at most 8,000 samples.
    const double needed = span / microsToSeconds(level.bucketMicros()) * 4;
    if (needed <= budget) return level.resolution();
  }
  // When no level fits, the coarsest is used anyway.
  return RealtimeChartResolution::oneSecond;
}

const detail::LodLevel& RealtimeChartLod::_level(RealtimeChartResolution resolution) const {
  for (const auto& level : _levels) {
    if (level.resolution() == resolution) return level;
  }
  // Raw has no level, so asking for it here throws.
  throw ArgumentError("resolution", "must be an LOD", static_cast<double>(resolution));
}

RealtimeChartSeriesSegment RealtimeChartLod::closedPoints(RealtimeChartResolution resolution,
                                                          RealtimeChartSeries series) const {
  const auto& ring = _level(resolution).closed(seriesIndex(series));
  return ring.segment(ring.startIndex(), ring.endIndex());
}

RealtimeChartLodSnapshot RealtimeChartLod::snapshotForFrame(const RealtimeSampleWindow& window,
                                                            RealtimeChartResolution resolution, double startT,
                                                            double endT) const {
  if (resolution == RealtimeChartResolution::raw) {
    throw ArgumentError("resolution", "must be an LOD", static_cast<double>(resolution));
  }
  checkChartTimeRange(startT, endT);
  int c = 0;
  while (_levels[static_cast<std::size_t>(c)].resolution() != resolution) ++c;

  const auto rawTimes = window.soaTimes();
  RealtimeChartLodSnapshot::Lists lists;
  for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) {
    double cursor = startT;
    for (int j = c; j >= 0; --j) {
      const auto& level = _levels[static_cast<std::size_t>(j)];
      // A level with no open bucket has no samples at all, and neither do finer levels; raw data
      // fills from the cursor.
      if (!level.openBucket()) break;
      const double openStart = microsToSeconds(level.bucketMicros() * *level.openBucket());
      const double limit = std::min(endT, openStart);
      if (cursor < limit) {
        const auto& ring = level.closed(k);
        const std::size_t from = ring.firstAtOrAfter(cursor);
        // When the window ends inside closed history, points exactly at endT are included.
        // Otherwise the cut is at the open bucket's start, and later points are left to finer
        // levels or raw data.
        const std::size_t to = (limit == endT && endT < openStart) ? ring.firstAfter(endT) : ring.firstAtOrAfter(limit);
        if (to > from) lists[k].push_back(ring.segment(from, to));
      }
      if (endT > openStart) {
        cursor = std::max(cursor, openStart);
      } else {
        cursor = endT;
        break;
      }
    }
    // Raw samples cover what the levels left, from the cursor to endT inclusive.
    if (cursor <= endT) {
      const double lo = cursor;
      const auto* first = rawTimes.data();
      const auto* last = first + rawTimes.size();
      const auto* a = std::partition_point(first, last, [lo](double t) { return t < lo; });
      const auto* b = std::partition_point(a, last, [endT](double t) { return t <= endT; });
      if (b > a) {
        const auto from = static_cast<std::size_t>(a - first);
        const auto to = static_cast<std::size_t>(b - first);
        lists[k].emplace_back(window.timesView(from, to), window.valuesView(k, from, to));
      }
    }
  }
  return RealtimeChartLodSnapshot(std::move(lists));
}

}  // namespace corvantis::models
