/*
 * Turns sampled chart data into drawable polylines. Sample times and per-series value arrays,
 * taken from a live sample window or a snapshot's raw arrays, are cut to [startT, endT] and
 * bracketed by interpolated edge values. The result goes through one ChartValueDecimator per
 * series, and when there are more than about two samples per column, each column keeps only its
 * first, lowest, highest and last point. buildChartSeriesPathsFromValues then maps values to y
 * through each series' axis range and times to x from originT. A snapshot without raw data is
 * stitched together from its level-of-detail segments instead.
 */
#include "app/chart/chart_series_paths.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/models/chart_time.hpp"

namespace corvantis::chart {

using models::kChartTimeEpsilon;

std::size_t ChartRenderStyle::hash() const {
  const std::size_t a = std::hash<double>{}(lineWidth);
  // Combines the hashes of both fields that == compares, so equal styles always hash equally.
  return a ^ (std::hash<bool>{}(antiAlias) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::string ChartRenderStyle::toString() const {
  return "ChartRenderStyle(lineWidth: " + std::to_string(lineWidth) + ", antiAlias: " + (antiAlias ? "true" : "false") +
         ")";
}

ChartRenderStyle chartRenderStyleFromStore(const ChartStoreView& store) {
  return {store.lineWidth(), store.antiAliasing()};
}

ChartRenderStyle degradedChartTailStyle(const ChartRenderStyle& style) { return style; }

void ChartValueSeries::add(double t, double v) {
  // Grows when the next pair does not fit: first to 64 doubles (32 pairs), then by doubling; only
  // the 2·_count doubles in use are copied.
  if (2 * _count + 2 > _data.size()) {
    std::vector<double> grown(_data.empty() ? 64 : _data.size() * 2);
    std::copy(_data.begin(), _data.begin() + static_cast<std::ptrdiff_t>(2 * _count), grown.begin());
    _data.swap(grown);
  }
  _data[2 * _count] = t;
  _data[2 * _count + 1] = v;
  ++_count;
}

double chartPathContextSecs(const ChartRenderStyle&, double samplePeriodSecs, double pixelsPerSecond) {
  // A NaN, infinite, or tiny (≤ 1 µs) period counts as 0, and so does a non-positive or non-finite
  // scale.
  const double period = std::isfinite(samplePeriodSecs) && samplePeriodSecs > 0.000001 ? samplePeriodSecs : 0.0;
  const double pixel = std::isfinite(pixelsPerSecond) && pixelsPerSecond > 0 ? 1.0 / pixelsPerSecond : 0.0;
  // Takes the longest of one sample period, one logical pixel's duration and 1 µs, e.g. a period
  // of 0.001 s at 500 px/s (0.002 s per pixel) gives 0.002 s.
  return std::max({period, pixel, 0.000001});
}

double chartFrameContextSecs(const ChartRenderStyle& style, double samplePeriodSecs, double pixelsPerSecond) {
  constexpr double kStepsPerSecond = 8000;
  // A period of whole steps, give or take its rounding, stays on its step (within the chart's 1e-9 s).
  constexpr double kSlackSteps = models::kChartTimeEpsilon * kStepsPerSecond;
  const double steps = chartPathContextSecs(style, samplePeriodSecs, pixelsPerSecond) * kStepsPerSecond;
  // The slack keeps a whole-step value that rounding nudged upward from taking one extra step,
  // e.g. 0.001 s is 8 steps; if it comes out as 8.000001, the slack brings it just under 8 and
  // ceil returns 8.
  return std::ceil(steps - kSlackSteps) / kStepsPerSecond;
}

double snapChartOffsetToDevicePixels(double offsetPx, double devicePixelRatio) {
  if (!std::isfinite(offsetPx)) return 0;
  if (std::isfinite(devicePixelRatio) && devicePixelRatio > 0) {
    // Rounds to whole device pixels and converts back, e.g. 10.3 px at ratio 2 → round(20.6) = 21
    // → 10.5 px.
    return std::round(offsetPx * devicePixelRatio) / devicePixelRatio;
  }
  // A ratio that is non-positive or not finite leaves the offset unsnapped.
  return offsetPx;
}

double chartVisualScrollOffsetPixels(double pixelsPerSecond, double t, double originT) {
  const double x = (t - originT) * pixelsPerSecond;
  // A non-finite product gives 0 instead of passing infinity or NaN on to the snapping and bucket
  // code.
  return std::isfinite(x) ? x : 0.0;
}

double chartGeometryBucketOffsetPixels(double devicePixelRatio, double pixelsPerSecond, double t, double originT) {
  return snapChartOffsetToDevicePixels(chartVisualScrollOffsetPixels(pixelsPerSecond, t, originT), devicePixelRatio);
}

int chartPixelBucketForTime(int columns, double devicePixelRatio, double pixelsPerSecond, double bucketOffsetPx,
                            double startT, double t, double originT, double span) {
  if (columns < 1) return 0;
  double x;
  // With a scale, x is the snapped offset from originT minus the window's own bucket offset, so a
  // sample keeps its column while the window scrolls; without a scale, the time's fraction of the
  // span is spread across the columns.
  if (pixelsPerSecond > 0) {
    x = snapChartOffsetToDevicePixels((t - originT) * pixelsPerSecond, devicePixelRatio) - bucketOffsetPx;
  } else {
    x = models::clampToRange((t - startT) / span, 0, 1) * columns;
  }
  // Clamp in double before the cast: a far-off or unknown position must not overflow the int.
  const double bucket = std::floor(x);
  if (!(bucket > 0)) return 0;  // also NaN
  // Times at or past the right edge all share the extra bucket index `columns`, so there are
  // columns + 1 buckets in all.
  if (bucket >= columns) return columns;
  return static_cast<int>(bucket);
}

namespace detail {

int chartColumnsForWidth(double widthPx) {
  if (!std::isfinite(widthPx) || widthPx < 1) return 0;
  // Far beyond any screen, and within int.
  return static_cast<int>(std::min(std::floor(widthPx), 1'000'000'000.0));
}

void pushUniqueValue(ChartValueSeries& series, double t, double v) {
  // Drops a point within kChartTimeEpsilon of the last stored time, so the earlier value wins; a
  // bucket's first and last, or an edge point and a sample, often coincide.
  if (!series.empty() && std::abs(series.timeAt(series.length() - 1) - t) <= kChartTimeEpsilon) return;
  series.add(t, v);
}

ChartValueDecimator::ChartValueDecimator(double widthPx, bool decimating, double startT, double span, double originT,
                                         double pixelsPerSecond, double devicePixelRatio, double bucketOffsetPx,
                                         std::size_t capacity)
    : _columns(chartColumnsForWidth(widthPx)),
      _decimating(decimating),
      _startT(startT),
      _span(span),
      _originT(originT),
      _pixelsPerSecond(pixelsPerSecond),
      _devicePixelRatio(devicePixelRatio),
      _bucketOffsetPx(bucketOffsetPx),
      _output(decimating ? (static_cast<std::size_t>(_columns) + 1) * 4 : capacity) {}

int ChartValueDecimator::bucketFor(double t) const {
  return chartPixelBucketForTime(_columns, _devicePixelRatio, _pixelsPerSecond, _bucketOffsetPx, _startT, t, _originT,
                                 _span);
}

void ChartValueDecimator::add(int bucket, double t, double v) {
  if (!_decimating) {
    pushUniqueValue(_output, t, v);
    return;
  }
  // Inside the open bucket, last always moves, while the strict comparisons keep the earliest of
  // equal extremes; a NaN value never becomes min or max.
  if (_open && bucket == _bucket) {
    _last = {t, v};
    if (v < _min.v) _min = {t, v};
    if (v > _max.v) _max = {t, v};
    return;
  }
  // Any change of bucket, including a step backwards, closes the open bucket and starts a new one
  // from this point.
  _flushBucket();
  _bucket = bucket;
  _open = true;
  _first = _last = _min = _max = {t, v};
}

void ChartValueDecimator::_flushBucket() {
  if (!_open) return;
  pushUniqueValue(_output, _first.t, _first.v);
  // Emits first, then min and max in time order, then last, e.g. (0,5),(1,2),(2,9),(3,4) → all
  // four points; pushUniqueValue drops any that repeat a time.
  const bool same = _min.t == _max.t && _min.v == _max.v;
  if (same) {
    pushUniqueValue(_output, _min.t, _min.v);
  } else if (_min.t <= _max.t) {
    pushUniqueValue(_output, _min.t, _min.v);
    pushUniqueValue(_output, _max.t, _max.v);
  } else {
    pushUniqueValue(_output, _max.t, _max.v);
    pushUniqueValue(_output, _min.t, _min.v);
  }
  pushUniqueValue(_output, _last.t, _last.v);
  _open = false;
}

ChartValueSeries ChartValueDecimator::finish() {
  _flushBucket();
  // The output buffer is moved out, so call this once per decimator.
  return std::move(_output);
}

namespace {

// First index whose time is >= x; a time that does not compare (NaN) counts as past the bound.
std::size_t firstAtOrAfter(std::span<const double> times, double x) {
  return static_cast<std::size_t>(
      std::partition_point(times.begin(), times.end(), [x](double t) { return t < x; }) - times.begin());
}
// Counterpart of firstAtOrAfter using <=; together they bound [lo, hi) for a closed time range,
// provided the times are ascending.
std::size_t firstAfter(std::span<const double> times, double x) {
  return static_cast<std::size_t>(
      std::partition_point(times.begin(), times.end(), [x](double t) { return t <= x; }) - times.begin());
}

}  // namespace

// Expects times to be ascending and non-empty, and values to be at least as long as times.
double arrayValueAtTime(std::span<const double> times, std::span<const double> values, double x) {
  const std::size_t i = firstAtOrAfter(times, x);
  // Before the first sample this returns the first value, and past the last sample it holds the
  // last value.
  if (i >= times.size()) return values[times.size() - 1];
  if (i == 0) return values[0];
  const double ta = times[i - 1], va = values[i - 1], tb = times[i], vb = values[i];
  // A time within epsilon of a neighbouring sample returns that sample exactly, and neighbours
  // that share a time take vb rather than dividing by almost zero.
  if (std::abs(ta - x) <= kChartTimeEpsilon) return va;
  if (std::abs(tb - x) <= kChartTimeEpsilon) return vb;
  const double f = std::abs(tb - ta) <= kChartTimeEpsilon ? 1.0 : models::clampToRange((x - ta) / (tb - ta), 0, 1);
  // E.g. ta = 1, va = 10, tb = 3, vb = 20 and x = 2 give f = 0.5 → 15.
  return va + (vb - va) * f;
}

}  // namespace detail

std::vector<ChartValueSeries> windowDecimatedSeriesValuesFromArrays(
    std::span<const double> times, const std::vector<std::span<const double>>& valueArrays, double devicePixelRatio,
    double endT, double pixelsPerSecond, double widthPx, double bucketOffsetPx, double startT, double originT) {
  if (valueArrays.empty()) return {};
  const double span = endT - startT;
  // Fewer than two samples, or a zero, negative or NaN span, gives one empty series per array, so
  // callers can still index by position.
  if (times.size() < 2 || !(span > 0)) return std::vector<ChartValueSeries>(valueArrays.size());

  const std::size_t lo = detail::firstAtOrAfter(times, startT);
  const std::size_t hi = std::max(lo, detail::firstAfter(times, endT));
  const int columns = detail::chartColumnsForWidth(widthPx);
  // Decimates only above about two samples per column, e.g. with 1000 columns, [lo, hi) must hold
  // more than 1998 samples.
  const bool decimating = columns > 0 && widthPx > 0 && span > 0 &&
                          2.0 * columns < static_cast<double>(hi - lo) + 2;
  std::vector<detail::ChartValueDecimator> decimators;
  decimators.reserve(valueArrays.size());
  for (std::size_t k = 0; k < valueArrays.size(); ++k) {
    // hi − lo + 2 leaves room for the two edge points.
    decimators.emplace_back(widthPx, decimating, startT, span, originT, pixelsPerSecond, devicePixelRatio,
                            bucketOffsetPx, hi - lo + 2);
  }
  auto addBoundary = [&](double t) {
    // The bucket depends only on time and the geometry that all decimators share, so the first
    // decimator's answer serves every series.
    const int bucket = decimators.front().bucketFor(t);
    for (std::size_t k = 0; k < valueArrays.size(); ++k) {
      decimators[k].add(bucket, t, detail::arrayValueAtTime(times, valueArrays[k], t));
    }
  };
  // Interpolated points at startT and endT make every path reach both window edges even when no
  // sample lies on them.
  addBoundary(startT);
  for (std::size_t i = lo; i < hi; ++i) {
    const double t = times[i];
    // Skips samples that fail the range test, NaN times among them.
    if (!(t >= startT && t <= endT)) continue;
    const int bucket = decimators.front().bucketFor(t);
    for (std::size_t k = 0; k < valueArrays.size(); ++k) decimators[k].add(bucket, t, valueArrays[k][i]);
  }
  addBoundary(endT);

  std::vector<ChartValueSeries> out;
  out.reserve(decimators.size());
  for (auto& d : decimators) out.push_back(d.finish());
  return out;
}

namespace detail {

std::vector<ChartValueSeries> buildChartValueSeriesForRange(const std::vector<Series>& series,
                                                            const RealtimeSampleWindow& samples,
                                                            double devicePixelRatio, double pixelsPerSecond,
                                                            double endT, double startT, double originT) {
  if (series.empty() || samples.length() <= 1 || !std::isfinite(endT) || !std::isfinite(startT) || endT <= startT) {
    return std::vector<ChartValueSeries>(series.size());
  }
  // The window's length in logical pixels, clamped to 1…1e9 so that the column count fits in an
  // int.
  const double widthPx = models::clampToRange((endT - startT) * pixelsPerSecond, 1, 1'000'000'000);
  // startT's snapped offset from originT, so that column 0 starts at the window's left edge.
  const double offset = chartGeometryBucketOffsetPixels(devicePixelRatio, pixelsPerSecond, startT, originT);
  std::vector<std::span<const double>> arrays;
  arrays.reserve(series.size());
  for (const auto& s : series) arrays.push_back(samples.soaValues(static_cast<std::size_t>(s.index)));
  return windowDecimatedSeriesValuesFromArrays(samples.soaTimes(), arrays, devicePixelRatio, endT, pixelsPerSecond,
                                               widthPx, offset, startT, originT);
}

std::vector<ChartSeriesPath> buildChartSeriesPathsFromValues(const std::vector<ChartValueSeries>& values,
                                                             const std::vector<Series>& series,
                                                             const ChartRenderStyle&, double pixelsPerSecond,
                                                             double plotHeight, double originT) {
  std::vector<ChartSeriesPath> paths(series.size());
  for (std::size_t i = 0; i < series.size() && i < values.size(); ++i) {
    const auto axis = axisConfig(series[i].key);
    double range = axis.max - axis.min;
    // An axis with a zero range would divide by zero, so 1 is used instead.
    if (std::abs(range) < 0.000001) range = 1;
    const auto& v = values[i];
    // With fewer than two points the path stays empty, since a single point draws no line.
    if (v.length() < 2) continue;
    auto& points = paths[i].points;
    points.reserve(v.length());
    for (std::size_t k = 0; k < v.length(); ++k) {
      const double value = v.valueAt(k);
      // NaN goes to the top; a clamp would carry the NaN on.
      const double n = std::isnan(value) ? 1.0 : models::clampToRange((value - axis.min) / range, 0, 1);
      // axis.min maps to y = plotHeight and axis.max to 0, e.g. load 600 on −1200…1200 gives n =
      // 0.75 → y = 0.25·plotHeight.
      points.push_back({(v.timeAt(k) - originT) * pixelsPerSecond, plotHeight - n * plotHeight});
    }
  }
  return paths;
}

std::vector<ChartSeriesPath> buildChartSeriesPaths(const std::vector<Series>& series,
                                                   const RealtimeSampleWindow& samples, const ChartRenderStyle& style,
                                                   double devicePixelRatio, double pixelsPerSecond, double plotHeight,
                                                   double endT, double startT, double originT) {
  return buildChartSeriesPathsFromValues(
      buildChartValueSeriesForRange(series, samples, devicePixelRatio, pixelsPerSecond, endT, startT, originT), series,
      style, pixelsPerSecond, plotHeight, originT);
}

ChartValueSeries combineSnapshotSegments(const std::vector<models::RealtimeChartSeriesSegment>& segments,
                                         double startT, double endT) {
  ChartValueSeries out;
  for (const auto& seg : segments) {
    const std::size_t n = seg.length();
    if (n == 0) continue;
    const auto times = seg.times().span();
    const auto values = seg.values().span();
    // Skips segments that lie wholly outside [startT, endT]; across segments, pushUniqueValue
    // drops a first sample that repeats the previous segment's last time.
    if (times[n - 1] < startT || times[0] > endT) continue;
    const std::size_t hi = std::max(firstAtOrAfter(times, startT), firstAfter(times, endT));
    for (std::size_t i = firstAtOrAfter(times, startT); i < hi; ++i) pushUniqueValue(out, times[i], values[i]);
  }
  return out;
}

std::vector<ChartValueSeries> chartValueSeriesFromSnapshot(const std::vector<Series>& series,
                                                           const RealtimeChartDataSnapshot& snapshot,
                                                           double devicePixelRatio, double pixelsPerSecond,
                                                           double endT, double startT) {
  if (snapshot.raw() && snapshot.raw()->length() >= 2) {
    const auto& raw = *snapshot.raw();
    std::vector<std::span<const double>> arrays;
    arrays.reserve(series.size());
    for (const auto& s : series) arrays.push_back(raw.values(static_cast<models::RealtimeChartSeries>(s.index)).span());
    // Raw arrays get a zero bucket offset and an origin at startT, so columns here are measured
    // from the window start.
    return windowDecimatedSeriesValuesFromArrays(raw.times().span(), arrays, devicePixelRatio, endT, pixelsPerSecond,
                                                 (endT - startT) * pixelsPerSecond, 0, startT, startT);
  }
  // Without at least two raw samples, the level-of-detail segments are joined without decimation.
  if (snapshot.lod()) {
    std::vector<ChartValueSeries> out;
    out.reserve(series.size());
    for (const auto& s : series) {
      out.push_back(
          combineSnapshotSegments(snapshot.lod()->segmentsFor(static_cast<models::RealtimeChartSeries>(s.index)),
                                  startT, endT));
    }
    return out;
  }
  // With neither source there is one empty series per entry.
  return std::vector<ChartValueSeries>(series.size());
}

}  // namespace detail
}  // namespace corvantis::chart
