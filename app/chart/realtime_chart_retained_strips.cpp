/*
 * Plans and publishes the retained strips. ensureRetainedSegments derives pixels per second and
 * tile slots from the plot size and window, evicts strips that scrolled out, and asks the segment
 * store for each slot from the tail back to the window start. It skips that work when the store
 * already covers the window and knows the tail. publishSegmentComposite builds a composite from
 * the store's frames only when the version or scale changed, then sets its translation and the
 * strip-authority flag. Build results come back through handleSegmentsChanged and
 * handleStripBuildError.
 */
#include "app/chart/realtime_chart_retained_strips.hpp"

#include <algorithm>
#include <cmath>

#include "app/chart/chart_tiles.hpp"
#include "app/models/chart_time.hpp"
#include "platform/core/failure.hpp"
#include "platform/core/hash.hpp"

namespace corvantis::chart {

namespace {

bool finitePositive(double x) { return std::isfinite(x) && x > 0; }

constexpr double kTailQuantumSecs = 0.1;
constexpr double kDegradedTailQuantumSecs = 0.15;
constexpr double kMaxLeadSecs = 0.13;
constexpr double kMinSlotSecs = 0.000001;

}  // namespace

// For t = 12.34 s and a 0.1 s quantum, 12,340,000 µs is floored to 12,300,000. A quantum that
// rounds to 0 µs gives 0.
std::int64_t chartRetainedTailEndMicros(double t, double quantumSecs) {
  if (!finitePositive(t)) return 0;
  const std::int64_t quantum = models::roundedMicros(quantumSecs);
  if (quantum <= 0) return 0;
  return models::flooredMicros(t) / quantum * quantum;
}

double chartRetainedLeadSecs(double leadSecs) {
  if (!finitePositive(leadSecs)) return 0;
  return std::min(leadSecs, kMaxLeadSecs);
}

RealtimeChartRetainedStrips::RealtimeChartRetainedStrips(RealtimeChartStripRenderer renderer,
                                                         ChartErrorReporter reporter)
    : _renderer(std::move(renderer)), _reporter(std::move(reporter)) {}

void RealtimeChartRetainedStrips::ensureRetainedSegments(RealtimeChartState& chart) {
  const auto& snapshot = chart.frameSnapshot();
  const double window = chart.windowSecs();
  // There is nothing to plan without a snapshot, series, a positive window and at least two
  // samples.
  if (!snapshot || chart.series().empty() || !finitePositive(window) || chart.samples().length() < 2) return;
  const double w = chart.chartWidth() - RealtimeChartState::kPlotHorizontalMargin;
  const double h = chart.chartHeight() - RealtimeChartState::kPlotVerticalMargin;
  const double r = chart.devicePixelRatio();
  if (!finitePositive(w) || !finitePositive(h) || !finitePositive(r)) return;

  // A 600 px plot over a 10 s window gives 60 px/s and 1 s tiles.
  const double pps = w / window;
  _pixelsPerSecond = pps;
  const double end = chart.authorityWindowEndT();
  const double start = std::max(0.0, end - window);
  const std::int64_t tileUs = chartTileDurationMicros(window / 10);
  if (tileUs <= 0) return;
  const std::int64_t first = std::max<std::int64_t>(0, chartTileIndexForTime(tileUs, start));
  const double firstStart = models::microsToSeconds(first * tileUs);
  auto& store = chart.segmentStore();
  // The cut uses the earlier of the first tile's start and the window start, so the partly visible
  // first tile stays. Eviction runs even when the chart is not mounted. Building does not.
  store.evictBefore(std::min(firstStart, start));
  if (!chart.mounted()) return;

  const bool degraded = chart.degraded();
  const std::int64_t tailEndUs =
      chartRetainedTailEndMicros(snapshot->lastT(), degraded ? kDegradedTailQuantumSecs : kTailQuantumSecs);
  const double tailEnd = models::microsToSeconds(tailEndUs);
  // last is the tile that holds the tail end, and a tail end on a boundary belongs to the tile
  // before. With 1 s tiles, a 3.0 s tail end gives last = 2, not 3.
  const std::int64_t last = tailEndUs / tileUs - (tailEndUs % tileUs == 0 ? 1 : 0);
  if (last < first || tailEnd <= firstStart) return;

  const double ctx = chartPathContextSecs(chart.style(), chart.estimatedSamplePeriodSecs(), pps);
  std::size_t geometry = std::hash<std::int64_t>{}(chart.geometryRevision());
  for (double v : {w, h, window}) geometry = hashCombine(geometry, hashDouble(v));
  // Geometry revision, plot size, window and tile length fold into one hash, so a change to any of
  // them gives every key a new value and the store builds anew.
  const auto geometryHash = static_cast<std::int64_t>(hashCombine(geometry, std::hash<std::int64_t>{}(tileUs)));
  const std::int64_t generation = snapshot->generation();
  const double lastStart = models::microsToSeconds(last * tileUs);
  // Keys carry the snapshot's generation, so a time-line restart changes every key. The logical
  // size is the slot's width in pixels by the plot height.
  const auto keyFor = [&](std::int64_t startMicros, std::int64_t endMicros, double slotStart, double slotEnd) {
    return RealtimeChartStripKey{generation,          startMicros,           endMicros,
                                 geometryHash,        chart.seriesRevision(), chart.styleSignature(),
                                 r,                   {(slotEnd - slotStart) * pps, h}};
  };
  // The tail slot runs from the last tile's start to the quantized tail end. Its key moves only
  // when the tail end crosses a quantum (0.1 s, or 0.15 s when degraded).
  const auto tailKey = keyFor(models::roundedMicros(lastStart), tailEndUs, lastStart, tailEnd);

  // Degraded mode asks for no coverage past the window end.
  const double lead = degraded ? 0.0 : chartRetainedLeadSecs(chart.retainedLeadSecs());
  const bool covered = store.coversRange(start, end + lead);
  const auto running = store.runningRequest();
  const bool tailKnown = store.keyAt(tailKey.startMicros) == tailKey || (running && running->key == tailKey);
  // If coverage including the lead, a tail that is held or running, and no pending rebuild all
  // hold, the frame only republishes.
  if (covered && tailKnown && !chart.stripRebuildPending()) {
    publishSegmentComposite(chart);
    return;
  }

  // The inputs are captured once and shared by every build asked for in this pass.
  auto inputs = std::make_shared<const RealtimeChartStripInputs>(
      RealtimeChartStripInputs{*snapshot, chart.series(), chart.style(), ctx, pps});
  const RealtimeChartStripBuild build = [renderer = _renderer, inputs](const RealtimeChartStripRequest& request) {
    return renderer(request.key, inputs);
  };
  bool pending = false;
  // Slots are asked for from the tail backwards, and the loop stops as soon as the chart is no
  // longer mounted.
  for (std::int64_t i = last; i >= first && chart.mounted(); --i) {
    const double slotStart = models::microsToSeconds(i * tileUs);
    const double slotEnd = i == last ? tailEnd : models::microsToSeconds((i + 1) * tileUs);
    // Slots shorter than a microsecond, such as a tail ending at its own start, are skipped.
    if (!(slotEnd - slotStart > kMinSlotSecs)) continue;
    const auto key = i == last ? tailKey
                               : keyFor(models::roundedMicros(slotStart), models::roundedMicros(slotEnd), slotStart,
                                        slotEnd);
    // pending stays true while some non-tail slot's held key differs from the one asked for, so a
    // later frame takes this slow path again.
    if (chart.stripRebuildPending() && i != last && store.keyAt(key.startMicros) != key) pending = true;
    store.ensure(build, key.startMicros, key);
  }
  if (!chart.mounted()) return;
  chart.setStripRebuildPending(pending);
  publishSegmentComposite(chart);
}

void RealtimeChartRetainedStrips::publishSegmentComposite(RealtimeChartState& chart) {
  if (!chart.mounted()) return;
  auto& store = chart.segmentStore();
  const auto frames = store.frames();
  if (frames->empty()) {
    if (chart.segmentComposite()) chart.setSegmentComposite(nullptr);
    _publishedStoreRevision = -1;
    _publishedPixelsPerSecond = 0;
    _updateStripAuthority(chart, false);
    return;
  }
  bool authority = false;
  if (chart.frameSnapshot() && chart.samples().length() >= 2) {
    const double end = chart.authorityWindowEndT();
    authority = store.coversRange(std::max(0.0, end - chart.windowSecs()), end);
  }
  // Uses the scale this planner last computed, or the first frame's own scale before any planning.
  const double scale = _pixelsPerSecond > 0 ? _pixelsPerSecond : frames->front()->pixelsPerSecond();
  // A steady frame reuses the same composite object, because it is rebuilt only on a store version
  // or scale change.
  if (store.version() != _publishedStoreRevision || scale != _publishedPixelsPerSecond) {
    _publishedStoreRevision = store.version();
    _publishedPixelsPerSecond = scale;
    chart.setSegmentComposite(std::make_shared<const RealtimeChartSegmentComposite>(*frames, scale));
  }
  updateStripTranslation(chart);
  _updateStripAuthority(chart, authority);
}

void RealtimeChartRetainedStrips::updateStripTranslation(RealtimeChartState& chart) {
  const auto& composite = chart.segmentComposite();
  if (!composite || !finitePositive(chart.windowSecs())) return;
  // With a composite origin of 90 s, a display end of 105 s and a 10 s window, the window starts
  // at 95, so x = (90 − 95) × 60 = −300 px at 60 px/s.
  const double x = (composite->originT() - (chart.displayEndT() - chart.windowSecs())) * composite->pixelsPerSecond();
  if (std::isfinite(x)) chart.setStripTranslation(x);
}

void RealtimeChartRetainedStrips::_updateStripAuthority(RealtimeChartState& chart, bool value) {
  // The flag is set and the series repainted only when the value changes.
  if (value == chart.stripAuthority()) return;
  chart.setStripAuthority(value);
  chart.requestSeriesRepaint();
}

void RealtimeChartRetainedStrips::handleSegmentsChanged(RealtimeChartState& chart) {
  if (!chart.mounted()) return;
  // Each delivered frame's duration counts once: the store reports a change for evictions too.
  const auto build = chart.segmentStore().lastSuccessfulBuild();
  // A new sequence marks a new successful build. Its duration joins an average weighted 0.7 old
  // and 0.3 new, so 10 ms then 20 ms gives 13 ms.
  if (build && build->sequence != _foldedBuildSequence) {
    _foldedBuildSequence = build->sequence;
    chart.setStripsFailed(false);
    const double secs = static_cast<double>(build->duration.count()) / 1'000'000;
    chart.setStripFrameCostSecs(0.7 * chart.stripFrameCostSecs() + 0.3 * secs);
  }
  publishSegmentComposite(chart);
}

void RealtimeChartRetainedStrips::handleStripBuildError(RealtimeChartState& chart, std::exception_ptr error) {
  chart.setStripsFailed(true);
  ++_stripErrorCount;
  // Errors 1 to 3 are reported and after that only every 25th; errors 4 to 24 are counted
  // silently.
  const bool report = _stripErrorCount <= 3 || _stripErrorCount % 25 == 0;
  if (report && _reporter) _reporter(error, std::string(kStripBuildErrorContext) + ": " + failureText(error));
  if (chart.mounted()) chart.requestSeriesRepaint();
}

}  // namespace corvantis::chart
