#pragma once
// Where a mostly transparent layer holds pixels, as rectangles worth one draw call each: the rows in
// bands of kPixelBandRows, each band as the extent of its touched rows and columns, and neighbouring
// bands merged while the pixels a merge adds cost less than a draw call of its own. Blitting or
// clearing only these is what keeps thin lines on a large layer from costing the whole layer.

#include <QImage>
#include <QRect>
#include <vector>

namespace corvantis::chart::paint {

inline constexpr int kPixelBandRows = 16;
// About what one more draw call costs, in pixels blended.
inline constexpr long long kDrawCallPixels = 2048;

class PixelBands {
 public:
  // All empty, for a layer of the given height.
  void reset(int height);
  // Row y holds pixels from column x0 to x1 (inclusive).
  void add(int y, int x0, int x1);
  bool empty() const { return _count == 0; }
  // All the bands' extent; empty when none.
  QRect bounds() const;
  // Each band's own extent, top to bottom: tight, for clearing.
  std::vector<QRect> bands() const;
  // The bands merged where that pays off: for drawing.
  std::vector<QRect> rects() const;

 private:
  std::vector<QRect> _bands;
  int _count = 0;
};

// The rectangles of a premultiplied ARGB32 image that hold its non-transparent pixels.
std::vector<QRect> occupiedRects(const QImage& image);

}  // namespace corvantis::chart::paint
