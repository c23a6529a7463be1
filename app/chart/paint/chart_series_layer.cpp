/*
 * Paints the live series. It takes a viewport from the sample window, has the renderer plan
 * tile-aligned slices, and asks the renderer for each slice's paths, building them in slice-local
 * coordinates when asked. Each slice is then stroked clipped to its time range and translated by
 * the scroll offset. A live tail range from the slice builder is handled the same way under a key
 * whose end is quantised. Areas the retained strip layer draws are clipped out first, and the save
 * guard undoes every clip once paint returns.
 */
#include "app/chart/paint/chart_series_layer.hpp"

#include <algorithm>
#include <cmath>

#include "app/chart/chart_series.hpp"
#include "app/chart/chart_tiles.hpp"
#include "app/chart/paint/chart_paints.hpp"

namespace corvantis::chart::paint {

namespace {
bool finitePositive(double x) { return std::isfinite(x) && x > 0; }
}  // namespace

RealtimeChartSeriesViewport buildRealtimeChartSeriesViewport(const RealtimeSampleWindow& samples, double displayEndT,
                                                             double plotWidth, double windowSecs) {
  // An empty window clamps the end to 0, giving startT = −windowSecs. Example: last 12, display
  // end 20, window 10 and width 500 give 2 … 12 at 50 px/s.
  const double last = samples.empty() ? 0.0 : samples.lastT();
  // min(max(…)) rather than clamp: a NaN display end stays NaN and stops the paint.
  const double endT = std::min(std::max(displayEndT, 0.0), last);
  return {endT - windowSecs, endT, plotWidth / windowSecs};
}

QRectF chartLocalRangeClipRect(const QRectF& plotRect, double viewStartT, double pixelsPerSecond, double rangeEndT,
                               double rangeStartT) {
  // Rejects ranges whose end is not greater than the start, any non-finite time and non-positive
  // scales; the empty result makes _paintLocalPaths draw nothing.
  if (plotRect.isEmpty() || !std::isfinite(viewStartT) || !std::isfinite(rangeStartT) || !std::isfinite(rangeEndT) ||
      !(rangeEndT > rangeStartT) || !finitePositive(pixelsPerSecond)) {
    return {};
  }
  // Example: plot left 40, view start 2, 50 px/s and range 4 … 6 give 140 … 240, which is then
  // trimmed to the plot.
  const double left = plotRect.left() + (rangeStartT - viewStartT) * pixelsPerSecond;
  const double right = plotRect.left() + (rangeEndT - viewStartT) * pixelsPerSecond;
  return QRectF(QPointF(left, plotRect.top()), QPointF(right, plotRect.bottom())).intersected(plotRect);
}

void clipRealtimeChartRetainedCoverage(ChartCanvas& canvas, std::span<const QRectF> ownedClips, const QRectF& plotRect) {
  if (plotRect.isEmpty()) return;
  for (const auto& c : ownedClips) {
    // Owned clips are relative to the plot's top-left. Each is shifted into canvas coordinates and
    // trimmed to the plot, so nothing outside the plot is clipped away.
    const QRectF covered(QPointF(std::max(plotRect.left(), plotRect.left() + c.left()),
                                 std::max(plotRect.top(), plotRect.top() + c.top())),
                         QPointF(std::min(plotRect.right(), plotRect.left() + c.right()),
                                 std::min(plotRect.bottom(), plotRect.top() + c.bottom())));
    if (!covered.isEmpty()) canvas.clipOutRect(covered);
  }
}

double quantizeTailRebuildTime(double t, double quantum) {
  // A non-finite t passes through unchanged. Example: t = 3.27 with quantum 0.05 gives floor(65.4)
  // × 0.05, about 3.25.
  if (!std::isfinite(t)) return t;
  return std::floor(t / quantum) * quantum;
}

void ChartSeriesPainter::paint(ChartCanvas& canvas, QSizeF size, double devicePixelRatio) {
  const auto& samples = _chart.samples();
  // Fewer than two samples cannot form a line segment.
  if (samples.length() < 2) return;
  const double window = _chart.windowSecs();
  const double displayEnd = _chart.displayEndT();
  const auto& series = _chart.series();
  if (series.empty()) return;

  const double last = samples.lastT();
  // The plot is the chart size minus the fixed margins, and both sides must stay positive to scale
  // anything.
  const double w = size.width() - RealtimeChartState::kPlotHorizontalMargin;
  const double h = size.height() - RealtimeChartState::kPlotVerticalMargin;
  const double r = devicePixelRatio;
  if (!std::isfinite(last) || !finitePositive(window) || !std::isfinite(displayEnd) || !finitePositive(w) ||
      !finitePositive(h) || !finitePositive(r)) {
    return;
  }
  const auto style = _chart.style();
  if (!finitePositive(style.lineWidth)) return;
  const bool degraded = _chart.degraded();
  // The degraded tail uses its own style, and that style gets its own hash below, so toggling
  // degradation rebuilds the tail but not the slices.
  const auto tailStyle = degraded ? degradedChartTailStyle(style) : style;
  const QRectF plotRect(kPlotLeft, kPlotTop, w, h);

  const auto viewport = buildRealtimeChartSeriesViewport(samples, displayEnd, w, window);
  if (!std::isfinite(viewport.startT) || !std::isfinite(viewport.endT) || !finitePositive(viewport.pixelsPerSecond)) {
    return;
  }
  const double pps = viewport.pixelsPerSecond;
  // Context seconds widen each build range on both sides so lines crossing a slice edge are
  // complete. They also enter every hash, so a change in context means new paths.
  const double ctx = _chart.frameContextSecs(pps);
  _lastContextSecs = ctx;
  const double slice = chartTileDurationForWindow(window);
  if (!finitePositive(slice)) return;
  const ChartTileGeometry geometry(h, pps, r, slice);

  // The slice hash joins the series revision with the style and context, so planned slice keys
  // change whenever any of them does.
  const auto styleHash = hashCombine(style.hash(), hashDouble(ctx));
  const auto tailStyleHash = static_cast<std::int64_t>(hashCombine(tailStyle.hash(), hashDouble(ctx)));
  const auto sliceHash =
      static_cast<std::int64_t>(hashCombine(std::hash<std::int64_t>{}(_chart.seriesRevision()), styleHash));
  // Combines width, height, window, ratio and context; it goes to the renderer with the data,
  // series and style revisions before planning.
  std::size_t geometryHash = hashDouble(w);
  for (double v : {h, window, r, ctx}) geometryHash = hashCombine(geometryHash, hashDouble(v));
  auto& renderer = _chart.renderer();
  renderer.updateRevision({_chart.dataRevision(), static_cast<std::int64_t>(geometryHash), _chart.seriesRevision(),
                           _chart.styleSignature()});

  const auto slices = buildRealtimeChartFrameSlices(geometry, sliceHash, viewport.endT, viewport.startT, ctx, last,
                                                    style.lineWidth);
  const auto plan = renderer.planFrame(slices.keys);

  // Keeps the retained-strip clip-outs below inside this paint only.
  CanvasSaveGuard guard(canvas);
  // Clips out only when both the callback and a composite exist; otherwise the series draw over
  // the whole plot.
  if (_retainedClips && _chart.segmentComposite()) {
    const auto clips = _retainedClips(*_chart.segmentComposite(), _chart.stripTranslation(), r);
    clipRealtimeChartRetainedCoverage(canvas, clips, plotRect);
  }
  for (const auto& key : plan.keys) {
    // Skips slices that lie wholly outside the viewport.
    if (key.endT() <= viewport.startT || key.startT() >= viewport.endT) continue;
    const auto& paths = renderer.fallbackFor(key, [&] {
      ++_sliceBuilds;
      // The paths span the slice widened by the context on both sides, with x measured from the
      // slice start.
      return detail::buildChartSeriesPaths(series, samples, style, r, pps, h, key.endT() + ctx, key.startT() - ctx,
                                           key.startT());
    });
    _paintLocalPaths(canvas, paths, plotRect, style, viewport.startT, pps, key.endT(), key.startT(), key.startT());
  }
  // The tail is drawn only when its range is non-empty.
  if (slices.liveEndT > slices.liveStartT) {
    const double quantum = degraded ? kDegradedTailQuantumSecs : kTailQuantumSecs;
    // Only the key's end is quantised, while the build uses the exact end. Example: live ends 3.27
    // and 3.29 both key as 3.25 when the quantum is 0.05.
    const RealtimeChartTailKey key{slices.liveStartT, quantizeTailRebuildTime(slices.liveEndT, quantum), h, pps, r,
                                   _chart.seriesRevision(), tailStyleHash};
    const auto& paths = renderer.liveTailFor(
        [&] {
          ++_tailBuilds;
          return detail::buildChartSeriesPaths(series, samples, tailStyle, r, pps, h, slices.liveEndT + ctx,
                                               slices.liveStartT - ctx, slices.liveStartT);
        },
        key);
    _paintLocalPaths(canvas, paths, plotRect, tailStyle, viewport.startT, pps, slices.liveEndT, slices.liveStartT,
                     slices.liveStartT);
  }
}

void ChartSeriesPainter::_paintLocalPaths(ChartCanvas& canvas, const RealtimeChartPaths& paths, const QRectF& plotRect,
                                          const ChartRenderStyle& style, double viewStartT, double pixelsPerSecond,
                                          double rangeEndT, double rangeStartT, double originT) {
  // Returns before saving when the range lies outside the plot or the input is unusable.
  const QRectF clip = chartLocalRangeClipRect(plotRect, viewStartT, pixelsPerSecond, rangeEndT, rangeStartT);
  if (clip.isEmpty()) return;
  // Translating by the plot origin minus the scroll offset places the slice-local x = 0 at originT
  // on screen.
  const double scroll = chartVisualScrollOffsetPixels(pixelsPerSecond, viewStartT, originT);
  CanvasSaveGuard guard(canvas);
  canvas.clipRect(clip);
  canvas.translate(plotRect.left() - scroll, plotRect.top());
  const auto& series = _chart.series();
  // Bounded by both counts, so a paths list out of step with the series list is cut to the
  // shorter.
  for (std::size_t i = 0; i < paths.size() && i < series.size(); ++i) {
    const auto& points = paths[i].points;
    // The scratch vector is reused for every polyline, so its capacity carries over between series
    // and frames.
    _scratch.clear();
    for (const auto& p : points) _scratch.emplace_back(p.x, p.y);
    const auto paint = seriesStrokePaint(QColor::fromRgba(series[i].color), style.antiAlias, style.lineWidth);
    canvas.strokePolyline(_scratch, *paint);
  }
}

}  // namespace corvantis::chart::paint
