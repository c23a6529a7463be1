/*
 * Implements ChartCanvas on a QPainter by applying every save, transform and clip both to the
 * painter and to its own stack, which holds clips in device pixels for the rasteriser. In
 * rasterizer mode, strokes build up in a PolylineRasterizer layer whose origin is a clip corner.
 * Any fill, image or text, and the destructor, calls flush first; flush blits the layer's drawn
 * part and resets it, so the output keeps the order of the calls. Images and the layer are drawn
 * 1:1 through devicePixelWorld when the painter's starting transform allows it, and scaled
 * otherwise.
 */
#include "app/chart/paint/qpainter_canvas.hpp"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace corvantis::chart::paint {

QFont ChartTextStyle::font() const {
  QFont f(family);
  f.setPixelSize(pixelSize);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

QSizeF measureChartText(const QString& text, const ChartTextStyle& style, double maxWidth) {
  const QFontMetricsF fm(style.font());
  const double advance = fm.horizontalAdvance(text);
  // The negated test also takes the one-line path when either value is NaN; otherwise the text is
  // wrapped in a box maxWidth wide and effectively unbounded in height.
  if (!(advance > maxWidth)) return {advance, fm.height()};
  const QRectF r = fm.boundingRect(QRectF(0, 0, maxWidth, 1e6), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  return {std::min(r.width(), maxWidth), r.height()};
}

QPainterCanvas::QPainterCanvas(QPainter& painter, QSizeF logicalSize, double devicePixelRatio, StrokeMode mode,
                               PolylineRasterizer* rasterizer)
    : _painter(painter),
      _logicalSize(logicalSize),
      _ratio(std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0),
      _mode(mode),
      _rasterizer(rasterizer ? rasterizer : &_ownRasterizer),
      _baseWorld(painter.worldTransform()) {
  // Rounded up, so that a logical width of 100.5 at ratio 1.5 (150.75) gives 151 device pixels.
  _deviceSize = QSize(static_cast<int>(std::ceil(logicalSize.width() * _ratio)),
                      static_cast<int>(std::ceil(logicalSize.height() * _ratio)));
  // The bottom entry has an identity world and the whole device as its clip; restore never pops
  // it, so saveDepth counts only the caller's saves.
  _stack.push_back({QTransform(), {DeviceRect{0, 0, _deviceSize.width(), _deviceSize.height()}}});
}

QPainterCanvas::~QPainterCanvas() {
  // Flush comes first so that pending strokes reach the painter before the open saves are popped.
  flush();
  unwind();
}

QTransform QPainterCanvas::_deviceTransform() const {
  // Canvas coordinates go through the canvas's own transforms and then the ratio's scale, which
  // yields device pixels.
  return _stack.back().world * QTransform::fromScale(_ratio, _ratio);
}

void QPainterCanvas::save() {
  _stack.push_back(_stack.back());
  _painter.save();
}

void QPainterCanvas::restore() {
  // An unbalanced restore is ignored, so the painter is never restored past the saves this canvas
  // made.
  if (_stack.size() <= 1) return;
  _stack.pop_back();
  _painter.restore();
}

void QPainterCanvas::unwind() {
  while (_stack.size() > 1) restore();
}

void QPainterCanvas::translate(double dx, double dy) {
  _stack.back().world.translate(dx, dy);
  _painter.translate(dx, dy);
}

void QPainterCanvas::scale(double sx, double sy) {
  _stack.back().world.scale(sx, sy);
  _painter.scale(sx, sy);
}

void QPainterCanvas::clipRect(const QRectF& rect) {
  auto& s = _stack.back();
  s.clip = intersectClip(s.clip, deviceRectFor(rect, _deviceTransform()));
  _applyClip();
}

void QPainterCanvas::clipOutRect(const QRectF& rect) {
  auto& s = _stack.back();
  s.clip = subtractClip(s.clip, deviceRectFor(rect, _deviceTransform()));
  _applyClip();
}

void QPainterCanvas::_applyClip() {
  // The painter gets the same device-pixel rectangles as the rasteriser. Edges on the pixel grid stay
  // crisp even for anti-aliased drawing, which a path of the fractional rectangles would not; and not
  // QRegion: it works in whole logical pixels and is wrong at fractional ratios.
  const QTransform toLogical = _deviceTransform().inverted();
  const auto& clip = _stack.back().clip;
  // A single rectangle takes the cheaper setClipRect.
  if (clip.size() == 1) {
    const auto& r = clip.front();
    _painter.setClipRect(toLogical.mapRect(QRectF(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0)), Qt::ReplaceClip);
    return;
  }
  QPainterPath path;
  for (const auto& r : clip) path.addRect(toLogical.mapRect(QRectF(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0)));
  // An empty clip gives a path holding only an empty rectangle, so the painter's clip lets nothing
  // through.
  if (clip.empty()) path.addRect(QRectF());
  _painter.setClipPath(path, Qt::ReplaceClip);
}

void QPainterCanvas::fillRect(const QRectF& rect, const QColor& color) {
  // Flushing first keeps earlier strokes beneath this fill.
  flush();
  _painter.fillRect(rect, color);
}

void QPainterCanvas::strokePolyline(std::span<const QPointF> points, const ChartStrokePaint& paint) {
  if (points.size() < 2) return;
  // This mode never starts a layer, so it needs no flush.
  if (_mode == StrokeMode::qpainter) {
    _painter.setRenderHint(QPainter::Antialiasing, paint.antiAlias);
    _painter.setPen(QPen(paint.color, paint.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    _painter.setBrush(Qt::NoBrush);
    _painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    return;
  }
  const DeviceClip& clip = _stack.back().clip;
  const DeviceRect bounds = clipBounds(clip);
  // Layer coordinates start at zero, so a clip reaching above or left of the current origin needs
  // a new layer. With origin (200, 40), a clip from x 150 flushes and restarts at x 150.
  if (!_layerStarted || bounds.x0 < _layerOrigin.x() || bounds.y0 < _layerOrigin.y()) {
    flush();
    _rasterizer->reset(_deviceSize);  // a no-op but for the first layer or a new size
    // A clip corner off the device is clamped to 0.
    _layerOrigin = QPoint(std::max(bounds.x0, 0), std::max(bounds.y0, 0));
    _layerStarted = true;
  }
  // Points and clip are both shifted by the layer origin, so that they share the layer's
  // coordinates.
  const QTransform t = _deviceTransform() * QTransform::fromTranslate(-_layerOrigin.x(), -_layerOrigin.y());
  _scratch.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) _scratch[i] = t.map(points[i]);
  _layerClip.resize(clip.size());
  const int ox = _layerOrigin.x(), oy = _layerOrigin.y();
  for (std::size_t i = 0; i < clip.size(); ++i) {
    const auto& c = clip[i];
    _layerClip[i] = {c.x0 - ox, c.y0 - oy, c.x1 - ox, c.y1 - oy};
  }
  // The square root of the determinant is the geometric mean of the axis scales: ratio 2 alone
  // doubles the width, and scale(3, 1) at ratio 1 multiplies it by about 1.73.
  const double widthScale = std::sqrt(std::abs(t.determinant()));
  _rasterizer->strokePolyline(_scratch, paint.color.rgba(), paint.width * widthScale, paint.antiAlias, _layerClip);
}

namespace {

bool isWhole(double x) { return std::abs(x - std::round(x)) <= 1e-6; }

}  // namespace

std::optional<QTransform> devicePixelWorld(const QTransform& base, double devicePixelRatio) {
  // The result accepts only a mapping onto the device that is a translation by whole pixels. A
  // base translated by -7 at ratio 1.5 moves the image by -10.5 device pixels, so it returns
  // nullopt.
  const QTransform world = QTransform::fromScale(1 / devicePixelRatio, 1 / devicePixelRatio) * base;
  const QTransform onDevice = world * QTransform::fromScale(devicePixelRatio, devicePixelRatio);
  if (onDevice.type() > QTransform::TxTranslate || !isWhole(onDevice.dx()) || !isWhole(onDevice.dy())) {
    return std::nullopt;
  }
  return world;
}

void QPainterCanvas::drawImage(const QRectF& destination, const QImage& image, const QRectF& source,
                               std::span<const QRect> parts) {
  flush();
  // With no parts, nothing is drawn, not even on the scaled path.
  if (parts.empty()) return;
  const QRectF d = _deviceTransform().mapRect(destination);
  const auto world = devicePixelWorld(_baseWorld, _ratio);
  // The size is compared in device pixels: the mapped destination against the source size.
  const bool unscaled = std::abs(d.width() - source.width()) <= 1e-6 && std::abs(d.height() - source.height()) <= 1e-6;
  if (world && unscaled && isWhole(d.x()) && isWhole(d.y()) && isWhole(source.x()) && isWhole(source.y())) {
    _painter.save();
    _painter.setWorldTransform(*world);
    // 1:1 on device pixels: each part lands at its own offset.
    const QPointF origin(std::round(d.x()) - source.x(), std::round(d.y()) - source.y());
    for (const QRect& part : parts) {
      const QRectF p = QRectF(part) & source;
      if (!p.isEmpty()) _painter.drawImage(origin + p.topLeft(), image, p);
    }
    _painter.restore();
    return;
  }
  // Stretched (drawn at another ratio or scale), it is sampled smoothly; only moved, pixel for pixel.
  const bool smooth = _painter.testRenderHint(QPainter::SmoothPixmapTransform);
  // The old hint is put back after the draw.
  _painter.setRenderHint(QPainter::SmoothPixmapTransform, !unscaled);
  _painter.drawImage(destination, image, source);
  _painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

QSizeF QPainterCanvas::measureText(const QString& text, const ChartTextStyle& style, double maxWidth) {
  return measureChartText(text, style, maxWidth);
}

void QPainterCanvas::drawText(const QPointF& topLeft, const QString& text, const ChartTextStyle& style,
                              double maxWidth) {
  flush();
  _painter.setFont(style.font());
  _painter.setPen(style.color);
  // Drawing uses the measured box and the same wrap flags as measuring, so the text breaks where
  // it was measured.
  _painter.drawText(QRectF(topLeft, measureChartText(text, style, maxWidth)),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

void QPainterCanvas::flush() {
  if (!_layerStarted) return;
  // The next stroke starts a layer of its own, from its own clip's corner.
  _layerStarted = false;
  if (!_rasterizer->hasContent()) return;
  _painter.save();
  _painter.setClipping(false);  // the rasteriser has clipped already
  _painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // On the 1:1 path each dirty rectangle is blitted at its place; otherwise their bounds are drawn
  // once, scaled down by the ratio through the base transform.
  if (const auto world = devicePixelWorld(_baseWorld, _ratio)) {
    _painter.setWorldTransform(*world);
    for (const QRect& d : _rasterizer->dirtyRects()) {
      _painter.drawImage(d.topLeft() + _layerOrigin, _rasterizer->layer(), QRectF(d));
    }
  } else {
    const QRect d = _rasterizer->dirtyRect();
    const QRect onDevice = d.translated(_layerOrigin);
    _painter.setWorldTransform(_baseWorld);
    _painter.drawImage(QRectF(onDevice.x() / _ratio, onDevice.y() / _ratio, d.width() / _ratio, d.height() / _ratio),
                       _rasterizer->layer(), QRectF(d));
  }
  _painter.restore();
  // Clears the drawn bands for the next layer and keeps the size, so its buffers are reused.
  _rasterizer->reset(_rasterizer->layer().size());
}

}  // namespace corvantis::chart::paint
