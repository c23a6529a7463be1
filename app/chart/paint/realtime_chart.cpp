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

class RealtimeChart::Plot final : public QWidget {
 public:
  explicit Plot(RealtimeChart& chart) : QWidget(&chart), _chart(chart) {
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);  // the wheel goes to the chart
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    _chart._timings.rasterStarted();
    runReportingFailures(_chart._reporter, [this] {
      QPainter painter(this);
      painter.translate(-pos());  // the chart's coordinates
      _chart._paintPlot(painter);
    });
    _chart._timings.rasterFinished();
    const auto finished = _chart._timings.take();
    if (!finished.empty()) _chart._state->handleFrameTimings(finished);
  }

 private:
  RealtimeChart& _chart;
};

RealtimeChart::RealtimeChart(RealtimeChartDataSource& dataSource, ChartStoreView& store, double windowSeconds,
                             Options options, QWidget* parent)
    : QWidget(parent),
      _viewMetrics(std::move(options.viewMetrics)),
      _reporter(std::move(options.reporter)),
      _timings(monotonicMicros) {
  if (!_viewMetrics) _viewMetrics = [this] { return viewMetricsOf(window()->windowHandle()); };
  auto clock = std::move(options.clock);
  if (!clock) clock = std::make_unique<QtFrameClock>(_reporter, _viewMetrics().refreshRateHz);
  _plot = new Plot(*this);
  RealtimeChartHooks hooks{
      [this] { _plot->update(); },
      [this] { update(); },
      [this] { _plot->update(); },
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
  _plot->setGeometry(plotRect());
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

// Everything but the plot: the plot child is opaque, so Qt leaves its rectangle out of this paint.
void RealtimeChart::paintEvent(QPaintEvent*) {
  runReportingFailures(_reporter, [this] {
    QPainter painter(this);
    _paintStaticLayer(painter, false);
  });
}

// The static layer inside the rounded box. Only the band along the box's edge goes through the box's
// path: inside it the layer is opaque, so there it is filled with its background and only its lines and
// labels are copied, which is the same result at a fraction of the memory traffic of blending it all
// through the path every frame. The plot lies inside, clear of the band.
void RealtimeChart::_paintStaticLayer(QPainter& painter, bool plotOnly) {
  const double deviceRatio = painter.device()->devicePixelRatioF();
  const ChartStaticPainter staticPainter(_state->windowSecs(), _state->axisSeriesKey());
  const QPixmap& layer = _staticLayer.pixmap(staticPainter, size(), deviceRatio);
  const auto boxed = [&](double scale, const QRectF& target) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width() * scale, height() * scale), kBoxRadius * scale, kBoxRadius * scale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, QColor::fromRgba(kBoxColor));
    painter.setClipPath(path, Qt::IntersectClip);
    painter.drawPixmap(target, layer, QRectF(layer.rect()));
    painter.setRenderHint(QPainter::Antialiasing, false);
  };
  const auto world = devicePixelWorld(painter.worldTransform(), deviceRatio);
  if (!world || layer.isNull()) {
    painter.save();
    boxed(1, QRectF(QPointF(0, 0), layer.deviceIndependentSize()));
    painter.restore();
    return;
  }
  painter.save();
  painter.setWorldTransform(*world);  // device pixels from here on
  const QRect all = layer.rect();
  const int inset = static_cast<int>(std::ceil((kBoxRadius + 1) * deviceRatio));
  QRect interior = all.adjusted(inset, inset, -inset, -inset);
  if (plotOnly) {
    const QRect plot = plotRect();
    interior &= QRect(QPoint(static_cast<int>(std::floor(plot.left() * deviceRatio)),
                             static_cast<int>(std::floor(plot.top() * deviceRatio))),
                      QPoint(static_cast<int>(std::ceil((plot.right() + 1) * deviceRatio)) - 1,
                             static_cast<int>(std::ceil((plot.bottom() + 1) * deviceRatio)) - 1));
  }
  if (!interior.isEmpty()) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(interior, QColor::fromRgba(_staticLayer.background()));
    for (const QRect& r : _staticLayer.detail()) {
      const QRect d = r & interior;
      if (!d.isEmpty()) painter.drawPixmap(QRectF(d), layer, QRectF(d));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setClipRegion(QRegion(all).subtracted(QRegion(interior)), Qt::IntersectClip);
  }
  if (!plotOnly) boxed(deviceRatio, QRectF(all));
  painter.restore();
}

void RealtimeChart::_paintPlot(QPainter& painter) {
  const double deviceRatio = painter.device()->devicePixelRatioF();
  const QSizeF size(width(), height());
  _paintStaticLayer(painter, true);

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
