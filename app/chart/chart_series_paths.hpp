#pragma once
// Series paths of the chart: the points of one time range reduced per device-pixel column to first,
// lowest, highest and last, and turned into polylines in logical pixels. Column boundaries are measured
// from a fixed time origin, so a point keeps its column while the chart scrolls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/chart/chart_series.hpp"
#include "app/chart/chart_store_view.hpp"
#include "app/chart/realtime_chart_data_source.hpp"

namespace corvantis::chart {

struct ChartRenderStyle {
  double lineWidth = 1.5;  // logical pixels
  bool antiAlias = true;

  bool operator==(const ChartRenderStyle&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

ChartRenderStyle chartRenderStyleFromStore(const ChartStoreView& store);
// The live tail's style while the load governor reports degraded operation: the same style.
ChartRenderStyle degradedChartTailStyle(const ChartRenderStyle& style);

// (time, value) pairs stored interleaved in one array.
class ChartValueSeries {
 public:
  ChartValueSeries() = default;
  explicit ChartValueSeries(std::size_t capacityPairs) : _data(capacityPairs * 2) {}

  void add(double t, double v);
  std::size_t length() const { return _count; }
  bool empty() const { return _count == 0; }
  double timeAt(std::size_t k) const { return _data[2 * k]; }
  double valueAt(std::size_t k) const { return _data[2 * k + 1]; }
  // Capacity in pairs.
  std::size_t capacity() const { return _data.size() / 2; }

 private:
  std::vector<double> _data;
  std::size_t _count = 0;
};

double chartPathContextSecs(const ChartRenderStyle& style, double samplePeriodSecs, double pixelsPerSecond);
// The context of a frame's slices and tail, rounded up to 1/8 ms. The period estimate moves with the
// samples' timing jitter, and every cached slice is keyed by the context; rounded up it stays at least
// the period, so what the clips show does not change.
double chartFrameContextSecs(const ChartRenderStyle& style, double samplePeriodSecs, double pixelsPerSecond);
double snapChartOffsetToDevicePixels(double offsetPx, double devicePixelRatio);
double chartVisualScrollOffsetPixels(double pixelsPerSecond, double t, double originT);
double chartGeometryBucketOffsetPixels(double devicePixelRatio, double pixelsPerSecond, double t, double originT);
int chartPixelBucketForTime(int columns, double devicePixelRatio, double pixelsPerSecond, double bucketOffsetPx,
                            double startT, double t, double originT, double span);

std::vector<ChartValueSeries> windowDecimatedSeriesValuesFromArrays(
    std::span<const double> times, const std::vector<std::span<const double>>& valueArrays, double devicePixelRatio,
    double endT, double pixelsPerSecond, double widthPx, double bucketOffsetPx, double startT, double originT);

namespace detail {

// One polyline in logical pixels, x = 0 at the path's time origin, y = 0 at the plot's top.
struct ChartPathPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ChartPathPoint&) const = default;
};
struct ChartSeriesPath {
  std::vector<ChartPathPoint> points;
};

class ChartValueDecimator {
 public:
  ChartValueDecimator(double widthPx, bool decimating, double startT, double span, double originT,
                      double pixelsPerSecond, double devicePixelRatio, double bucketOffsetPx, std::size_t capacity);

  int columns() const { return _columns; }
  int bucketFor(double t) const;
  void add(int bucket, double t, double v);
  ChartValueSeries finish();

 private:
  struct Pair {
    double t = 0;
    double v = 0;
  };
  void _flushBucket();

  int _columns;
  bool _decimating;
  double _startT, _span, _originT, _pixelsPerSecond, _devicePixelRatio, _bucketOffsetPx;
  ChartValueSeries _output;
  int _bucket = -1;
  bool _open = false;
  Pair _first, _last, _min, _max;
};

// ⌊widthPx⌋ as a column count, clamped in double first: 0 for a width that is not finite or below 1.
int chartColumnsForWidth(double widthPx);
void pushUniqueValue(ChartValueSeries& series, double t, double v);
double arrayValueAtTime(std::span<const double> times, std::span<const double> values, double x);

std::vector<ChartValueSeries> buildChartValueSeriesForRange(const std::vector<Series>& series,
                                                            const RealtimeSampleWindow& samples,
                                                            double devicePixelRatio, double pixelsPerSecond,
                                                            double endT, double startT, double originT);
std::vector<ChartSeriesPath> buildChartSeriesPathsFromValues(const std::vector<ChartValueSeries>& values,
                                                             const std::vector<Series>& series,
                                                             const ChartRenderStyle& style, double pixelsPerSecond,
                                                             double plotHeight, double originT);
std::vector<ChartSeriesPath> buildChartSeriesPaths(const std::vector<Series>& series,
                                                   const RealtimeSampleWindow& samples, const ChartRenderStyle& style,
                                                   double devicePixelRatio, double pixelsPerSecond, double plotHeight,
                                                   double endT, double startT, double originT);
std::vector<ChartValueSeries> chartValueSeriesFromSnapshot(const std::vector<Series>& series,
                                                           const RealtimeChartDataSnapshot& snapshot,
                                                           double devicePixelRatio, double pixelsPerSecond,
                                                           double endT, double startT);
ChartValueSeries combineSnapshotSegments(const std::vector<models::RealtimeChartSeriesSegment>& segments,
                                         double startT, double endT);

}  // namespace detail
}  // namespace corvantis::chart
