/*
 * Holds the realtime chart's per-frame state and turns input changes into repaints, rebuilds and
 * strip invalidations. A store view, a data source and a frame clock feed it. Store changes become
 * style and series signatures, and data changes become a revision and a per-frame snapshot. Each
 * tick follows a fixed order: apply deferred geometry, take a new snapshot if the source moved,
 * let the planner plan strips, then advance the timeline. Geometry, window, pixel-ratio and data
 * resets bump `_geometryRevision` and retire or invalidate the segment store's requests. The
 * store's failure and change callbacks go to the planner when one is set, and are handled here
 * otherwise.
 */
#include "app/chart/realtime_chart_state.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/chart/chart_tiles.hpp"
#include "app/models/chart_time.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::chart {

namespace {

// Rejects NaN and infinities as well as zero and negatives, so a layout pass that reports a NaN or
// zero size is ignored.
bool finitePositive(double x) { return std::isfinite(x) && x > 0; }

// Stores a size_t hash as the signed 64-bit value that signatures and revisions are kept in; the
// code below compares these values only for equality.
std::int64_t hashToInt(std::size_t h) { return static_cast<std::int64_t>(h); }

}  // namespace

// Default handling of a failed strip build: the failure is reported with its text.
void RealtimeChartStripPlanner::handleStripBuildError(RealtimeChartState& chart, std::exception_ptr error) {
  chart.reportFailure(error, failureText(error));
}

RealtimeChartState::RealtimeChartState(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds,
                                       std::unique_ptr<FrameClock> clock, RealtimeChartHooks hooks,
                                       ChartErrorReporter reporter)
    : _dataSource(&dataSource),
      _store(&store),
      _clock(std::move(clock)),
      _hooks(std::move(hooks)),
      _reporter(std::move(reporter)),
      _inputWindowSecs(windowSeconds),
      _windowSecs(windowSeconds),
      _samples(dataSource.sharedRawSamples()) {
  _initializeStoreRenderState();
  // Diagnostics are dropped; build failures and change notices run inside runReportingFailures
  // with this chart's reporter.
  _segmentStore = std::make_unique<RealtimeChartSegmentStore>(
      [](const std::string&) {},
      [this](std::exception_ptr failure) {
        // Builds arrive later on the loop, possibly after the chart stopped being mounted; such
        // notices are dropped here.
        if (!mounted()) return;
        runReportingFailures(_reporter, [&] {
          if (_planner) {
            _planner->handleStripBuildError(*this, failure);
          } else {
            reportFailure(failure, failureText(failure));
          }
        });
      },
      [this] {
        if (!mounted()) return;
        runReportingFailures(_reporter, [&] {
          if (_planner) {
            _planner->handleSegmentsChanged(*this);
          } else {
            _stripsChanged();
          }
        });
      });
  _listenToStore();
  _timingsRegistered = true;
  // The first frame is painted before the clock runs; with elapsed 0 the governor is not fed,
  // because `_tick` only observes `now > 0`.
  tickChartFrame(0);
  if (_clock) _clock->start([this](std::int64_t elapsed) { tickChartFrame(elapsed); });
}

// The destructor and an explicit dispose share the `_disposing` guard, so teardown runs once.
RealtimeChartState::~RealtimeChartState() { dispose(); }

void RealtimeChartState::dispose() {
  if (_disposing) return;
  _disposing = true;
  // Listeners and timers are stopped before the renderer and strips are released, and hooks are
  // cleared last, so no later notice reaches a released part.
  _storeSubscription.cancel();
  _windowDebounce.cancel();
  _timingsRegistered = false;
  if (_clock) _clock->stop();
  _clock.reset();
  _renderer.dispose();
  _segmentStore->dispose();
  _segmentComposite.reset();
  _hooks = {};
}

// ---- store -------------------------------------------------------------------------------------------

void RealtimeChartState::_listenToStore() {
  // Each store notification is handled only while mounted, and under the reporter.
  _storeSubscription = _store->addListener([this] {
    runReportingFailures(_reporter, [this] {
      if (mounted()) _handleStoreChanged();
    });
  });
}

void RealtimeChartState::_initializeStoreRenderState() {
  // The series cache is refreshed before the style signature is taken, so that
  // `_handleStoreChanged` compares against current values.
  _maybeRefreshSeriesCache();
  _style = chartRenderStyleFromStore(*_store);
  _styleSignature = _computeStyleSignature();
}

std::int64_t RealtimeChartState::_computeStyleSignature() const {
  // Only line width and anti-aliasing feed this signature; a store change touching neither, and
  // not the series, leaves `_style` as it was.
  return hashToInt(hashCombine(hashDouble(_store->lineWidth()), std::hash<bool>{}(_store->antiAliasing())));
}

