#pragma once
// ChartCanvas over a QPainter. Strokes go either to QPainter's stroker (the reference, and fine for a
// few thin lines) or to our PolylineRasterizer, whose layer is blitted before any other drawing and when
// the canvas is flushed or destroyed, so the painting order stays as called.
// The canvas owns the painter's clip from its first clip call on (a clip set on the painter before is
// replaced), and it restores every save it made when it is destroyed.

#include <QPainter>
#include <QTransform>
#include <optional>
#include <vector>

#include "app/chart/paint/chart_canvas.hpp"
#include "app/chart/paint/device_clip.hpp"
#include "app/chart/paint/polyline_rasterizer.hpp"

namespace corvantis::chart::paint {

enum class StrokeMode { qpainter, rasterizer };

// A painter transform that maps device pixels 1:1 (translated by whole pixels) onto the device, when the
// painter's world transform `base` allows one; nullopt otherwise. Drawn through it, an image whose pixels
// land on device pixels takes Qt's plain blit; through the pixel ratio's scale it takes the much slower
// scaling path, even at 1:1.
std::optional<QTransform> devicePixelWorld(const QTransform& base, double devicePixelRatio);

class QPainterCanvas final : public ChartCanvas {
 public:
  // logicalSize and devicePixelRatio describe the painted device (injected: a widget rendered into an
  // image reports ratio 1). The rasteriser may be shared across frames to keep its buffers.
  QPainterCanvas(QPainter& painter, QSizeF logicalSize, double devicePixelRatio, StrokeMode mode,
                 PolylineRasterizer* rasterizer = nullptr);
  ~QPainterCanvas() override;

  void save() override;
  void restore() override;
  void translate(double dx, double dy) override;
  void scale(double sx, double sy) override;
  void clipRect(const QRectF& rect) override;
  void clipOutRect(const QRectF& rect) override;
  void fillRect(const QRectF& rect, const QColor& color) override;
  void strokePolyline(std::span<const QPointF> points, const ChartStrokePaint& paint) override;
  void drawImage(const QRectF& destination, const QImage& image, const QRectF& source,
                 std::span<const QRect> parts) override;
  QSizeF measureText(const QString& text, const ChartTextStyle& style, double maxWidth) override;
  void drawText(const QPointF& topLeft, const QString& text, const ChartTextStyle& style, double maxWidth) override;

  // Blits what the rasteriser holds.
  void flush();
  // Restores every save still open, so a failed paint leaves the painter as it found it.
  void unwind();
  int saveDepth() const { return static_cast<int>(_stack.size()) - 1; }

 private:
  struct State {
    QTransform world;  // logical canvas coordinates to the painter's
    DeviceClip clip;   // device pixels
  };
  QTransform _deviceTransform() const;
  void _applyClip();

  QPainter& _painter;
  QSizeF _logicalSize;
  QSize _deviceSize;
  double _ratio;
  StrokeMode _mode;
  PolylineRasterizer _ownRasterizer;
  PolylineRasterizer* _rasterizer;
  QTransform _baseWorld;
  std::vector<State> _stack;
  std::vector<QPointF> _scratch;
  DeviceClip _layerClip;
  bool _layerStarted = false;
  // Where the rasteriser layer's top left lies on the device. Strokes are drawn from the layer's own
  // top left, so that the strips' narrow clips reuse one small, cache-warm corner of it.
  QPoint _layerOrigin;
};

}  // namespace corvantis::chart::paint
