/*
 * Tests PolylineRasterizer, the stroke path QPainterCanvas uses in rasterizer mode, against
 * QPainter's own stroking. It also tests the device-pixel clip lists the rasterizer takes and the
 * dirty rects it reports. Each comparison draws the same strokes through a QPainterCanvas in both
 * StrokeMode values on an image filled with kBackground and counts pixels that differ by more than
 * 64 in any channel. Further tests check single compositing of self-overlapping strokes, half-open
 * clip rectangles, rejection of degenerate input, dirty rects that hold every drawn pixel, and the
 * PixelBands merge rule.
 */
#include "app/chart/paint/polyline_rasterizer.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "app/chart/paint/qpainter_canvas.hpp"

namespace corvantis::chart::paint {
namespace {

constexpr QRgb kBackground = 0xFF3C3F52;
const QSizeF kSize(300, 150);

// The image is sized in device pixels, rounded up, and carries the ratio, so drawing code stays in
// the 300 x 150 logical space.
QImage render(double ratio, StrokeMode mode, const std::function<void(ChartCanvas&)>& draw) {
  QImage image(int(std::ceil(kSize.width() * ratio)), int(std::ceil(kSize.height() * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(kBackground);
  QPainter painter(&image);
  QPainterCanvas canvas(painter, kSize, ratio, mode);
  draw(canvas);
  return image;
}

// The largest absolute difference over the four channels.
int channelDiff(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                   std::abs(qAlpha(a) - qAlpha(b))});
}

struct Diff {
  int drawn = 0;     // pixels the reference changed
  int off = 0;       // pixels more than 64 apart in some channel
  int total = 0;
};

Diff compare(const QImage& ours, const QImage& reference) {
  Diff d;
  for (int y = 0; y < reference.height(); ++y) {
    for (int x = 0; x < reference.width(); ++x) {
      const QRgb r = reference.pixel(x, y), o = ours.pixel(x, y);
      // Pixels the reference left at the background count as not drawn, so drawn shows that the
      // case painted something.
      d.drawn += r != kBackground;
      d.off += channelDiff(r, o) > 64;
      ++d.total;
    }
  }
  return d;
}

std::vector<QPointF> noisyWave() {
  // A fixed seed keeps the noise, and so the tolerances, the same on every run.
  std::mt19937 rnd(7);
  std::uniform_real_distribution<double> noise(-4, 4);
  std::vector<QPointF> pts;
  // x runs from 5 to about 290.7 in steps of 0.26, about four points per logical pixel.
  for (int i = 0; i < 1100; ++i) {
    const double x = 5 + i * 0.26;
    pts.emplace_back(x, 75 + 50 * std::sin(x * 0.05) + noise(rnd));
  }
  return pts;
}

const std::vector<std::pair<const char*, std::vector<QPointF>>>& polylines() {
  static const std::vector<std::pair<const char*, std::vector<QPointF>>> all = {
      {"noisy wave, 4 points per pixel", noisyWave()},
      {"zigzag with sharp joins", {{10, 140}, {40, 10}, {70, 140}, {100, 12}, {130, 139}, {160, 20}, {290, 21}}},
      {"long shallow line", {{3.3, 20.2}, {296.7, 31.9}}},
      {"steep and vertical", {{50.5, 5}, {50.5, 145}, {52.2, 5}, {250.75, 140.25}}},
      {"fractional staircase", {{20.1, 100.1}, {60.4, 100.1}, {60.4, 60.6}, {120.7, 60.6}, {120.7, 30.3}}},
  };
  return all;
}

TEST(PolylineRasterizer, MatchesQPainterWithinTolerance) {
  const QColor colors[] = {QColor(0xFFFFFFFF), QColor(0xFFF14B4B), QColor(0xFF29F246)};
  // Every case runs at 3 ratios, with and without antialiasing, at 2 widths, on 5 polylines: 60
  // comparisons.
  for (double ratio : {1.0, 1.5, 2.0}) {
    for (bool aa : {true, false}) {
      for (double width : {1.5, 4.0}) {
        for (const auto& [name, points] : polylines()) {
          const auto draw = [&](ChartCanvas& c) {
            c.clipRect(QRectF(2, 2, 296, 146));
            int k = 0;
            for (const auto& color : colors) {
              std::vector<QPointF> shifted = points;
              // Each colour is shifted 3.7 units further down, so the three strokes overlap and
              // their blending is compared too.
              for (auto& p : shifted) p.ry() += 3.7 * k;
              c.strokePolyline(shifted, {color, width, aa});
              ++k;
            }
          };
          const Diff d = compare(render(ratio, StrokeMode::rasterizer, draw), render(ratio, StrokeMode::qpainter, draw));
          SCOPED_TRACE(testing::Message() << name << " ratio " << ratio << " aa " << aa << " width " << width);
          EXPECT_GT(d.drawn, 100);
          // Where a dense line folds back within one device pixel, the largest single coverage is less than
          // the union's: at ratio 1 that costs about 0.7 % of this (crowded) image.
          const bool folds = ratio == 1.0 && aa && points.size() > 100;
          // The tolerance is 0.5 % of the pixels, or 1 % for the dense noisy wave with
          // antialiasing at ratio 1.
          EXPECT_LE(d.off, d.total / (folds ? 100 : 200))
              << d.off << " of " << d.total << " pixels (" << d.drawn << " drawn)";
        }
      }
    }
  }
}

TEST(PolylineRasterizer, DifferenceClipIsCrispAtFractionalRatio) {
  const double ratio = 1.5;
  const QRectF plot(10.3, 10.7, 270.4, 120.9);
  const QRectF covered(100.2, 30.5, 60.7, 40.9);
  // Horizontal lines every 2 units, 3 wide, cover all of the plot, so every pixel inside the clip
  // turns fully white.
  const auto draw = [&](ChartCanvas& c) {
    c.clipRect(plot);
    c.clipOutRect(covered);
    for (double y = 0; y < 150; y += 2) c.strokePolyline(std::vector<QPointF>{{0, y}, {300, y}}, {Qt::white, 3, true});
  };
  const QImage ours = render(ratio, StrokeMode::rasterizer, draw);
  const QImage reference = render(ratio, StrokeMode::qpainter, draw);
  // A pixel is in when its centre is: inside the plot and outside the covered rectangle.
  auto inside = [&](const QRectF& r, int x, int y) {
    // The pixel's centre in logical units. The test's own pixel-centre rule must give both
    // renderers exactly the same answer, with no partial edge pixels.
    const double cx = (x + 0.5) / ratio, cy = (y + 0.5) / ratio;
    return cx >= r.left() && cx < r.right() && cy >= r.top() && cy < r.bottom();
  };
  int oursWrong = 0, referenceWrong = 0;
  for (int y = 0; y < ours.height(); ++y) {
    for (int x = 0; x < ours.width(); ++x) {
      const bool in = inside(plot, x, y) && !inside(covered, x, y);
      const QRgb expected = in ? 0xFFFFFFFF : kBackground;
      oursWrong += ours.pixel(x, y) != expected;
      referenceWrong += reference.pixel(x, y) != expected;
    }
  }
  EXPECT_EQ(oursWrong, 0);
  EXPECT_EQ(referenceWrong, 0);
}

TEST(PolylineRasterizer, SeriesBlendOnceAndClipsReachTheMask) {
  // A self-overlapping polyline composites once: its overlap is no brighter than a single pass.
  PolylineRasterizer r;
  r.reset(QSize(40, 20));
  const DeviceClip all{{0, 0, 40, 20}};
  // The path goes out along y 10 and back at y 10.2, so the two passes overlap almost completely.
  const std::vector<QPointF> back{{5, 10}, {35, 10}, {5, 10.2}};
  r.strokePolyline(back, qRgba(255, 0, 0, 128), 3, true, all);
  // The overlap keeps the colour's alpha of 128. Blending twice would give a higher alpha.
  EXPECT_EQ(qAlpha(r.layer().pixel(20, 10)), 128);
  // A width 3 stroke at y 10 spans 8.5..11.5, so the first touched row is 8.
  EXPECT_EQ(r.dirtyRect().top(), 8);
  // Rectangles in the clip list are half-open; nothing outside them is touched.
  r.reset(QSize(40, 20));
  EXPECT_FALSE(r.hasContent());
  // Clip rects are {left, top, right, bottom} with the right edge excluded: columns 10..19 and
  // column 30 only.
  r.strokePolyline(std::vector<QPointF>{{0, 10}, {40, 10}}, 0xFFFFFFFF, 4, false, {{10, 0, 20, 20}, {30, 0, 31, 20}});
  // Width 4 without antialiasing covers rows 8..11. The dirty rect is the bounds of what was
  // drawn, including the untouched gap between the two clip rects.
  EXPECT_EQ(r.dirtyRect(), QRect(QPoint(10, 8), QPoint(30, 11)));
  EXPECT_EQ(r.layer().pixel(9, 10), 0u);
  EXPECT_EQ(r.layer().pixel(20, 10), 0u);
  EXPECT_EQ(r.layer().pixel(30, 10), 0xFFFFFFFFu);
  // Degenerate input draws nothing.
  r.reset(QSize(40, 20));
  // One point, zero width, NaN width, and NaN or huge coordinates each draw nothing.
  r.strokePolyline(std::vector<QPointF>{{0, 10}}, 0xFFFFFFFF, 4, true, all);
  r.strokePolyline(std::vector<QPointF>{{0, 10}, {40, 10}}, 0xFFFFFFFF, 0, true, all);
  r.strokePolyline(std::vector<QPointF>{{0, 10}, {40, 10}}, 0xFFFFFFFF, std::nan(""), true, all);
  r.strokePolyline(std::vector<QPointF>{{0, std::nan("")}, {40, 1e300}}, 0xFFFFFFFF, 2, true, all);
  EXPECT_FALSE(r.hasContent());
}

// Every non-transparent pixel lies in one of the rectangles.
int uncovered(const QImage& image, const std::vector<QRect>& rects) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) continue;
      n += std::none_of(rects.begin(), rects.end(), [&](const QRect& r) { return r.contains(x, y); });
    }
  }
  return n;
}

