#pragma once
// The real-time chart: the widget owns the chart's state and paints the static layer from its pixmap.
// The plot rectangle is an opaque child that composites, per frame, the static layer's part under it,
// the live series layer unless retained strips cover the window, then the strips. Frames repaint that
// child only, and being opaque it has Qt paint nothing below it (no window background, no parents).
// Strip images are painted on the chart's own raster worker.

#include <QWidget>
#include <memory>

#include "app/chart/paint/chart_series_layer.hpp"
#include "app/chart/paint/chart_static_layer.hpp"
#include "app/chart/paint/chart_strip_raster_worker.hpp"
#include "app/chart/paint/frame_timings.hpp"
#include "app/chart/paint/polyline_rasterizer.hpp"
#include "app/chart/paint/view_metrics.hpp"
#include "app/chart/realtime_chart_retained_strips.hpp"
#include "app/chart/realtime_chart_state.hpp"

class QPainter;

namespace corvantis::chart::paint {

class RealtimeChart final : public QWidget {
 public:
  struct Options {
    std::unique_ptr<FrameClock> clock;  // a QtFrameClock when none
    ViewMetricsSource viewMetrics;      // the window's when none
    ChartErrorReporter reporter;
  };

  // Needs a current event loop (see RealtimeChartState).
  RealtimeChart(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds, Options options,
                QWidget* parent = nullptr);
  ~RealtimeChart() override;

  // The page's inputs, after any of them changed.
  void setInputs(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds);

  RealtimeChartState& state() { return *_state; }
  const ChartSeriesPainter& seriesPainter() const { return *_seriesPainter; }
  const ChartStaticLayer& staticLayer() const { return _staticLayer; }
  RealtimeChartRetainedStrips& retainedStrips() { return *_strips; }
  ChartStripRasterWorker& stripRasterWorker() { return *_stripWorker; }
  QRect plotRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  class Plot;

  void _beforeTick();
  void _paintPlot(QPainter& painter);
  void _paintStaticLayer(QPainter& painter, bool plotOnly);

  ViewMetricsSource _viewMetrics;
  ChartErrorReporter _reporter;
  FrameTimingsRecorder _timings;
  ChartStaticLayer _staticLayer;
  PolylineRasterizer _rasterizer;
  // Before the state: the state's strip store calls into both until it is gone.
  std::unique_ptr<ChartStripRasterWorker> _stripWorker;
  std::unique_ptr<RealtimeChartRetainedStrips> _strips;
  std::unique_ptr<RealtimeChartState> _state;
  std::unique_ptr<ChartSeriesPainter> _seriesPainter;
  Plot* _plot = nullptr;  // a child: Qt deletes it
};

}  // namespace corvantis::chart::paint
