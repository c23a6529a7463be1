#pragma once
// The real-time chart's state and frame loop, without Qt: it takes in the data source's window when the
// data changed, moves the right edge of the visible window by the playback timeline, asks the strip
// planner for retained strips, feeds the load governor and decides whether the live series layer must
// repaint. The widget owns it and draws what it holds; tests drive it with the manual frame clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/chart/chart_error_reporter.hpp"
#include "app/chart/chart_frame_clock.hpp"
#include "app/chart/chart_load_governor.hpp"
#include "app/chart/chart_series.hpp"
#include "app/chart/chart_series_paths.hpp"
#include "app/chart/chart_store_view.hpp"
#include "app/chart/realtime_chart_data_source.hpp"
#include "app/chart/realtime_chart_render_coordinator.hpp"
#include "app/chart/realtime_chart_segment_store.hpp"
#include "app/chart/realtime_chart_timeline.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis::chart {

class RealtimeChartState;

// Plans the retained strips and publishes them through the state's composite, authority and translation.
// Without one nothing is covered and the live layer draws the whole window.
class RealtimeChartStripPlanner {
 public:
  virtual ~RealtimeChartStripPlanner() = default;
  // Before the timeline step, so it sees the display end of the previous frame.
  virtual void ensureRetainedSegments(RealtimeChartState& chart) = 0;
  // After the timeline step.
  virtual void updateStripTranslation(RealtimeChartState& chart) = 0;
  // The segment store's change and error notices, while the chart is mounted.
  virtual void handleSegmentsChanged(RealtimeChartState&) {}
  virtual void handleStripBuildError(RealtimeChartState& chart, std::exception_ptr error);
};

// What the owner does when the state asks; each may be empty.
struct RealtimeChartHooks {
  std::function<void()> repaintSeries;  // the live layer's repaint trigger fired
  std::function<void()> rebuild;        // what the static layer shows changed
  std::function<void()> stripsChanged;  // composite, authority or translation changed
  std::function<void()> tickStarted;    // before the tick's first step: the owner brings size and metrics
  std::function<void()> tickFinished;
};

// What the live layer caches per slice and for the tail: one path per drawn series.
using RealtimeChartPaths = std::vector<detail::ChartSeriesPath>;
using RealtimeChartRenderer = RealtimeChartRenderCoordinator<RealtimeChartPaths>;

class RealtimeChartState {
 public:
  // Plot width is the component's width less 70: no plot, no data taken in.
  static constexpr double kPlotHorizontalMargin = kPlotLeft + kPlotRight;
  static constexpr double kPlotVerticalMargin = kPlotTop + kPlotBottom;
  static constexpr async::Duration kWindowDebounce = std::chrono::milliseconds(200);
  static constexpr double kInitialStripFrameCostSecs = 0.015;

  // Needs a current event loop (the window debounce and the segment store run on it). Ticks once at
  // elapsed 0, then starts the clock.
  RealtimeChartState(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds,
                     std::unique_ptr<FrameClock> clock, RealtimeChartHooks hooks, ChartErrorReporter reporter);
  ~RealtimeChartState();
  RealtimeChartState(const RealtimeChartState&) = delete;
  RealtimeChartState& operator=(const RealtimeChartState&) = delete;

  // The owner's inputs, after any of them changed.
  void updateInputs(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds);
  // ratio 1.0 and rate 0 without a view.
  void updateViewMetrics(double devicePixelRatio, double refreshRateHz);
  void updateChartSize(double width, double height);
  void handleWheel(double delta);
  void handleFrameTimings(std::span<const ChartFrameTiming> timings);
  void setStripPlanner(RealtimeChartStripPlanner* planner) { _planner = planner; }
  // Unmounted from its first line on: no callback acts afterwards.
  void dispose();
  bool mounted() const { return !_disposing; }

  // The clock's callback; a failure inside is reported, never thrown.
  void tickChartFrame(std::int64_t elapsedMicros);

  // Read by the layers at paint time.
  const RealtimeSampleWindow& samples() const { return *_samples; }
  double windowSecs() const { return _windowSecs; }
  double displayEndT() const { return _displayEndT; }
  const std::vector<detail::Series>& series() const { return _series ? *_series : _noSeries; }
  const std::string& axisSeriesKey() const { return _axisSeriesKey; }
  const ChartRenderStyle& style() const { return _style; }
  bool degraded() const { return _governor.degraded(); }
  std::int64_t dataRevision() const { return _dataRevision; }
  std::int64_t seriesRevision() const { return _seriesRevision; }
  std::int64_t styleSignature() const { return _styleSignature; }
  std::int64_t geometryRevision() const { return _geometryRevision; }
  double devicePixelRatio() const { return _devicePixelRatio; }
  double estimatedSamplePeriodSecs();
  // The path context of this frame's slices and tail. Every cached slice is keyed by it, and the period
  // estimate moves with the samples' timing jitter: the context is kept while it still covers what the
  // estimate and the pixel need (what the clips show is the same then) and at most twice that.
  double frameContextSecs(double pixelsPerSecond);
  RealtimeChartRenderer& renderer() { return _renderer; }