// Summed in long long, so large layers cannot overflow int.
long long areaOf(const std::vector<QRect>& rects) {
  long long a = 0;
  for (const QRect& r : rects) a += static_cast<long long>(r.width()) * r.height();
  return a;
}

// Thin lines on a large layer: the rectangles hold every pixel drawn in under half the layer, and a
// reused layer clears exactly what was drawn, however the strokes were spread over it.
TEST(PolylineRasterizer, DrawnPartsCoverEveryPixelAndAResetClearsThemAll) {
  PolylineRasterizer r;
  const QSize size(600, 400);
  const DeviceClip all{{0, 0, 600, 400}};
  const std::vector<std::vector<QPointF>> strokes{
      {{10, 10}, {590, 390}},                          // a diagonal across every band
      {{300, 5}, {300, 395}},                          // a vertical
      {{20, 200}, {60, 203}, {100, 199}},              // short, in one band
      {{550, 30}, {580, 31}},                          // far right of a band the diagonal passes far left
  };
  // The second round reuses the layer, so reset must have cleared the first round's pixels.
  for (int round = 0; round < 2; ++round) {
    r.reset(size);
    for (const auto& s : strokes) r.strokePolyline(s, 0xFFFF0000, 3, true, all);
    const auto rects = r.dirtyRects();
    EXPECT_EQ(uncovered(r.layer(), rects), 0) << round;
    // The stroke bounds cover the whole layer, yet the rects must take less than half of it.
    EXPECT_LT(areaOf(rects), 600LL * 400 / 2) << round;  // the strokes' bounds are all of it
    for (const QRect& rect : rects) EXPECT_TRUE(r.dirtyRect().contains(rect)) << round;
  }
  r.reset(size);
  EXPECT_FALSE(r.hasContent());
  EXPECT_EQ(uncovered(r.layer(), {}), 0);
}

