#include "app/chart/paint/polyline_rasterizer.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvantis::chart::paint {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using v4f = float __attribute__((vector_size(16)));
using v4i = int __attribute__((vector_size(16)));

// Pixels whose centres lie in [lo, hi], clamped to [minPx, maxPx] in double before the cast. Floor and
// ceil by hand: without SSE 4.1 they are library calls, and this runs for every row of every segment.
bool pixelRange(double lo, double hi, int minPx, int maxPx, int& first, int& last) {
  const double a = std::max(lo - 0.5, minPx - 1.0), b = std::min(hi - 0.5, maxPx + 1.0);
  if (!(a <= b)) return false;  // also NaN
  int f = static_cast<int>(a);
  if (f < a) ++f;  // ceil
  int l = static_cast<int>(b);
  if (l > b) --l;  // floor
  f = std::max(f, minPx);
  l = std::min(l, maxPx);
  if (f > l) return false;
  first = f;
  last = l;
  return true;
}

// px with q <= k * (px - x0) + m <= Q, intersected into [lo, hi].
void constrain(double k, double m, double q, double Q, double x0, double& lo, double& hi) {
  if (std::abs(k) < 1e-12) {
    if (m < q || m > Q) lo = kInf, hi = -kInf;
    return;
  }
  double a = (q - m) / k + x0, b = (Q - m) / k + x0;
  if (a > b) std::swap(a, b);
  lo = std::max(lo, a);
  hi = std::min(hi, b);
}

// Every channel of a premultiplied pixel times a / 255, rounded; two channels per multiplication.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ff) * a;
  t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
  return x | t;
}

}  // namespace

void PolylineRasterizer::reset(QSize deviceSize) {
  const int w = std::max(0, deviceSize.width()), h = std::max(0, deviceSize.height());
  if (w != _width || h != _height || _layer.isNull()) {
    _width = w;
    _height = h;
    _layer = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // Allocation failure gives a null image; nothing is drawn then.
    if (_layer.isNull()) _width = _height = 0;
    _layer.fill(Qt::transparent);
    _mask.assign(static_cast<std::size_t>(_width) * static_cast<std::size_t>(_height), 0);
    _rowChunks.assign(static_cast<std::size_t>(_height), 0);
    _chunkShift = 4;
    while ((64 << _chunkShift) < _width) ++_chunkShift;
  } else {
    for (const QRect& band : _bands.bands()) {
      for (int y = band.top(); y <= band.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(_layer.scanLine(y));
        std::fill(line + band.left(), line + band.right() + 1, 0u);
      }
    }
  }
  _bands.reset(_height);
  _rowsMin = INT_MAX;
  _rowsMax = INT_MIN;
}

void PolylineRasterizer::strokePolyline(std::span<const QPointF> points, QRgb color, double width, bool antiAlias,
                                        const DeviceClip& clip) {
  if (points.size() < 2 || !std::isfinite(width) || width <= 0 || _width == 0 || _height == 0) return;
  DeviceRect bounds = clipBounds(clip);
  bounds = {std::max(bounds.x0, 0), std::max(bounds.y0, 0), std::min(bounds.x1, _width), std::min(bounds.y1, _height)};
  if (bounds.empty()) return;
  const double radius = width / 2;
  const double reach = antiAlias ? radius + 0.5 : radius;
  if (antiAlias) _prepareCoverage(radius, reach);
  // Consecutive segments share the disc at their common point: the one that ends there draws it.
  bool startCap = true;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const QPointF a = points[i - 1], b = points[i];
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) {
      startCap = true;
      continue;
    }
    _segment(a, b, reach, radius, antiAlias, startCap, bounds, clip);
    startCap = false;
  }
  _composite(color);
}

