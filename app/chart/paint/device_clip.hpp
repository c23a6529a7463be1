#pragma once
// Clips in device pixels as lists of disjoint half-open rectangles: intersection keeps the overlaps,
// difference subtracts rectangle by rectangle, so fractional logical rectangles stay crisp at any ratio.

#include <QRect>
#include <QRectF>
#include <QTransform>
#include <vector>

namespace corvantis::chart::paint {

struct DeviceRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) × [y0, y1)
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool operator==(const DeviceRect&) const = default;
};

using DeviceClip = std::vector<DeviceRect>;

// The device pixels whose centres lie inside the rectangle mapped by a scale-and-translate transform.
DeviceRect deviceRectFor(const QRectF& logical, const QTransform& deviceTransform);
DeviceClip intersectClip(const DeviceClip& clip, const DeviceRect& r);
DeviceClip subtractClip(const DeviceClip& clip, const DeviceRect& r);
DeviceRect clipBounds(const DeviceClip& clip);

}  // namespace corvantis::chart::paint
