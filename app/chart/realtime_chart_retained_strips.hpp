#pragma once
// The retained strips' planning and publishing: every frame the window is cut into tile slots a tenth of
// the window long, each slot up to the retained tail end is asked of the segment store, and the store's
// frames are published as the chart's composite with the translation that places them. The strips'
// rendering is given in: it runs on the Qt side.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/chart/chart_error_reporter.hpp"
#include "app/chart/chart_series.hpp"
#include "app/chart/chart_series_paths.hpp"
#include "app/chart/realtime_chart_data_source.hpp"
#include "app/chart/realtime_chart_segment_store.hpp"
#include "app/chart/realtime_chart_state.hpp"

namespace corvantis::chart {

// 0 when t is not finite or not positive; else ⌊t × 1,000,000⌋ rounded down to a multiple of the quantum.
std::int64_t chartRetainedTailEndMicros(double t, double quantumSecs);
// 0 when not finite or not positive; else at most 0.13 s.
double chartRetainedLeadSecs(double leadSecs);

// What the builds of one planning pass share, captured when they were asked for: later changes of the
// chart do not alter a build in flight.
struct RealtimeChartStripInputs {
  RealtimeChartDataSnapshot snapshot;
  std::vector<detail::Series> series;
  ChartRenderStyle style;
  double contextSecs = 0;
  double pixelsPerSecond = 0;
};

// Renders the strip of a key from the captured inputs; delivers the frame later on the same loop, or fails.
using RealtimeChartStripRenderer = std::function<async::Future<RealtimeChartStripFramePtr>(
    const RealtimeChartStripKey&, const std::shared_ptr<const RealtimeChartStripInputs>&)>;

inline constexpr char kStripBuildErrorContext[] = "while building a retained chart segment";

class RealtimeChartRetainedStrips final : public RealtimeChartStripPlanner {
 public:
  RealtimeChartRetainedStrips(RealtimeChartStripRenderer renderer, ChartErrorReporter reporter);

  void ensureRetainedSegments(RealtimeChartState& chart) override;
  void updateStripTranslation(RealtimeChartState& chart) override;
  void handleSegmentsChanged(RealtimeChartState& chart) override;
  void handleStripBuildError(RealtimeChartState& chart, std::exception_ptr error) override;

  void publishSegmentComposite(RealtimeChartState& chart);

  double pixelsPerSecond() const { return _pixelsPerSecond; }
  std::int64_t stripErrorCount() const { return _stripErrorCount; }

 private:
  void _updateStripAuthority(RealtimeChartState& chart, bool value);

  RealtimeChartStripRenderer _renderer;
  ChartErrorReporter _reporter;
  double _pixelsPerSecond = 0;
  std::int64_t _publishedStoreRevision = -1;
  double _publishedPixelsPerSecond = 0;
  std::int64_t _foldedBuildSequence = 0;
  std::int64_t _stripErrorCount = 0;
};

}  // namespace corvantis::chart
