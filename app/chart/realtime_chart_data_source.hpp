#pragma once
// The one feed of the real-time chart. The store is its only writer; the chart reads it once per frame.
// It validates times, restarts the time line when time goes back, smooths the six values with an
// exponential moving average and feeds the same point to the raw ring and the level-of-detail store.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/models/realtime_chart_lod.hpp"
#include "app/models/realtime_sample.hpp"
#include "app/models/realtime_sample_ring.hpp"

namespace corvantis::chart {

using models::RealtimeChartLod;
using models::RealtimeChartLodSnapshot;
using models::RealtimeChartRawSegment;
using models::RealtimeChartResolution;
using models::RealtimeChartSeries;
using models::RealtimeSamplePoint;
using models::RealtimeSampleRing;
using models::RealtimeSampleWindow;

inline constexpr double kDefaultSmoothingFactor = 0.85;

// A non-finite factor gives 0.85; any other is clamped to 0.01..1.0.
double normalizeSmoothingFactor(double x);

// What one frame draws: raw points or level-of-detail segments, never both.
class RealtimeChartDataSnapshot {
 public:
  RealtimeChartDataSnapshot(std::int64_t generation, double lastT, std::optional<RealtimeChartRawSegment> raw,
                            std::optional<RealtimeChartLodSnapshot> lod)
      : _generation(generation), _lastT(lastT), _raw(std::move(raw)), _lod(std::move(lod)) {}
  std::int64_t generation() const { return _generation; }
  double lastT() const { return _lastT; }
  const std::optional<RealtimeChartRawSegment>& raw() const { return _raw; }
  const std::optional<RealtimeChartLodSnapshot>& lod() const { return _lod; }

 private:
  std::int64_t _generation;
  double _lastT;
  std::optional<RealtimeChartRawSegment> _raw;
  std::optional<RealtimeChartLodSnapshot> _lod;
};

class RealtimeChartDataSource {
 public:
  RealtimeChartDataSource();

  // Refuses a non-finite or negative time (ArgumentError "t") and then changes nothing.
  void add(const RealtimeSamplePoint& point);
  void trim(double retentionSecs);
  void endLiveSegment();
  void resetSmoothingState() { _smoothingState.reset(); }
  void reset();

  bool smoothing() const { return _smoothing; }
  void setSmoothing(bool on);
  double smoothingFactor() const { return _smoothingFactor; }
  void setSmoothingFactor(double value) { _smoothingFactor = normalizeSmoothingFactor(value); }

  std::int64_t generation() const { return _generation; }
  std::int64_t revision() const { return _revision; }
  const std::optional<double>& liveSegmentStartT() const { return _liveSegmentStartT; }

  double latestT() const { return _ring.lastT(); }
  bool isEmpty() const { return _ring.count() == 0; }
  bool isNotEmpty() const { return !isEmpty(); }
  RealtimeSampleWindow rawSamples() const { return _ring.window(); }
  // One window per revision: callers that hold it can tell by identity whether the data changed.
  std::shared_ptr<const RealtimeSampleWindow> sharedRawSamples() const;
  RealtimeSampleWindow rawSamplesFrom(double t) const;

  // `series` names what the caller draws; the snapshot always holds all six.
  RealtimeChartDataSnapshot snapshotForFrame(RealtimeChartSeries series, double startT, double endT,
                                             double pixelsPerSecond) const;

  const RealtimeChartLod& lod() const { return _lod; }

 private:
  void _prepareForAppend(double t);
  RealtimeSamplePoint _smoothSample(const RealtimeSamplePoint& point);

  RealtimeSampleRing _ring;
  RealtimeChartLod _lod;
  bool _smoothing = true;
  double _smoothingFactor;
  std::optional<RealtimeSamplePoint> _smoothingState;
  std::optional<double> _liveSegmentStartT;
  std::int64_t _generation = 0;
  std::int64_t _revision = 0;
  mutable std::shared_ptr<const RealtimeSampleWindow> _sharedWindow;
  mutable std::int64_t _sharedWindowRevision = -1;
};

}  // namespace corvantis::chart