// The six legend flags, in fixed order, plus the draw-order keys form the signature. When it is
// unchanged only the axis series key is recomputed and false is returned. Otherwise the series
// list and `_seriesRevision` are rebuilt. For example, toggling legendSpeed changes `h`, so the
// call returns true.
bool RealtimeChartState::_maybeRefreshSeriesCache() {
  std::size_t h = 0;
  for (bool flag : {_store->legendPosition(), _store->legendLoad(), _store->legendSpeed(), _store->legendTemperature(),
                    _store->legendCurrent(), _store->legendVoltage()}) {
    h = hashCombine(h, std::hash<bool>{}(flag));
  }
  std::size_t order = 0;
  for (const auto& key : _store->seriesDrawOrder()) order = hashCombine(order, std::hash<std::string>{}(key));
  const auto signature = hashToInt(hashCombine(h, order));
  // The `_series` test forces a rebuild after updateInputs clears the cache, even if the new
  // signature happens to equal 0.
  if (signature == _seriesSignature && _series) {
    _axisSeriesKey = chartYAxisSeries(*_series, _store->currentYAxisSeries());
    return false;
  }
  _seriesSignature = signature;
  _series = chartSeriesList(*_store);
  std::size_t keys = 0;
  for (const auto& s : *_series) keys = hashCombine(keys, std::hash<std::string>{}(s.key));
  // The revision depends only on the resulting series keys and their order.
  _seriesRevision = hashToInt(keys);
  _axisSeriesKey = chartYAxisSeries(*_series, _store->currentYAxisSeries());
  return true;
}

void RealtimeChartState::_handleStoreChanged() {
  // Captured before the refresh, which overwrites `_axisSeriesKey`.
  const auto previousAxis = _axisSeriesKey;
  const bool seriesChanged = _maybeRefreshSeriesCache();
  const bool axisChanged = _axisSeriesKey != previousAxis;
  const auto signature = _computeStyleSignature();
  if (seriesChanged || signature != _styleSignature) {
    _style = chartRenderStyleFromStore(*_store);
    _styleSignature = signature;
    _stripRebuildPending = true;
    // -1 makes the next frame's revision check fail, so a new snapshot is taken for the new
    // series.
    if (seriesChanged) _seenSourceRevision = -1;
    // With series left, pending builds are retired; with none, the whole namespace is invalidated.
    if (!series().empty()) {
      _segmentStore->retireRequests();
    } else {
      _segmentStore->invalidateNamespace();
    }
    _forceRepaint = true;
    if (seriesChanged || axisChanged) _rebuild();
    _frameRepaint();
  } else if (axisChanged) {
    _rebuild();
  }
}

// ---- inputs ------------------------------------------------------------------------------------------

void RealtimeChartState::updateInputs(RealtimeChartDataSource& dataSource, ChartStoreView& store,
                                      double windowSeconds) {
  if (!mounted()) return;
  // A new store drops the old subscription and clears the series cache (signature 0, no series),
  // so `_initializeStoreRenderState` rebuilds it.
  if (&store != _store) {
    _storeSubscription.cancel();
    _store = &store;
    _series.reset();
    _seriesSignature = 0;
    _initializeStoreRenderState();
    _listenToStore();
    _forceRepaint = true;
    _frameRepaint();
  }
  if (&dataSource != _dataSource) {
    _dataSource = &dataSource;
    _seenSourceRevision = -1;
    _frameSnapshot.reset();
    _forceRepaint = true;
    _renderer.reset();
  }
  // A timer is set only for a value that differs from both the pending and the applied window.
  // Example: applied 10, input 20 schedules a timer; if input returns to 10 before it fires, no
  // timer is set and the old one finds `_inputWindowSecs == _windowSecs` and does nothing.
  if (windowSeconds != _inputWindowSecs && windowSeconds != _windowSecs) {
    _windowDebounce = async::EventLoop::current().setTimeout(kWindowDebounce, [this] {
      runReportingFailures(_reporter, [this] { _applyWindowSeconds(); });
    });
  }
  _inputWindowSecs = windowSeconds;
  // Runs on every call; `_setSamples` returns at once when the window pointer is unchanged.
  _setSamples(_dataSource->sharedRawSamples());
}

