#pragma once
// What the chart's layers draw on: a small canvas with a save stack, scale-and-translate transforms, clips
// by intersection and by difference, polylines stroked with a paint, images and text. The QPainter
// implementation paints; the recording one lists the calls for tests.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <span>

namespace corvantis::chart::paint {

// A stroke: round caps and round joins always.
struct ChartStrokePaint {
  QColor color;
  double width = 1;  // logical pixels
  bool antiAlias = true;
  bool operator==(const ChartStrokePaint&) const = default;
};

// Fonts by pixel size, never point size.
struct ChartTextStyle {
  QString family;
  int pixelSize = 10;
  int weight = 400;
  QColor color;
  QFont font() const;
  bool operator==(const ChartTextStyle&) const = default;
};

class ChartCanvas {
 public:
  virtual ~ChartCanvas() = default;
  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void translate(double dx, double dy) = 0;
  virtual void scale(double sx, double sy) = 0;
  // Clips without anti-aliasing: by intersection with the rectangle, or by taking it away.
  virtual void clipRect(const QRectF& rect) = 0;
  virtual void clipOutRect(const QRectF& rect) = 0;
  virtual void fillRect(const QRectF& rect, const QColor& color) = 0;
  virtual void strokePolyline(std::span<const QPointF> points, const ChartStrokePaint& paint) = 0;
  // source in image pixels. Drawn at another size on the device the image is sampled smoothly; at its own
  // size its pixels are copied as they are.
  // `parts`: the rectangles of the image that hold all its pixels (none: nothing to draw); drawing only
  // these is the same as drawing the image.
  virtual void drawImage(const QRectF& destination, const QImage& image, const QRectF& source,
                         std::span<const QRect> parts) = 0;
  // The laid-out size of a single paragraph; maxWidth may be infinite (no limit).
  virtual QSizeF measureText(const QString& text, const ChartTextStyle& style, double maxWidth) = 0;
  virtual void drawText(const QPointF& topLeft, const QString& text, const ChartTextStyle& style, double maxWidth) = 0;
};

// Restores what it saved, also when an exception passes.
class CanvasSaveGuard {
 public:
  explicit CanvasSaveGuard(ChartCanvas& canvas) : _canvas(canvas) { _canvas.save(); }
  ~CanvasSaveGuard() { _canvas.restore(); }
  CanvasSaveGuard(const CanvasSaveGuard&) = delete;
  CanvasSaveGuard& operator=(const CanvasSaveGuard&) = delete;

 private:
  ChartCanvas& _canvas;
};

// Text measured as QPainter lays it out: one line up to maxWidth, wrapped beyond it.
QSizeF measureChartText(const QString& text, const ChartTextStyle& style, double maxWidth);

}  // namespace corvantis::chart::paint