void PolylineRasterizer::_segment(QPointF a, QPointF b, double reach, double radius, bool antiAlias, bool startCap,
                                  const DeviceRect& bounds, const DeviceClip& clip) {
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  const double len2 = dx * dx + dy * dy;
  const double len = std::sqrt(len2);
  const double invLen2 = len2 > 0 ? 1.0 / len2 : 0.0;
  const double ux = len > 1e-12 ? dx / len : 0, uy = len > 1e-12 ? dy / len : 0;
  // Without the start disc the rows reach past A only as far as the slab's corners do.
  const double aReach = startCap ? reach : reach * std::abs(ux);
  int row0, row1;
  if (!pixelRange(std::min(a.y() - aReach, b.y() - reach), std::max(a.y() + aReach, b.y() + reach), bounds.y0,
                  bounds.y1 - 1, row0, row1)) {
    return;
  }
  const double radius2 = radius * radius;
  // Short, steep segments (the usual case after decimation) are a few pixels wide: their bounding box
  // is cheaper than the exact row interval.
  const bool narrow = std::abs(dx) + 2 * reach <= 8;

  int narrowX0 = 0, narrowX1 = -1;
  if (narrow && !pixelRange(std::min(a.x(), b.x()) - reach, std::max(a.x(), b.x()) + reach, bounds.x0, bounds.x1 - 1,
                            narrowX0, narrowX1)) {
    return;
  }

  const bool singleRect = clip.size() == 1;
  auto chunkBits = [this](int xa, int xb) {
    const int k0 = xa >> _chunkShift, k1 = xb >> _chunkShift;
    const std::uint64_t upTo = k1 >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (k1 + 1)) - 1;
    return upTo & ~((std::uint64_t{1} << k0) - 1);
  };
  const std::uint64_t narrowChunks = narrow ? chunkBits(narrowX0, narrowX1) : 0;
  const double coverageScale = _coverageScale;
  const std::uint8_t* coverage = _coverage.data();
  // Four pixels of a row at a time in single precision (coordinates relative to A stay small), with the
  // table look-up and the mask update per lane.
  const v4f fdx = v4f{} + float(dx), fdy = v4f{} + float(dy), finv = v4f{} + float(invLen2);
  const v4f zero{}, one = v4f{} + 1.0f, lanes{0.5f, 1.5f, 2.5f, 3.5f};
  const v4f limit = v4f{} + float(antiAlias ? double(kCoverageBins) : radius2 * 2 + 1);
  const v4f scale = v4f{} + float(antiAlias ? coverageScale : 1.0);
  const float fradius2 = float(radius2);
  auto coverRow = [&](std::uint8_t* maskRow, int xa, int xb, double wy) {
    const v4f fwy = v4f{} + float(wy);
    for (int x = xa; x <= xb; x += 4) {
      const v4f wx = (v4f{} + float(x - a.x())) + lanes;
      const v4f projection = (wx * fdx + fwy * fdy) * finv;
      v4f t = projection < zero ? zero : projection;
      t = t > one ? one : t;
      const v4f ex = wx - t * fdx, ey = fwy - t * fdy;
      const v4f d2 = ex * ex + ey * ey;
      v4f scaled = d2 * scale;
      scaled = scaled < limit ? scaled : limit;
      const v4i index = __builtin_convertvector(scaled, v4i);
      const int n = std::min(4, xb - x + 1);
      for (int k = 0; k < n; ++k) {
        // Beyond the reach the table's last entry is 0.
        std::uint8_t cov = antiAlias ? coverage[index[k]] : (d2[k] <= fradius2 ? 255 : 0);
        // Before A belongs to the previous segment's end disc, which gives the same distance.
        if (!startCap && projection[k] < 0) cov = 0;
        maskRow[x + k] = std::max(maskRow[x + k], cov);
      }
    }
  };
  // Rows without coverage cost the composite nothing: it skips rows whose chunk bits stay clear.
  _rowsMin = std::min(_rowsMin, row0);
  _rowsMax = std::max(_rowsMax, row1);

  for (int y = row0; y <= row1; ++y) {
    const double py = y + 0.5;
    const double wy = py - a.y();
    int x0 = narrowX0, x1 = narrowX1;
    if (!narrow) {
      double lo, hi;
      // The capsule is convex: its row is the hull of the two end circles' chords and the slab's part.
      lo = kInf, hi = -kInf;
      for (const QPointF& c : {a, b}) {
        const double e = py - c.y();
        if (std::abs(e) <= reach) {
          const double h = std::sqrt(reach * reach - e * e);
          lo = std::min(lo, c.x() - h);
          hi = std::max(hi, c.x() + h);
        }
      }
      if (len > 1e-12) {
        double slo = -kInf, shi = kInf;
        constrain(ux, wy * uy, 0, len, a.x(), slo, shi);
        constrain(uy, -wy * ux, -reach, reach, a.x(), slo, shi);
        if (slo <= shi) {
          lo = std::min(lo, slo);
          hi = std::max(hi, shi);
        }
      }
      if (!pixelRange(lo, hi, bounds.x0, bounds.x1 - 1, x0, x1)) continue;
    }
    std::uint8_t* maskRow = _mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(_width);
    auto& chunks = _rowChunks[static_cast<std::size_t>(y)];
    if (singleRect) {
      // x0 … x1 and the rows are within the one rectangle already.
      coverRow(maskRow, x0, x1, wy);
      chunks |= narrow ? narrowChunks : chunkBits(x0, x1);
      continue;
    }
    for (const auto& c : clip) {
      if (y < c.y0 || y >= c.y1) continue;
      const int xa = std::max(x0, c.x0), xb = std::min(x1, c.x1 - 1);
      if (xa > xb) continue;
      coverRow(maskRow, xa, xb, wy);
      chunks |= chunkBits(xa, xb);
    }
  }
}