void RealtimeChartState::_applyWindowSeconds() {
  if (!mounted() || _inputWindowSecs == _windowSecs) return;
  _windowSecs = _inputWindowSecs;
  _forceRepaint = true;
  _seenSourceRevision = -1;
  // A new window changes strip scale, so geometry is bumped and in-flight requests are retired.
  ++_geometryRevision;
  _segmentStore->retireRequests();
  // The strips are planned and placed for the new window now, not at the next tick: the next paint shows
  // the new labels over strips of the same scale and position. The snapshot first, for the new span.
  _activateDataSourceForFrame();
  if (_planner) {
    _planner->ensureRetainedSegments(*this);
    _planner->updateStripTranslation(*this);
  }
  _frameRepaint();
  _rebuild();
}

void RealtimeChartState::updateViewMetrics(double devicePixelRatio, double refreshRateHz) {
  if (!mounted()) return;
  // A non-finite stored ratio is replaced without invalidating strips.
  if (std::isfinite(_devicePixelRatio) && _devicePixelRatio != devicePixelRatio) {
    _forceRepaint = true;
    ++_geometryRevision;
    _segmentStore->invalidateNamespace();
    _frameRepaint();
  }
  _devicePixelRatio = devicePixelRatio;
  if (_refreshRateHz != refreshRateHz) {
    _refreshRateHz = refreshRateHz;
    _governor.updateForRefreshRate(refreshRateHz);
    if (_clock) _clock->setRefreshRate(refreshRateHz);
  }
}

// After the first layout a size change is only flagged; the invalidation happens at the next tick
// in `_applyPendingChartGeometry`.
void RealtimeChartState::updateChartSize(double width, double height) {
  if (!mounted() || !finitePositive(width) || !finitePositive(height)) return;
  if (width == _chartWidth && height == _chartHeight) return;
  // The first real layout is the geometry every cache starts from.
  if (_chartWidth > 0 && _chartHeight > 0) _pendingGeometry = true;
  _chartWidth = width;
  _chartHeight = height;
}

void RealtimeChartState::handleWheel(double delta) {
  if (!mounted()) return;
  runReportingFailures(_reporter, [&] { _store->stepXDivByWheel(delta); });
}

void RealtimeChartState::handleFrameTimings(std::span<const ChartFrameTiming> timings) {
  // Timings are ignored once dispose has cleared `_timingsRegistered`.
  if (mounted() && _timingsRegistered) _governor.observeFrameTimings(timings);
}

// ---- strips ------------------------------------------------------------------------------------------

void RealtimeChartState::setSegmentComposite(std::shared_ptr<const RealtimeChartSegmentComposite> composite) {
  if (!mounted()) return;
  _segmentComposite = std::move(composite);
  _stripsChanged();
}

void RealtimeChartState::setStripAuthority(bool authority) {
  if (!mounted() || authority == _stripAuthority) return;
  _stripAuthority = authority;
  _stripsChanged();
}

void RealtimeChartState::setStripTranslation(double translation) {
  if (!mounted() || translation == _stripTranslation) return;
  _stripTranslation = translation;
  _stripsChanged();
}

// Example: a strip frame cost of 0.05 s gives 0.13 s; a cost of 0 gives 0.03, clamped to 0.08.
double RealtimeChartState::retainedLeadSecs() const { return std::clamp(2 * _stripFrameCostSecs + 0.03, 0.08, 0.4); }

// Example: a cost of 0.05 s gives 0.13 + 0.05 + 0.04 = 0.22 s; a cost of 0.1 gives 0.37, clamped
// to 0.25.
double RealtimeChartState::rebufferResumeHeadroomSecs() const {
  return std::clamp(retainedLeadSecs() + _stripFrameCostSecs + 0.04, 0.125, 0.25);
}

// Once the timeline has a sample and is not buffering, strips are authoritative up to the display
// end.
double RealtimeChartState::authorityWindowEndT(std::optional<double> latestT) const {
  if (std::isfinite(_timelineState.latestSampleT()) && _timelineState.phase() != RealtimeChartPlaybackPhase::buffering) {
    return _displayEndT;
  }
  // Otherwise the end may run ahead to 0.25 s before the latest sample. Example: display end 10,
  // latest 12 gives 11.75.
  const double latest = latestT ? *latestT : _frameSnapshot ? _frameSnapshot->lastT() : 0.0;
  return std::max(_displayEndT, latest - 0.25);
}

// ---- frame tick --------------------------------------------------------------------------------------

void RealtimeChartState::tickChartFrame(std::int64_t elapsedMicros) {
  if (!mounted()) return;
  if (_hooks.tickStarted) _hooks.tickStarted();
  // A failing data source costs this frame only.
  runReportingFailures(_reporter, [&] { _tick(elapsedMicros); });
  if (_hooks.tickFinished) _hooks.tickFinished();
}

