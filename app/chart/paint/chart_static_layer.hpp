#pragma once
// The static layer: background, grid, zero line, plot border and axis labels. It depends on the window
// length, the y-axis series and the size only, so it is painted once into a pixmap and blitted per frame.

#include <QPixmap>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <string>
#include <vector>

#include "app/chart/paint/chart_canvas.hpp"

namespace corvantis::chart::paint {

class ChartStaticPainter {
 public:
  ChartStaticPainter(double windowSecs, std::string axisSeriesKey)
      : _windowSecs(windowSecs), _axisSeriesKey(std::move(axisSeriesKey)) {}

  void paint(ChartCanvas& canvas, QSizeF size) const;
  bool shouldRepaint(const ChartStaticPainter& old) const {
    return old._windowSecs != _windowSecs || old._axisSeriesKey != _axisSeriesKey;
  }
  double windowSecs() const { return _windowSecs; }
  const std::string& axisSeriesKey() const { return _axisSeriesKey; }

 private:
  double _windowSecs;
  std::string _axisSeriesKey;
};

// The y labels' left edge: r + 6, kept at least 34 px from the right edge and never left of 0 (narrower
// than 34 px the 0 … W − 34 range is empty).
double chartYLabelLeft(double plotRight, double width);

// The static layer cached in a pixmap of size × ratio device pixels.
class ChartStaticLayer {
 public:
  // Paints again only when the window, the axis key, the size or the pixel ratio changed.
  const QPixmap& pixmap(const ChartStaticPainter& painter, QSize size, double devicePixelRatio);
  int renders() const { return _renders; }
  // The last painted layer as the opaque background colour plus the rectangles (device pixels) that hold
  // anything else: only these need copying from the pixmap.
  QRgb background() const { return _background; }
  const std::vector<QRect>& detail() const { return _detail; }

 private:
  QPixmap _pixmap;
  QRgb _background = 0;
  std::vector<QRect> _detail;
  QSize _size;
  double _ratio = 0;
  double _windowSecs = 0;
  std::string _axisSeriesKey;
  int _renders = 0;
};

}  // namespace corvantis::chart::paint
