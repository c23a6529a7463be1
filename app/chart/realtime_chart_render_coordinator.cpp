/*
 * Hashes the render revision and the tail key for unordered containers. Cuts a frame's time range
 * into tile-aligned slices that end before the newest time minus the path context, plus a live
 * tail that starts where the last taken slice ends.
 */
#include "app/chart/realtime_chart_render_coordinator.hpp"

#include <cmath>

#include "app/models/chart_time.hpp"

namespace corvantis::chart {

namespace {
bool finitePositive(double x) { return std::isfinite(x) && x > 0; }
}  // namespace

std::size_t RealtimeChartRenderRevision::hash() const {
  // All four revisions feed the hash, matching the defaulted equality.
  std::size_t h = std::hash<std::int64_t>{}(dataRevision);
  h = hashCombine(h, std::hash<std::int64_t>{}(geometryRevision));
  h = hashCombine(h, std::hash<std::int64_t>{}(seriesRevision));
  return hashCombine(h, std::hash<std::int64_t>{}(styleRevision));
}

std::size_t RealtimeChartTailKey::hash() const {
  std::size_t h = hashDouble(liveStartT);
  for (double v : {quantizedLiveEndT, plotHeight, pixelsPerSecond, pixelRatio}) h = hashCombine(h, hashDouble(v));
  h = hashCombine(h, std::hash<std::int64_t>{}(seriesRevision));
  return hashCombine(h, std::hash<std::int64_t>{}(tailStyleSignature));
}

RealtimeChartFrameSlices buildRealtimeChartFrameSlices(const ChartTileGeometry& geometry, std::int64_t sliceSignature,
                                                       double endT, double startT, double contextSecs, double latestT,
                                                       double lineWidth) {
  // Unusable inputs yield no slices and a tail from startT to latestT, so the whole range is drawn
  // live.
  RealtimeChartFrameSlices out{{}, startT, latestT};
  const bool usable = std::isfinite(startT) && std::isfinite(endT) && endT > startT && std::isfinite(latestT) &&
                      finitePositive(geometry.plotHeight()) && finitePositive(geometry.pixelsPerSecond()) &&
                      finitePositive(geometry.pixelRatio()) && finitePositive(geometry.tileDurationSecs()) &&
                      finitePositive(lineWidth);
  if (!usable) return out;

  // A context that is NaN, zero, negative or below a microsecond becomes one microsecond, so
  // finalEnd sits strictly before latestT.
  const double ctx = std::isfinite(contextSecs) && contextSecs > 0.000001 ? contextSecs : 0.000001;
  const std::int64_t d = chartTileDurationMicros(geometry.tileDurationSecs());
  // A slice must not hold data that can still change.
  const double finalEnd = latestT - ctx;
  const std::int64_t first = chartTileIndexForTime(d, startT);
  // last covers endT even when it is before finalEnd. The break below stops the loop at the first
  // slice that ends past finalEnd.
  const std::int64_t last = chartTileIndexForTime(d, std::max(endT, finalEnd));
  double lastTakenEnd = startT;
  bool taken = false;
  for (std::int64_t i = first; i <= last; ++i) {
    const double sliceEnd = models::microsToSeconds(d * (i + 1));
    if (sliceEnd > finalEnd + models::kChartTimeEpsilon) break;  // later slices end later still
    out.keys.emplace_back(geometry, models::microsToSeconds(d * i), sliceEnd, sliceSignature, true, lineWidth, i);
    lastTakenEnd = sliceEnd;
    taken = true;
  }
  // With 1 s tiles, startT 0.4, latestT 5.3 and context 0.5, finalEnd is 4.8. Slices 0–1 through
  // 3–4 are taken and 4–5 is not, so the tail runs from 4 to 5.3. The first slice starts at its
  // tile boundary, 0, not at startT.
  out.liveStartT = taken ? std::max(startT, lastTakenEnd) : startT;
  // The tail never ends before it starts, even when latestT lies behind the window start.
  out.liveEndT = std::max(latestT, out.liveStartT);
  return out;
}

}  // namespace corvantis::chart