  // The strips' side.
  RealtimeChartSegmentStore& segmentStore() { return *_segmentStore; }
  const std::shared_ptr<const RealtimeChartSegmentComposite>& segmentComposite() const { return _segmentComposite; }
  bool stripAuthority() const { return _stripAuthority; }
  double stripTranslation() const { return _stripTranslation; }
  void setSegmentComposite(std::shared_ptr<const RealtimeChartSegmentComposite> composite);
  void setStripAuthority(bool authority);
  void setStripTranslation(double translation);
  void setStripsFailed(bool failed) { _stripsFailed = failed; }
  bool stripsFailed() const { return _stripsFailed; }
  void setStripFrameCostSecs(double secs) { _stripFrameCostSecs = secs; }
  double stripFrameCostSecs() const { return _stripFrameCostSecs; }
  bool stripRebuildPending() const { return _stripRebuildPending; }
  void setStripRebuildPending(bool pending) { _stripRebuildPending = pending; }
  // Asks the live layer to repaint (the strips' authority or a failure changed what it must draw).
  void requestSeriesRepaint() {
    if (mounted()) _frameRepaint();
  }
  void reportFailure(std::exception_ptr failure, const std::string& text) const {
    if (_reporter) _reporter(failure, text);
  }
  const std::optional<RealtimeChartDataSnapshot>& frameSnapshot() const { return _frameSnapshot; }
  double retainedLeadSecs() const;
  double rebufferResumeHeadroomSecs() const;
  double authorityWindowEndT(std::optional<double> latestT = std::nullopt) const;

  // For diagnostics and tests.
  const RealtimeChartTimelineState& timelineState() const { return _timelineState; }
  std::int64_t frameRepaintCount() const { return _frameRepaintCount; }
  std::int64_t rebuildCount() const { return _rebuildCount; }
  double chartWidth() const { return _chartWidth; }
  double chartHeight() const { return _chartHeight; }
  const ChartLoadGovernor& governor() const { return _governor; }
  bool windowChangePending() const { return _windowDebounce.isActive(); }

 private:
  void _initializeStoreRenderState();
  void _listenToStore();
  void _handleStoreChanged();
  bool _maybeRefreshSeriesCache();
  std::int64_t _computeStyleSignature() const;
  void _applyWindowSeconds();
  void _tick(std::int64_t elapsedMicros);
  void _applyPendingChartGeometry();
  void _activateDataSourceForFrame();
  void _setSamples(std::shared_ptr<const RealtimeSampleWindow> window, bool invalidateRenderer = true);
  void _resetScrollAndSeriesCache();
  const RealtimeChartTimeline& _timelineConfigForFrame();
  void _frameRepaint();
  void _rebuild();
  void _stripsChanged();

  RealtimeChartDataSource* _dataSource;
  ChartStoreView* _store;
  std::unique_ptr<FrameClock> _clock;
  RealtimeChartHooks _hooks;
  ChartErrorReporter _reporter;
  RealtimeChartStripPlanner* _planner = nullptr;
  bool _disposing = false;
  bool _timingsRegistered = false;

  double _inputWindowSecs;
  double _windowSecs;
  std::shared_ptr<const RealtimeSampleWindow> _samples;
  std::int64_t _dataRevision = 0;
  std::int64_t _paintedDataRevision = -1;
  bool _forceRepaint = true;
  RealtimeChartTimelineState _timelineState = RealtimeChartTimelineState::initial(0);
  double _displayEndT = 0;
  std::optional<RealtimeChartTimeline> _timelineConfig;
  std::int64_t _seenSourceRevision = -1;
  std::optional<double> _seenLiveSegmentStartT;
  std::int64_t _seenGeneration = 0;
  std::optional<RealtimeChartDataSnapshot> _frameSnapshot;
  double _chartWidth = 0;
  double _chartHeight = 0;
  bool _pendingGeometry = false;
  std::int64_t _geometryRevision = 0;
  double _devicePixelRatio = kUnknownTime;
  std::optional<double> _refreshRateHz;
  std::optional<std::vector<detail::Series>> _series;
  std::vector<detail::Series> _noSeries;
  std::int64_t _seriesSignature = 0;
  std::int64_t _seriesRevision = 0;
  std::string _axisSeriesKey = "position";
  ChartRenderStyle _style;
  std::int64_t _styleSignature = 0;
  bool _stripRebuildPending = false;
  bool _stripsFailed = false;
  double _stripFrameCostSecs = kInitialStripFrameCostSecs;
  bool _samplePeriodCached = false;
  double _samplePeriodSecs = 0;
  std::optional<double> _frameContextSecs;
  async::Timer _windowDebounce;
  ChartLoadGovernor _governor;
  std::unique_ptr<RealtimeChartSegmentStore> _segmentStore;
  RealtimeChartRenderer _renderer;
  std::shared_ptr<const RealtimeChartSegmentComposite> _segmentComposite;
  bool _stripAuthority = false;
  double _stripTranslation = 0;
  async::Subscription _storeSubscription;
  std::int64_t _frameRepaintCount = 0;
  std::int64_t _rebuildCount = 0;
};

}  // namespace corvantis::chart