void RealtimeChartState::_tick(std::int64_t elapsedMicros) {
  // Geometry is invalidated before the snapshot is taken, and the planner runs after it, so strips
  // are planned against current data.
  _applyPendingChartGeometry();
  _activateDataSourceForFrame();
  if (_planner) _planner->ensureRetainedSegments(*this);

  if (_samples->empty()) {
    // With no samples, a timeline that still holds a position is reset; otherwise the frame is
    // skipped unless data or a forced repaint is pending.
    if (std::isfinite(_timelineState.latestSampleT()) || _displayEndT != 0) {
      _resetScrollAndSeriesCache();
    } else if (_paintedDataRevision == _dataRevision && !_forceRepaint) {
      return;
    }
  } else {
    const auto& config = _timelineConfigForFrame();
    // Microseconds to seconds, e.g. 1,500,000 gives 1.5.
    const double now = static_cast<double>(elapsedMicros) / 1'000'000;
    if (now > 0) _governor.observe(now);
    const bool collecting = _store->debugRunning() && _dataSource->liveSegmentStartT().has_value();
    auto s = config.setCollecting(collecting, _timelineState);
    // How far strips cover time without a gap, starting from the authority end.
    std::optional<double> drawable = _segmentStore->contiguousCoverageEnd(authorityWindowEndT());
    // Stopped, no newer strip will come: the live layer draws what the strips leave, up to the newest sample.
    if ((!drawable && _stripsFailed) || !collecting) drawable = _samples->lastT();
    s = config.observeLatestSample(s, now, _samples->lastT(), drawable);
    if (drawable) s = config.observeLatestDrawable(s, now, *drawable);
    s = config.advance(s, now);
    const double previous = _displayEndT;
    _timelineState = s;
    _displayEndT = s.displayEndT();
    if (_planner) _planner->updateStripTranslation(*this);
    // While strips have authority the tick does not repaint unless forced; without authority it
    // repaints only when the display end or data moved.
    if (!_forceRepaint && (_stripAuthority || (_displayEndT == previous && _paintedDataRevision == _dataRevision))) {
      return;
    }
  }
  _paintedDataRevision = _dataRevision;
  _forceRepaint = false;
  _frameRepaint();
}

void RealtimeChartState::_applyPendingChartGeometry() {
  if (!_pendingGeometry) return;
  _pendingGeometry = false;
  // The reset revision forces a new snapshot for the new size.
  _seenSourceRevision = -1;
  _forceRepaint = true;
  ++_geometryRevision;
  _segmentStore->invalidateNamespace();
}

void RealtimeChartState::_activateDataSourceForFrame() {
  const auto& live = _dataSource->liveSegmentStartT();
  const bool liveChanged = live != _seenLiveSegmentStartT;
  // Neither the live start nor the revision moved, so the current snapshot stands.
  if (!liveChanged && _dataSource->revision() == _seenSourceRevision) return;
  // A plot with no horizontal room returns before recording the seen revision, so the work is
  // retried each frame until the width allows it.
  if (!(std::isfinite(_chartWidth) && _chartWidth > kPlotHorizontalMargin)) return;

  const bool generationChanged = _dataSource->generation() != _seenGeneration;
  // Acquisition stopped: the live start went from set to unset.
  const bool stopped = liveChanged && !live && _seenLiveSegmentStartT;
  _seenSourceRevision = _dataSource->revision();
  _seenLiveSegmentStartT = live;
  _seenGeneration = _dataSource->generation();
  if (generationChanged) _resetScrollAndSeriesCache();
  _setSamples(_dataSource->sharedRawSamples(), generationChanged);
  if (_samples->empty()) {
    _frameSnapshot.reset();
    return;
  }

  const double last = _samples->lastT();
  // When acquisition stops, or data change after the stop, the timeline keeps its display end and drains
  // to the drawable end: jumping to the newest time would skip the playback delay at every stop.
  const bool drainsAfterStop =
      !generationChanged && !live && (stopped || std::isfinite(_timelineState.latestSampleT()));
  if ((liveChanged || generationChanged || !live) && !drainsAfterStop) {
    // The display end never moves backwards; it jumps to the live start when live, or to the
    // newest sample.
    _displayEndT = std::max(_displayEndT, live ? *live : last);
    _timelineState = RealtimeChartTimelineState::initial(_displayEndT);
    _forceRepaint = true;
  }
  const double end = authorityWindowEndT(last);
  // The snapshot reaches 5 s before the window, floored at 0. Example: end 30 with a 10 s window
  // starts at 15.
  const double start = std::max(0.0, end - _windowSecs - 5);
  const auto first = series().empty() ? RealtimeChartSeries::position : static_cast<RealtimeChartSeries>(series().front().index);
  // The last argument is plot pixels per second: plot width divided by the window.
  _frameSnapshot = _dataSource->snapshotForFrame(first, start, last, (_chartWidth - kPlotHorizontalMargin) / _windowSecs);
}

