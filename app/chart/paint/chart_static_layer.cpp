/*
 * Paints the background, eleven vertical grid lines, horizontal lines from the axis configuration,
 * a border and axis labels. The result is cached in a pixmap at device resolution, keyed by size,
 * pixel ratio, window length and axis series key. After each repaint it scans the pixmap for the
 * rectangles that differ from the background colour.
 */
#include "app/chart/paint/chart_static_layer.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/chart/chart_series.hpp"
#include "app/chart/paint/chart_paints.hpp"
#include "app/chart/paint/qpainter_canvas.hpp"

namespace corvantis::chart::paint {
namespace {

void line(ChartCanvas& canvas, QPointF a, QPointF b, const ChartStrokePaint& paint) {
  const QPointF points[] = {a, b};
  canvas.strokePolyline(points, paint);
}

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

// The rectangles of `image` that hold a pixel other than `background`: per row the runs of such pixels
// (gaps under 16 pixels bridged), rows with the same runs merged.
std::vector<QRect> detailRects(const QImage& image, QRgb background) {
  std::vector<QRect> done;
  std::vector<QRect> open;  // the runs of the rows above, still growing
  std::vector<std::pair<int, int>> runs;
  // Moves every still-growing rectangle into the finished list.
  const auto closeAll = [&] {
    done.insert(done.end(), open.begin(), open.end());
    open.clear();
  };
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    runs.clear();
    for (int x = 0; x < image.width(); ++x) {
      if (row[x] == background) continue;
      // Example: pixels at x = 2 and x = 10 leave a gap of 10 − 3 = 7 under 16, giving run 2 … 11;
      // a pixel at 40 is 29 away and starts a new run.
      if (!runs.empty() && x - runs.back().second < 16) runs.back().second = x + 1;
      else runs.emplace_back(x, x + 1);
    }
    // A row extends the open rectangles only if it has the same number of runs with identical
    // ends; QRect's right() is one less than the run's exclusive end.
    bool same = runs.size() == open.size();
    for (std::size_t i = 0; same && i < runs.size(); ++i) {
      same = open[i].left() == runs[i].first && open[i].right() + 1 == runs[i].second;
    }
    if (same) {
      for (auto& r : open) r.setBottom(y);
      continue;
    }
    // Any difference closes all open rectangles, even unchanged runs, and opens one per run of
    // this row.
    closeAll();
    for (const auto& [x0, x1] : runs) open.emplace_back(QPoint(x0, y), QPoint(x1 - 1, y));
  }
  closeAll();
  return done;
}

}  // namespace

// Example: plot right 500 and width 520 give min(506, 486) = 486.
double chartYLabelLeft(double plotRight, double width) { return std::max(0.0, std::min(plotRight + 6, width - 34)); }

void ChartStaticPainter::paint(ChartCanvas& canvas, QSizeF size) const {
  const auto& paints = chartStaticPaints();
  const double W = size.width(), H = size.height();
  const double w = W - kPlotLeft - kPlotRight, h = H - kPlotTop - kPlotBottom;
  const double b = kPlotTop + h, r = kPlotLeft + w;
  const auto axis = detail::axisConfig(_axisSeriesKey);
  const int n = axis.divisions;

  canvas.fillRect(QRectF(0, 0, W, H), paints.background);
  for (int i = 0; i <= 10; ++i) {
    const double x = kPlotLeft + i * w / 10;
    line(canvas, {x, kPlotTop}, {x, b}, i == 0 || i == 5 || i == 10 ? paints.majorGrid : paints.minorGrid);
  }
  for (int i = 0; i <= n; ++i) {
    const double v = axis.min + (double(i) / n) * (axis.max - axis.min);
    const double y = b - h * i / n;
    // A value within 1e-9 of zero takes the zero-line paint ahead of the major-grid paint.
    const auto& paint = std::abs(v) < 0.000000001 ? paints.zeroLine
                        : i == 0 || i == n        ? paints.majorGrid
                                                  : paints.minorGrid;
    line(canvas, {kPlotLeft, y}, {r, y}, paint);
  }
  const QPointF border[] = {{kPlotLeft, kPlotTop}, {r, kPlotTop}, {r, b}, {kPlotLeft, b}, {kPlotLeft, kPlotTop}};
  canvas.strokePolyline(border, paints.border);

  constexpr double kNoLimit = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= 10; ++i) {
    const QString text = oneDecimal(i * _windowSecs / 10) + "s";
    const QSizeF label = canvas.measureText(text, paints.xLabel, kNoLimit);
    double left = kPlotLeft + i * w / 10;
    // The first x label is left-aligned, the middle ones centred on their line and the last
    // right-aligned, so none leaves the plot's span.
    if (i > 0 && i < 10) left -= label.width() / 2;
    if (i == 10) left -= label.width();
    canvas.drawText({left, b + 6}, text, paints.xLabel, kNoLimit);
  }
  const double yLeft = chartYLabelLeft(r, W);
  for (int i = 0; i <= n; ++i) {
    const QString text =
        QString::fromStdString(detail::formatAxisValue(_axisSeriesKey, axis.min + (double(i) / n) * (axis.max - axis.min)));
    // Y labels wrap at 40 px and are centred vertically on their grid line.
    const QSizeF label = canvas.measureText(text, paints.yLabel, 40);
    canvas.drawText({yLeft, b - h * i / n - label.height() / 2}, text, paints.yLabel, 40);
  }
}

const QPixmap& ChartStaticLayer::pixmap(const ChartStaticPainter& painter, QSize size, double devicePixelRatio) {
  // The pixel ratio is compared exactly, so any change in it repaints.
  const bool same = !_pixmap.isNull() && size == _size && devicePixelRatio == _ratio &&
                    painter.windowSecs() == _windowSecs && painter.axisSeriesKey() == _axisSeriesKey;
  if (same) return _pixmap;
  ++_renders;
  // Rounds device pixels up: 101 logical px at ratio 1.5 is 151.5, giving 152.
  QPixmap next(QSize(int(std::ceil(size.width() * devicePixelRatio)), int(std::ceil(size.height() * devicePixelRatio))));
  if (!next.isNull()) {  // null for an empty size or when out of memory: nothing to draw
    next.setDevicePixelRatio(devicePixelRatio);
    next.fill(Qt::transparent);
    QPainter p(&next);
    // A handful of thin lines, drawn rarely: QPainter's own stroker is fine here.
    QPainterCanvas canvas(p, QSizeF(size), devicePixelRatio, StrokeMode::qpainter);
    painter.paint(canvas, QSizeF(size));
  }
  _background = chartStaticPaints().background.rgba();
  _detail.clear();
  if (!next.isNull()) {
    // Converts to premultiplied ARGB32 so each pixel is a QRgb comparable with the premultiplied
    // background.
    _detail = detailRects(next.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), qPremultiply(_background));
  }
  // Kept only once painted whole, so a failed paint is tried again next time.
  _pixmap = next;
  _size = size;
  _ratio = devicePixelRatio;
  _windowSecs = painter.windowSecs();
  _axisSeriesKey = painter.axisSeriesKey();
  return _pixmap;
}

}  // namespace corvantis::chart::paint
