#pragma once
// Our own polyline stroker for the chart's series. Qt's general stroker takes tens to hundreds of
// milliseconds for six dense series at widths above one device pixel; this one takes, per series, the
// largest coverage over the segments' capsules (distance to the segment <= width / 2, with a one-pixel
// ramp when anti-aliased) into an 8-bit mask over the rows the series touches, then composites it once,
// source over, into a premultiplied ARGB32 layer. Round caps and joins come free and nothing blends twice.

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/chart/paint/device_clip.hpp"
#include "app/chart/paint/pixel_bands.hpp"

namespace corvantis::chart::paint {

class PolylineRasterizer {
 public:
  // Starts over on a transparent layer of the given size in device pixels.
  void reset(QSize deviceSize);
  // Points in device pixels; colour unpremultiplied ARGB; width in device pixels.
  void strokePolyline(std::span<const QPointF> points, QRgb color, double width, bool antiAlias,
                      const DeviceClip& clip);
  const QImage& layer() const { return _layer; }
  // The part of the layer drawn since the last reset, empty when none.
  QRect dirtyRect() const { return _bands.bounds(); }
  // The same part as the few rectangles worth blitting one by one.
  std::vector<QRect> dirtyRects() const { return _bands.rects(); }
  bool hasContent() const { return !_bands.empty(); }

 private:
  void _segment(QPointF a, QPointF b, double reach, double radius, bool antiAlias, bool startCap, const DeviceRect& bounds,
                const DeviceClip& clip);
  void _composite(QRgb color);
  void _prepareCoverage(double radius, double reach);

  static constexpr std::size_t kCoverageBins = 1024;
  std::array<std::uint8_t, kCoverageBins + 1> _coverage{};
  double _coverageRadius = -1;
  double _coverageScale = 0;

  QImage _layer;
  int _width = 0;
  int _height = 0;
  std::vector<std::uint8_t> _mask;
  // Per row, one bit per chunk of pixels the series touched; chunks are wide enough for 64 to span the row.
  std::vector<std::uint64_t> _rowChunks;
  int _chunkShift = 0;
  int _rowsMin = 0, _rowsMax = -1;    // touched rows
  PixelBands _bands;  // what was drawn since the last reset, which the next one clears
};

}  // namespace corvantis::chart::paint
