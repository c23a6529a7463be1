#include "app/chart/paint/realtime_chart.hpp"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>
#include <cmath>

#include "app/chart/paint/chart_strip_layer.hpp"
#include "app/chart/paint/chart_strip_renderer.hpp"
#include "app/chart/paint/frame_clock.hpp"
#include "app/chart/paint/qpainter_canvas.hpp"

namespace corvantis::chart::paint {

namespace {

constexpr QRgb kBoxColor = 0xFF3C3F52;
constexpr double kBoxRadius = 8;

std::int64_t monotonicMicros() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.nsecsElapsed() / 1000;
}

}  // namespace

RealtimeChart::RealtimeChart(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds,
                             Options options, QWidget* parent)
    : QWidget(parent),
      _viewMetrics(std::move(options.viewMetrics)),
      _reporter(std::move(options.reporter)),
      _timings(monotonicMicros) {
  if (!_viewMetrics) _viewMetrics = [this] { return viewMetricsOf(window()->windowHandle()); };
  auto clock = std::move(options.clock);
  if (!clock) clock = std::make_unique<QtFrameClock>(_reporter, _viewMetrics().refreshRateHz);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  RealtimeChartHooks hooks{
      [this] { update(plotRect()); },
      [this] { update(); },
      [this] { update(plotRect()); },
      [this] { _beforeTick(); },
      [this] { _timings.buildFinished(); },
  };
  _stripWorker = std::make_unique<ChartStripRasterWorker>();
  _strips = std::make_unique<RealtimeChartRetainedStrips>(
      [worker = _stripWorker.get()](const RealtimeChartStripKey& key,
                                    const std::shared_ptr<const RealtimeChartStripInputs>& inputs) {
        return renderRealtimeChartStrip(*worker, key, inputs);
      },
      _reporter);
  _state = std::make_unique<RealtimeChartState>(dataSource, store, windowSeconds, std::move(clock), std::move(hooks),
                                                _reporter);
  _state->setStripPlanner(_strips.get());
  _seriesPainter = std::make_unique<ChartSeriesPainter>(*_state);
  _seriesPainter->setRetainedClips(retainedStripClips);
}

RealtimeChart::~RealtimeChart() { _state->dispose(); }

void RealtimeChart::setInputs(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds) {
  _state->updateInputs(dataSource, store, windowSeconds);
}

QRect RealtimeChart::plotRect() const {
  const QRectF plot(QPointF(kPlotLeft, kPlotTop), QPointF(width() - kPlotRight, height() - kPlotBottom));
  return plot.isValid() ? plot.toAlignedRect() : QRect();
}

void RealtimeChart::_beforeTick() {
  _timings.buildStarted();
  if (!_state) return;  // the state's first tick runs inside its constructor, before any layout
  // Qt 6.4 reports no change of the pixel ratio: compared once per frame. The size too, so that a chart
  // laid out before it was shown has its size at the first frame.
  const auto metrics = _viewMetrics();
  _state->updateViewMetrics(metrics.devicePixelRatio, metrics.refreshRateHz);
  _state->updateChartSize(width(), height());
}

void RealtimeChart::resizeEvent(QResizeEvent* event) {
  _state->updateChartSize(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

void RealtimeChart::wheelEvent(QWheelEvent* event) {
  double delta = -event->angleDelta().y();
  if (delta == 0) delta = -event->pixelDelta().y();
  _state->handleWheel(delta);
  // Taken here, so that no enclosing scroll area scrolls too.
  event->accept();
}

void RealtimeChart::paintEvent(QPaintEvent*) {
  _timings.rasterStarted();
  runReportingFailures(_reporter, [this] { _paint(); });
  _timings.rasterFinished();
  const auto finished = _timings.take();
  if (!finished.empty()) _state->handleFrameTimings(finished);
}

void RealtimeChart::_paint() {
  QPainter painter(this);
  const double deviceRatio = painter.device()->devicePixelRatioF();
  const QSizeF size(width(), height());

  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), kBoxRadius, kBoxRadius);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(box, QColor::fromRgba(kBoxColor));
  painter.setClipPath(box);
  const ChartStaticPainter staticPainter(_state->windowSecs(), _state->axisSeriesKey());
  painter.drawPixmap(0, 0, _staticLayer.pixmap(staticPainter, size.toSize(), deviceRatio));
  painter.setClipping(false);
  painter.setRenderHint(QPainter::Antialiasing, false);

  const double viewRatio = _viewMetrics().devicePixelRatio;
  if (!_state->stripAuthority()) {
    QPainterCanvas canvas(painter, size, deviceRatio, StrokeMode::rasterizer, &_rasterizer);
    try {
      _seriesPainter->paint(canvas, size, viewRatio);
    } catch (...) {
      canvas.unwind();
      throw;
    }
  }
  if (const auto composite = _state->segmentComposite()) {
    const QRectF plot(QPointF(kPlotLeft, kPlotTop), QPointF(size.width() - kPlotRight, size.height() - kPlotBottom));
    if (plot.isEmpty()) return;
    // Strip images are only moved, never resampled smoothly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QPainterCanvas canvas(painter, size, deviceRatio, StrokeMode::rasterizer, &_rasterizer);
    try {
      canvas.clipRect(plot);
      canvas.translate(plot.left(), plot.top());
      paintRetainedStrips(canvas, plot.size(), *composite, _state->stripTranslation(), viewRatio);
      canvas.flush();
    } catch (...) {
      canvas.unwind();
      throw;
    }
  }
}

}  // namespace corvantis::chart::paint
