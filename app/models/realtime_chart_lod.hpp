#pragma once
// Ten minutes of every series at 10 ms, 100 ms and 1 s resolution. Each level cuts time into buckets and
// keeps per closed bucket and series the first, minimum, maximum and last value, each with its own time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/chart_array_view.hpp"
#include "app/models/realtime_sample.hpp"
#include "app/models/realtime_sample_ring.hpp"

namespace corvantis::models {

enum class RealtimeChartSeries { position, load, speed, temperature, current, voltage };
enum class RealtimeChartResolution { raw, tenMilliseconds, hundredMilliseconds, oneSecond };

inline constexpr std::array<RealtimeChartSeries, kRealtimeSeriesCount> kAllRealtimeChartSeries = {
    RealtimeChartSeries::position, RealtimeChartSeries::load,    RealtimeChartSeries::speed,
    RealtimeChartSeries::temperature, RealtimeChartSeries::current, RealtimeChartSeries::voltage};

inline std::size_t seriesIndex(RealtimeChartSeries s) { return static_cast<std::size_t>(s); }
std::string toString(RealtimeChartSeries series);
std::string toString(RealtimeChartResolution resolution);
// The settings key of a series ("position", "load", ...).
std::string seriesKey(RealtimeChartSeries series);

// Times and values of one series over one run of closed level points or raw points.
class RealtimeChartSeriesSegment {
 public:
  RealtimeChartSeriesSegment(ChartArrayView times, ChartArrayView values)
      : _times(std::move(times)), _values(std::move(values)) {}
  const ChartArrayView& times() const { return _times; }
  const ChartArrayView& values() const { return _values; }
  std::size_t length() const { return _times.size(); }

 private:
  ChartArrayView _times;
  ChartArrayView _values;
};

// Times and the six series' values over one run of raw points.
class RealtimeChartRawSegment {
 public:
  RealtimeChartRawSegment(ChartArrayView times, std::array<ChartArrayView, kRealtimeSeriesCount> values)
      : _times(std::move(times)), _values(std::move(values)) {}
  const ChartArrayView& times() const { return _times; }
  const ChartArrayView& values(RealtimeChartSeries s) const { return _values[seriesIndex(s)]; }
  std::size_t length() const { return _times.size(); }

 private:
  ChartArrayView _times;
  std::array<ChartArrayView, kRealtimeSeriesCount> _values;
};

// Per series, the segments to draw in time order.
class RealtimeChartLodSnapshot {
 public:
  using Lists = std::array<std::vector<RealtimeChartSeriesSegment>, kRealtimeSeriesCount>;
  explicit RealtimeChartLodSnapshot(Lists lists) : _lists(std::move(lists)) {}
  const std::vector<RealtimeChartSeriesSegment>& segmentsFor(RealtimeChartSeries s) const {
    return _lists[seriesIndex(s)];
  }

 private:
  Lists _lists;
};

namespace detail {

// (time, value) points with non-decreasing times; written only at the end, trimmed by moving the start,
// compacted into fresh arrays, so views made from it stay valid.
class PairEpochRing {
 public:
  static constexpr std::size_t kInitialLength = 256;
  PairEpochRing() { _allocate(kInitialLength); }

  // Drops a point whose time equals the newest point's time.
  void addUnique(double t, double v);
  // Moves the start to the first point with time >= cut.
  void trimBefore(double cut);
  // Fresh arrays of the current length, empty.
  void clear() { _allocate(_times->size()); }

  std::size_t count() const { return _end - _start; }
  std::size_t arrayLength() const { return _times->size(); }
  // Absolute slot indices for the binary searches below; live slots are [start, end).
  std::size_t startIndex() const { return _start; }
  std::size_t endIndex() const { return _end; }
  std::size_t firstAtOrAfter(double t) const;  // first slot with time >= t
  std::size_t firstAfter(double t) const;      // first slot with time > t
  RealtimeChartSeriesSegment segment(std::size_t from, std::size_t to) const;

 private:
  void _allocate(std::size_t length);
  std::shared_ptr<ChartBuffer> _times;
  std::shared_ptr<ChartBuffer> _values;
  std::size_t _start = 0;
  std::size_t _end = 0;
};

class LodLevel {
 public:
  LodLevel(RealtimeChartResolution resolution, std::int64_t bucketMicros, std::int64_t historyMicros)
      : _resolution(resolution), _bucketMicros(bucketMicros), _historyMicros(historyMicros) {}

  void addValues(double t, const std::array<double, kRealtimeSeriesCount>& v);
  void clear();

  RealtimeChartResolution resolution() const { return _resolution; }
  std::int64_t bucketMicros() const { return _bucketMicros; }
  const std::optional<std::int64_t>& openBucket() const { return _openBucket; }
  std::int64_t lastClosedBucket() const { return _lastClosedBucket; }
  const PairEpochRing& closed(std::size_t series) const { return _closed[series]; }

 private:
  void _closeBucket(std::int64_t index);
  void _trimClosedHistory();

  using PerSeries = std::array<double, kRealtimeSeriesCount>;
  RealtimeChartResolution _resolution;
  std::int64_t _bucketMicros;
  std::int64_t _historyMicros;
  std::array<PairEpochRing, kRealtimeSeriesCount> _closed;
  PerSeries _first{}, _last{}, _min{}, _max{}, _minT{}, _maxT{};
  std::optional<std::int64_t> _openBucket;
  std::int64_t _lastClosedBucket = -1;
  double _openFirstT = 0;
  double _openLastT = 0;
};

}  // namespace detail

class RealtimeChartLod {
 public:
  static constexpr std::int64_t kHistoryMicros = 600'000'000;

  RealtimeChartLod();

  void add(const RealtimeSamplePoint& p) { addValues(p.t, p.position, p.load, p.speed, p.temperature, p.current, p.voltage); }
  // t must be finite and >= 0 (ArgumentError "t"); an earlier t than the last one clears every level first.
  void addValues(double t, double position, double load, double speed, double temperature, double current,
                 double voltage);
  void clear();

  RealtimeChartResolution selectResolution(bool rawCoversWindow, std::int64_t rawCount, double pixelsPerSecond,
                                           double startT, double endT) const;
  // `window` is the window over all raw points; resolution must not be raw.
  RealtimeChartLodSnapshot snapshotForFrame(const RealtimeSampleWindow& window, RealtimeChartResolution resolution,
                                            double startT, double endT) const;

  // The closed points a level keeps for one series, oldest first.
  RealtimeChartSeriesSegment closedPoints(RealtimeChartResolution resolution, RealtimeChartSeries series) const;
  const std::optional<double>& lastAddedT() const { return _lastAddedT; }

 private:
  const detail::LodLevel& _level(RealtimeChartResolution resolution) const;
  std::array<detail::LodLevel, 3> _levels;
  std::optional<double> _lastAddedT;
};

// Shared argument checks of the chart's time ranges and scales.
void checkChartTimeRange(double startT, double endT);
void checkPixelsPerSecond(double pixelsPerSecond);
// A point time must be finite and non-negative.
void validateChartTime(double t);

}  // namespace corvantis::models