void RealtimeChartState::_setSamples(std::shared_ptr<const RealtimeSampleWindow> window, bool invalidateRenderer) {
  if (window == _samples) return;
  const auto previous = std::exchange(_samples, std::move(window));
  ++_dataRevision;
  _samplePeriodCached = false;
  if (invalidateRenderer) _forceRepaint = true;
  // Samples that are empty or end earlier than before (a restart) reset scroll and strips.
  if (_samples->empty() || (!previous->empty() && _samples->lastT() < previous->lastT())) _resetScrollAndSeriesCache();
}

void RealtimeChartState::_resetScrollAndSeriesCache() {
  _timelineState = RealtimeChartTimelineState::initial(0);
  _displayEndT = 0;
  _samplePeriodSecs = 0;
  _samplePeriodCached = false;
  _paintedDataRevision = -1;
  _forceRepaint = true;
  _renderer.reset();
  ++_geometryRevision;
  _segmentStore->invalidateNamespace();
}

// Median of up to 9 recent intervals inside the live segment, cached until the samples change.
// Intervals of 1 µs or less are skipped, not counted, so the scan may reach further back. Example:
// times 1.0, 1.1, 1.2, 1.4 give intervals 0.2, 0.1, 0.1, sorted 0.1, 0.1, 0.2, and the median is
// 0.1.
double RealtimeChartState::estimatedSamplePeriodSecs() {
  if (_samplePeriodCached) return _samplePeriodSecs;
  _samplePeriodCached = true;
  _samplePeriodSecs = 0;
  const auto& live = _dataSource->liveSegmentStartT();
  const auto n = static_cast<std::int64_t>(_samples->length());
  // Without a live segment the period is 0, and that 0 is cached too.
  if (n < 2 || !live) return 0;
  const auto times = _samples->soaTimes();
  const std::int64_t wanted = std::min<std::int64_t>(9, n - 1);
  std::vector<double> kept;
  for (std::int64_t i = n - 1; i >= 1 && static_cast<std::int64_t>(kept.size()) < wanted; --i) {
    if (times[static_cast<std::size_t>(i - 1)] < *live) break;
    const double interval = std::abs(times[static_cast<std::size_t>(i)] - times[static_cast<std::size_t>(i - 1)]);
    if (interval > 0.000001) kept.push_back(interval);
  }
  if (kept.empty()) return 0;
  std::sort(kept.begin(), kept.end());
  // With an even count this takes the upper middle, e.g. index 2 of 4.
  _samplePeriodSecs = kept[kept.size() / 2];
  return _samplePeriodSecs;
}

double RealtimeChartState::frameContextSecs(double pixelsPerSecond) {
  const double period = estimatedSamplePeriodSecs();
  const double needed = chartPathContextSecs(_style, period, pixelsPerSecond);
  // Hysteresis: the cached value stays while it covers the need and is at most twice it. Example:
  // cached 0.5, need 0.3 keeps it; need 0.2 recomputes, since 0.5 > 0.4.
  const bool keep = _frameContextSecs && needed <= *_frameContextSecs + models::kChartTimeEpsilon &&
                    *_frameContextSecs <= 2 * needed;
  if (!keep) _frameContextSecs = chartFrameContextSecs(_style, period, pixelsPerSecond);
  return *_frameContextSecs;
}

const RealtimeChartTimeline& RealtimeChartState::_timelineConfigForFrame() {
  const double period = estimatedSamplePeriodSecs();
  const double headroom = rebufferResumeHeadroomSecs();
  // The returned reference stays valid until a later call rebuilds the config.
  if (!_timelineConfig || _timelineConfig->delaySecs() != period ||
      _timelineConfig->rebufferResumeHeadroomSecs() != headroom) {
    _timelineConfig.emplace(period, headroom);
  }
  return *_timelineConfig;
}

void RealtimeChartState::_frameRepaint() {
  // The counters record how often each hook was requested; each hook is optional.
  ++_frameRepaintCount;
  if (_hooks.repaintSeries) _hooks.repaintSeries();
}

void RealtimeChartState::_rebuild() {
  ++_rebuildCount;
  if (_hooks.rebuild) _hooks.rebuild();
}

void RealtimeChartState::_stripsChanged() {
  if (_hooks.stripsChanged) _hooks.stripsChanged();
}

}  // namespace corvantis::chart