// The canvas draws each layer from its clip's corner of the rasteriser: strokes land where they belong,
// also when a later clip lies left of or above the one the layer started with.
TEST(PolylineRasterizer, StrokesUnderAnyClipLandInPlaceOnTheCanvas) {
  for (const double ratio : {1.0, 2.0}) {
    QImage image(static_cast<int>(200 * ratio), static_cast<int>(100 * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      PolylineRasterizer rasterizer;
      QPainterCanvas canvas(painter, QSizeF(200, 100), ratio, StrokeMode::rasterizer, &rasterizer);
      // Each stroke gets its own save, clip and restore, so each one starts a new layer under a
      // new clip.
      const auto stroke = [&](QRectF clip, double y, QRgb color) {
        canvas.save();
        canvas.clipRect(clip);
        canvas.strokePolyline(std::vector<QPointF>{{0, y}, {200, y}}, {QColor::fromRgba(color), 2, false});
        canvas.restore();
      };
      stroke({120, 40, 80, 60}, 50, 0xFFFF0000);
      // This clip lies left of and above the first one, so its layer's origin differs from the
      // earlier layer's origin.
      stroke({0, 0, 100, 100}, 20, 0xFF00FF00);  // left of and above the first
      stroke({150, 60, 50, 40}, 80, 0xFF0000FF);
    }
    const auto at = [&](int x, int y) { return image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio)); };
    // Each colour appears inside its clip, and the pixel just outside it stays black.
    EXPECT_EQ(at(160, 50), 0xFFFF0000u) << ratio;
    EXPECT_EQ(at(110, 50), 0xFF000000u) << ratio;
    EXPECT_EQ(at(50, 20), 0xFF00FF00u) << ratio;
    EXPECT_EQ(at(150, 20), 0xFF000000u) << ratio;
    EXPECT_EQ(at(170, 80), 0xFF0000FFu) << ratio;
    EXPECT_EQ(at(140, 80), 0xFF000000u) << ratio;
  }
}

