/*
 * Maps logical rectangles onto device pixels by their centres and combines clips kept as lists of
 * half-open rectangles. Intersection keeps each piece's overlap with the rectangle. Subtraction
 * splits each overlapped piece into up to four remaining ones. clipBounds gives the rectangle
 * enclosing them all.
 */
#include "app/chart/paint/device_clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvantis::chart::paint {
namespace {

// Pixel i is inside [a, b) when its centre i + 0.5 is; clamped in double before the cast.
int firstPixelFrom(double a) {
  // ceil(a − 0.5) is the first pixel whose centre is at or after a: a = 2.5 gives 2, and a = 2.6
  // gives 3.
  const double v = std::ceil(a - 0.5);
  // A NaN or a value far below zero becomes −1e9.
  if (!(v > -1e9)) return -1'000'000'000;
  return static_cast<int>(std::min(v, 1e9));
}

}  // namespace

DeviceRect deviceRectFor(const QRectF& logical, const QTransform& t) {
  const QRectF d = t.mapRect(logical.normalized());
  // The same rule applied to right and bottom makes them exclusive ends.
  return {firstPixelFrom(d.left()), firstPixelFrom(d.top()), firstPixelFrom(d.right()), firstPixelFrom(d.bottom())};
}

DeviceClip intersectClip(const DeviceClip& clip, const DeviceRect& r) {
  DeviceClip out;
  for (const auto& c : clip) {
    const DeviceRect i{std::max(c.x0, r.x0), std::max(c.y0, r.y0), std::min(c.x1, r.x1), std::min(c.y1, r.y1)};
    if (!i.empty()) out.push_back(i);
  }
  return out;
}

DeviceClip subtractClip(const DeviceClip& clip, const DeviceRect& r) {
  // An empty rectangle removes nothing.
  if (r.empty()) return clip;
  DeviceClip out;
  for (const auto& c : clip) {
    const DeviceRect i{std::max(c.x0, r.x0), std::max(c.y0, r.y0), std::min(c.x1, r.x1), std::min(c.y1, r.y1)};
    if (i.empty()) {
      out.push_back(c);
      continue;
    }
    // Up to four pieces: above, below, left and right of the overlap.
    const DeviceRect pieces[] = {{c.x0, c.y0, c.x1, i.y0}, {c.x0, i.y1, c.x1, c.y1}, {c.x0, i.y0, i.x0, i.y1},
                                 {i.x1, i.y0, c.x1, i.y1}};
    // The top and bottom pieces span the full width and the side pieces only the overlap's rows,
    // so the pieces never overlap each other.
    for (const auto& p : pieces) {
      if (!p.empty()) out.push_back(p);
    }
  }
  return out;
}

DeviceRect clipBounds(const DeviceClip& clip) {
  // An empty clip gives an empty rectangle at the origin.
  if (clip.empty()) return {};
  DeviceRect b = clip.front();
  for (const auto& c : clip) {
    b = {std::min(b.x0, c.x0), std::min(b.y0, c.y0), std::max(b.x1, c.x1), std::max(b.y1, c.y1)};
  }
  return b;
}

}  // namespace corvantis::chart::paint