void PolylineRasterizer::_prepareCoverage(double radius, double reach) {
  if (radius == _coverageRadius) return;
  _coverageRadius = radius;
  // Coverage by squared distance, so the per-pixel work needs no square root. Bins are narrow enough
  // that the coverage is off by at most a level or two of 255.
  const double reach2 = reach * reach;
  _coverageScale = kCoverageBins / reach2;
  _coverage[kCoverageBins] = 0;
  for (std::size_t i = 0; i < kCoverageBins; ++i) {
    const double d = std::sqrt((i + 0.5) / _coverageScale);
    // Box-filtered band: the overlap of [d - r, d + r] with the pixel's [-0.5, 0.5].
    const double overlap = std::clamp(std::min(d + radius, 0.5) - std::max(d - radius, -0.5), 0.0, 1.0);
    _coverage[i] = static_cast<std::uint8_t>(overlap * 255 + 0.5);
  }
}

void PolylineRasterizer::_composite(QRgb color) {
  const std::uint32_t premultiplied = qPremultiply(color);
  // Nothing drawn since the reset: the layer is transparent, and the pixels need no reading, which on a
  // large layer is mostly a cache miss each.
  const bool fresh = _bands.empty();
  for (int y = _rowsMin; y <= _rowsMax; ++y) {
    const auto yi = static_cast<std::size_t>(y);
    std::uint64_t chunks = _rowChunks[yi];
    if (!chunks) continue;
    _rowChunks[yi] = 0;
    std::uint8_t* maskRow = _mask.data() + yi * static_cast<std::size_t>(_width);
    auto* line = reinterpret_cast<QRgb*>(_layer.scanLine(y));
    int rowFirst = INT_MAX, rowLast = INT_MIN;
    while (chunks) {
      const int k = std::countr_zero(chunks);
      chunks &= chunks - 1;
      const int x0 = k << _chunkShift, x1 = std::min(_width, (k + 1) << _chunkShift);
      for (int x = x0; x < x1; ++x) {
        if (x + 8 <= x1) {
          std::uint64_t word;
          std::memcpy(&word, maskRow + x, 8);
          if (!word) {
            x += 7;
            continue;
          }
        }
        const std::uint32_t m = maskRow[x];
        if (!m) continue;
        maskRow[x] = 0;
        rowFirst = std::min(rowFirst, x);
        rowLast = x;
        const std::uint32_t src = byteMul(premultiplied, m);
        line[x] = fresh ? src : src + byteMul(line[x], 255 - qAlpha(src));
      }
    }
    if (rowFirst <= rowLast) _bands.add(y, rowFirst, rowLast);
  }
  _rowsMin = INT_MAX;
  _rowsMax = INT_MIN;
}

}  // namespace corvantis::chart::paint
