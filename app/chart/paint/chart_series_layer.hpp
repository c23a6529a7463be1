#pragma once
// The live series layer: the visible window cut into tile-aligned slices, whose paths are built once in
// slice-local coordinates and then only clipped and translated as the window scrolls, plus a live tail
// rebuilt when its quantised end moves. What retained strips draw is clipped out.

#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/chart/paint/chart_canvas.hpp"
#include "app/chart/realtime_chart_state.hpp"

namespace corvantis::chart::paint {

struct RealtimeChartSeriesViewport {
  double startT = 0;
  double endT = 0;
  double pixelsPerSecond = 0;
  bool operator==(const RealtimeChartSeriesViewport&) const = default;
};

// The display end clamped to 0 … the newest time, the window before it, plotWidth / windowSecs.
RealtimeChartSeriesViewport buildRealtimeChartSeriesViewport(const RealtimeSampleWindow& samples, double displayEndT,
                                                             double plotWidth, double windowSecs);
// The plot's full height between the range's ends, inside the plot; empty for unusable input.
QRectF chartLocalRangeClipRect(const QRectF& plotRect, double viewStartT, double pixelsPerSecond, double rangeEndT,
                               double rangeStartT);
// Takes every owned strip clip (plot coordinates, where the strip layer draws it) out of the clip.
void clipRealtimeChartRetainedCoverage(ChartCanvas& canvas, std::span<const QRectF> ownedClips, const QRectF& plotRect);
// ⌊t / quantum⌋ × quantum; t itself when not finite.
double quantizeTailRebuildTime(double t, double quantum);

inline constexpr double kTailQuantumSecs = 0.05;
inline constexpr double kDegradedTailQuantumSecs = 0.15;

class ChartSeriesPainter {
 public:
  // Where the strip layer draws the owned segments at a translation and pixel ratio; set by the strip layer.
  using RetainedClips =
      std::function<std::vector<QRectF>(const RealtimeChartSegmentComposite&, double translation, double ratio)>;

  explicit ChartSeriesPainter(RealtimeChartState& chart) : _chart(chart) {}
  void setRetainedClips(RetainedClips clips) { _retainedClips = std::move(clips); }

  // size: the chart's logical size; ratio: the view's pixel ratio at paint time.
  void paint(ChartCanvas& canvas, QSizeF size, double devicePixelRatio);

  std::int64_t sliceBuilds() const { return _sliceBuilds; }
  std::int64_t tailBuilds() const { return _tailBuilds; }
  double lastContextSecs() const { return _lastContextSecs; }

 private:
  void _paintLocalPaths(ChartCanvas& canvas, const RealtimeChartPaths& paths, const QRectF& plotRect,
                        const ChartRenderStyle& style, double viewStartT, double pixelsPerSecond, double rangeEndT,
                        double rangeStartT, double originT);

  RealtimeChartState& _chart;
  RetainedClips _retainedClips;
  std::vector<QPointF> _scratch;
  std::int64_t _sliceBuilds = 0;
  std::int64_t _tailBuilds = 0;
  double _lastContextSecs = 0;
};

}  // namespace corvantis::chart::paint
