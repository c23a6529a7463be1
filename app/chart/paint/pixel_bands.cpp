/*
 * Collects, per band of 16 rows, the extent of the pixels added to that band. The bands can be
 * read back as they are, or merged for drawing. occupiedRects feeds an image's non-transparent
 * span of each row into these bands.
 */
#include "app/chart/paint/pixel_bands.hpp"

#include <algorithm>
#include <cstdint>

namespace corvantis::chart::paint {

namespace {

long long area(const QRect& r) { return static_cast<long long>(r.width()) * r.height(); }

}  // namespace

void PixelBands::reset(int height) {
  // The band count is ceil(height / 16): a height of 40 gives 3, and a negative height gives 0.
  const auto n = static_cast<std::size_t>((std::max(height, 0) + kPixelBandRows - 1) / kPixelBandRows);
  // A band list that is already empty and already the right size is kept without reallocating.
  if (_count == 0 && _bands.size() == n) return;
  _bands.assign(n, QRect());
  _count = 0;
}

void PixelBands::add(int y, int x0, int x1) {
  if (y < 0 || x1 < x0) return;
  // Rows past the last band are ignored.
  const auto b = static_cast<std::size_t>(y / kPixelBandRows);
  if (b >= _bands.size()) return;
  QRect& band = _bands[b];
  if (band.isNull()) ++_count;
  band |= QRect(QPoint(x0, y), QPoint(x1, y));
}

QRect PixelBands::bounds() const {
  QRect out;
  for (const QRect& b : _bands) out |= b;
  return out;
}

std::vector<QRect> PixelBands::bands() const {
  std::vector<QRect> out;
  out.reserve(static_cast<std::size_t>(_count));
  for (const QRect& b : _bands) {
    if (!b.isNull()) out.push_back(b);
  }
  return out;
}

std::vector<QRect> PixelBands::rects() const {
  std::vector<QRect> out;
  QRect current;
  for (const QRect& b : _bands) {
    if (b.isNull()) continue;
    if (current.isNull()) {
      current = b;
      continue;
    }
    const QRect merged = current | b;
    // Bands are merged while the merged area exceeds their two areas by at most kDrawCallPixels.
    // Two 100×16 bands stacked at x = 0 give 3200 ≤ 1600 + 1600 + 2048, so they merge. Moving the
    // second band to x = 500 gives 600 × 32 = 19200, so they stay apart.
    if (area(merged) <= area(current) + area(b) + kDrawCallPixels) {
      current = merged;
    } else {
      out.push_back(current);
      current = b;
    }
  }
  if (!current.isNull()) out.push_back(current);
  return out;
}

std::vector<QRect> occupiedRects(const QImage& image) {
  // Other formats count as occupied in full.
  if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32) {
    return {image.rect()};
  }
  PixelBands bands;
  bands.reset(image.height());
  const int w = image.width();
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    int first = 0;
    while (first < w && line[first] == 0) ++first;
    if (first == w) continue;
    int last = w - 1;
    while (line[last] == 0) --last;
    bands.add(y, first, last);
  }
  return bands.rects();
}

}  // namespace corvantis::chart::paint