TEST(PixelBands, MergesNeighbouringBandsOnlyWhenThatCostsLessThanADraw) {
  struct Case {
    const char* name;
    std::vector<QRect> rows;  // each one touched row, as x0..x1 at y
    std::vector<QRect> expected;
  };
  // A row as a one-pixel-high QRect from x0 to x1.
  const auto row = [](int y, int x0, int x1) { return QRect(QPoint(x0, y), QPoint(x1, y)); };
  const std::vector<Case> cases{
      {"one row", {row(3, 10, 20)}, {row(3, 10, 20)}},
      {"a vertical run over three bands", {row(0, 5, 6), row(20, 5, 6), row(47, 5, 6)},
       {QRect(QPoint(5, 0), QPoint(6, 47))}},
      {"far apart in x, each band wide", {row(0, 0, 199), row(15, 0, 199), row(16, 1000, 1199), row(31, 1000, 1199)},
       {QRect(QPoint(0, 0), QPoint(199, 15)), QRect(QPoint(1000, 16), QPoint(1199, 31))}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    PixelBands bands;
    // The argument is the layer height in rows. Rows outside 0..height-1 are ignored.
    bands.reset(64);
    for (const QRect& r : c.rows) bands.add(r.top(), r.left(), r.right());
    EXPECT_EQ(bands.rects(), c.expected) << c.name;
    EXPECT_EQ(bands.empty(), c.rows.empty()) << c.name;
  }
  PixelBands bands;
  bands.reset(32);
  bands.add(40, 0, 5);  // below the layer
  bands.add(-1, 0, 5);
  // x1 < x0 describes no pixels.
  bands.add(3, 9, 2);   // an empty run
  EXPECT_TRUE(bands.empty());
}

TEST(PixelBands, OccupiedRectsOfAnImageHoldAllItsPixels) {
  QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  EXPECT_TRUE(occupiedRects(image).empty());
  // A 300-pixel diagonal of half-alpha red. The two corner pixels below must be covered too; one
  // of them has alpha of only 1.
  for (int i = 0; i < 300; ++i) image.setPixel(i, 199 * i / 299, 0x80800000);
  image.setPixel(299, 0, 0x01010101);
  image.setPixel(0, 199, 0xFF000000);
  const auto rects = occupiedRects(image);
  EXPECT_EQ(uncovered(image, rects), 0);
  // The rects must hold every pixel while covering under a third of the image.
  EXPECT_LT(areaOf(rects), 300LL * 200 / 3);
  // Another format is taken whole.
  EXPECT_EQ(occupiedRects(QImage(8, 8, QImage::Format_RGB32)), std::vector<QRect>{QRect(0, 0, 8, 8)});
}

TEST(DeviceClip, IntersectAndSubtract) {
  const QTransform t = QTransform::fromScale(1.5, 1.5);
  // 10.3 × 1.5 = 15.45, 10.7 × 1.5 = 16.05, 30.3 × 1.5 = 45.45 and 30.7 × 1.5 = 46.05; each rounds
  // to the nearest whole pixel.
  EXPECT_EQ(deviceRectFor(QRectF(10.3, 10.7, 20, 20), t), (DeviceRect{15, 16, 45, 46}));
  const DeviceClip clip{{0, 0, 10, 10}};
  EXPECT_EQ(intersectClip(clip, {5, 5, 20, 20}), (DeviceClip{{5, 5, 10, 10}}));
  // Edges are half-open, so rects that only touch at x 10 do not intersect.
  EXPECT_TRUE(intersectClip(clip, {10, 0, 20, 10}).empty());
  EXPECT_EQ(subtractClip(clip, {2, 3, 4, 6}),
            (DeviceClip{{0, 0, 10, 3}, {0, 6, 10, 10}, {0, 3, 2, 6}, {4, 3, 10, 6}}));
  // A rect that covers the whole clip leaves nothing; subtracting an empty rect leaves the clip
  // unchanged.
  EXPECT_EQ(subtractClip(clip, {-5, -5, 20, 20}), DeviceClip{});
  EXPECT_EQ(subtractClip(clip, {}), clip);
  EXPECT_EQ(clipBounds(subtractClip(clip, {2, 3, 4, 6})), (DeviceRect{0, 0, 10, 10}));
}

}  // namespace
}  // namespace corvantis::chart::paint
