/*
 * Tests the static chart layer. The painter draws background, grid, zero lines, axis labels and
 * border onto a recording canvas for a window length and y-axis key, and the layer caches that
 * drawing in a pixmap until the painter, size or pixel ratio changes. Ops are read back in draw
 * order: vertical grid lines come before horizontal ones, and the first eleven texts are the x
 * labels. The last test covers the series stroke paint cache, which reuses a paint per colour,
 * anti-alias flag and width, and empties itself when a new paint is asked for once it holds 256.
 */
#include "app/chart/paint/chart_static_layer.hpp"

#include <gtest/gtest.h>

#include <QPainter>

#include "app/chart/paint/chart_paints.hpp"
#include "app/chart/paint/recording_canvas.hpp"

namespace corvantis::chart::paint {
namespace {

// Only two-point strokes are grid or zero lines, so the five-point border is left out.
struct Line {
  QPointF a, b;
  QColor color;
};

std::vector<Line> lines(const RecordingCanvas& c) {
  std::vector<Line> out;
  for (const auto& s : c.all<op::Stroke>()) {
    if (s.points.size() == 2) out.push_back({s.points[0], s.points[1], s.paint.color});
  }
  return out;
}

std::vector<QString> texts(const RecordingCanvas& c) {
  std::vector<QString> out;
  for (const auto& t : c.all<op::Text>()) out.push_back(t.text);
  return out;
}

TEST(ChartStaticPainter, BackgroundGridAndBorder) {
  RecordingCanvas c;
  ChartStaticPainter(10, "position").paint(c, QSizeF(800, 400));
  const auto& p = chartStaticPaints();
  // The single fill is the background over the whole component.
  ASSERT_EQ(c.all<op::FillRect>().size(), 1u);
  EXPECT_EQ(c.all<op::FillRect>()[0], (op::FillRect{QRectF(0, 0, 800, 400), p.background}));
  const auto ls = lines(c);
  // Eleven vertical lines for ten x divisions, plus eleven horizontal ones for position's ten y
  // divisions.
  ASSERT_EQ(ls.size(), 11u + 11u);
  for (int i = 0; i <= 10; ++i) {  // vertical: x = 22 + i × 73 for a plot 730 wide
    EXPECT_EQ(ls[i].a, QPointF(22 + i * 73, 14));
    EXPECT_EQ(ls[i].b, QPointF(22 + i * 73, 376));
    EXPECT_EQ(ls[i].color, (i % 5 == 0 ? p.majorGrid : p.minorGrid).color) << i;
  }
  // The border is drawn last, as a closed five-point rectangle around the plot.
  const auto border = c.all<op::Stroke>().back();
  EXPECT_EQ(border.paint, p.border);
  EXPECT_EQ(border.points, (std::vector<QPointF>{{22, 14}, {752, 14}, {752, 376}, {22, 376}, {22, 14}}));
  EXPECT_EQ(c.depth(), 0);
}

// The plot is 400 − 14 − 24 = 362 high, so horizontal line i sits at y = 376 − 362 × i / n. Both
// end lines are major unless their value is 0, which takes the zero-line colour. Voltage starts at
// 0 and gets Z at the bottom, while position's range -1 … 4096 has no zero tick.
TEST(ChartStaticPainter, AxisTableWithZeroLines) {
  const auto& p = chartStaticPaints();
  const QColor Z = p.zeroLine.color, M = p.majorGrid.color, m = p.minorGrid.color;
  struct Case {
    const char* key;
    std::vector<QColor> colors;  // horizontal lines, bottom (i = 0) to top
    std::vector<QString> labels;
  };
  const Case cases[] = {
      {"voltage", {Z, m, m, m, m, m, m, m, m, M},
       {"0.0V", "2.0V", "4.0V", "6.0V", "8.0V", "10.0V", "12.0V", "14.0V", "16.0V", "18.0V"}},
      {"load", {M, m, m, m, Z, m, m, m, M}, {"-1200", "-900", "-600", "-300", "0", "300", "600", "900", "1200"}},
      {"speed", {M, m, m, m, Z, m, m, m, M}, {"-4000", "-3000", "-2000", "-1000", "0", "1000", "2000", "3000", "4000"}},
      {"current", {M, m, m, m, Z, m, m, m, M},
       {"-4.00A", "-3.00A", "-2.00A", "-1.00A", "0.00A", "1.00A", "2.00A", "3.00A", "4.00A"}},
      {"temperature", {Z, m, m, m, m, m, m, m, M},
       {"0°C", "16°C", "32°C", "48°C", "64°C", "80°C", "96°C", "112°C", "128°C"}},
      {"position", {M, m, m, m, m, m, m, m, m, m, M},
       {"-1", "409", "818", "1228", "1638", "2048", "2457", "2867", "3277", "3686", "4096"}},
  };
  for (const auto& c : cases) {
    RecordingCanvas canvas;
    ChartStaticPainter(10, c.key).paint(canvas, QSizeF(800, 400));
    const auto ls = lines(canvas);
    const int n = int(c.colors.size()) - 1;
    ASSERT_EQ(ls.size(), 11u + c.colors.size()) << c.key;
    for (int i = 0; i <= n; ++i) {
      // The eleven vertical lines come first, so the horizontal ones start at index 11.
      const auto& l = ls[11 + i];
      EXPECT_DOUBLE_EQ(l.a.y(), 376 - 362.0 * i / n);
      EXPECT_EQ(l.a.x(), 22);
      EXPECT_EQ(l.b.x(), 752);
      EXPECT_EQ(l.color, c.colors[i]) << c.key << " line " << i;
    }
    const auto t = texts(canvas);
    // The texts after the eleven x labels are the y labels, bottom to top.
    EXPECT_EQ(std::vector<QString>(t.begin() + 11, t.end()),
              std::vector<QString>(c.labels.begin(), c.labels.end()))
        << c.key;
  }
}

TEST(ChartStaticPainter, XLabelsCountTheWindow) {
  RecordingCanvas c;
  ChartStaticPainter(5, "position").paint(c, QSizeF(800, 400));
  const auto all = c.all<op::Text>();
  const auto t = texts(c);
  const std::vector<QString> x(t.begin(), t.begin() + 11);
  // Labels count from 0 to the window length in tenths, so a 5 s window steps by 0.5 s.
  EXPECT_EQ(x, (std::vector<QString>{"0.0s", "0.5s", "1.0s", "1.5s", "2.0s", "2.5s", "3.0s", "3.5s", "4.0s", "4.5s",
                                     "5.0s"}));
  const auto& style = chartStaticPaints().xLabel;
  for (int i = 0; i <= 10; ++i) {
    const double width = measureChartText(all[i].text, style, INFINITY).width();
    // The first label is left-aligned at its line, the last right-aligned and the rest centred, so
    // none spills past the plot's ends. y is 376 + 6 = 382.
    const double shift = i == 0 ? 0 : i == 10 ? width : width / 2;
    EXPECT_DOUBLE_EQ(all[i].topLeft.x(), 22 + i * 73 - shift) << i;
    EXPECT_EQ(all[i].topLeft.y(), 382);
    EXPECT_EQ(all[i].style, style);
    EXPECT_EQ(all[i].style.pixelSize, 10);
  }
  // y labels: right margin, centred on their lines, at most 40 wide, weight 500.
  const auto& y = all[11];
  // 758 is 800 − 42, the left edge given by chartYLabelLeft for this width.
  EXPECT_EQ(y.topLeft.x(), 758);
  EXPECT_EQ(y.maxWidth, 40);
  EXPECT_EQ(y.style.weight, 500);
  // all[11] is the bottom label, and its vertical centre falls on the bottom line at 376.
  EXPECT_DOUBLE_EQ(y.topLeft.y() + measureChartText(y.text, y.style, 40).height() / 2, 376);
}

TEST(ChartStaticPainter, YLabelLeftEdgeOnNarrowComponents) {
  struct Case {
    double width, expected;
  };
  // With r = W − 48 the labels start at W − 42; narrower than 34 px the range 0 … W − 34 is empty and the
  // labels sit at 0 instead of an undefined clamp.
  const Case cases[] = {{800, 758}, {100, 58}, {40, 0}, {33, 0}, {0, 0}, {-10, 0}};
  // For example, a width of 100 gives r = 52 and a left edge of 100 − 42 = 58.
  for (const auto& c : cases) EXPECT_EQ(chartYLabelLeft(c.width - 48, c.width), c.expected) << c.width;
  RecordingCanvas canvas;
  // A 20 × 30 component leaves a negative plot size, and every label must still get a finite x.
  ChartStaticPainter(10, "position").paint(canvas, QSizeF(20, 30));
  for (const auto& t : canvas.all<op::Text>()) EXPECT_TRUE(std::isfinite(t.topLeft.x()));
}

// Only the window length and the axis key decide a repaint.
TEST(ChartStaticPainter, RepaintsOnWindowOrKeyOnly) {
  const ChartStaticPainter a(10, "position");
  EXPECT_FALSE(ChartStaticPainter(10, "position").shouldRepaint(a));
  EXPECT_TRUE(ChartStaticPainter(5, "position").shouldRepaint(a));
  EXPECT_TRUE(ChartStaticPainter(10, "load").shouldRepaint(a));
}

// Each step changes one input (window, key, width, then ratio), so the render count rises by one.
// The last step repeats the previous one and reuses the pixmap.
TEST(ChartStaticLayer, CachedUntilWindowKeySizeOrRatioChange) {
  ChartStaticLayer layer;
  const auto& pm = layer.pixmap({10, "position"}, QSize(200, 100), 1.0);
  EXPECT_EQ(pm.size(), QSize(200, 100));
  layer.pixmap({10, "position"}, QSize(200, 100), 1.0);
  EXPECT_EQ(layer.renders(), 1);
  struct Step {
    ChartStaticPainter painter;
    QSize size;
    double ratio;
    int renders;
  };
  const Step steps[] = {
      {{5, "position"}, {200, 100}, 1.0, 2}, {{5, "load"}, {200, 100}, 1.0, 3}, {{5, "load"}, {201, 100}, 1.0, 4},
      {{5, "load"}, {201, 100}, 1.5, 5},     {{5, "load"}, {201, 100}, 1.5, 5},
  };
  for (const auto& s : steps) {
    const QPixmap& p = layer.pixmap(s.painter, s.size, s.ratio);
    EXPECT_EQ(layer.renders(), s.renders);
    EXPECT_EQ(p.devicePixelRatio(), s.ratio);
  }
  // The pixmap is sized in device pixels: 201 × 1.5 = 301.5 becomes 302 and 100 × 1.5 = 150.
  EXPECT_EQ(layer.pixmap({5, "load"}, {201, 100}, 1.5).size(), QSize(302, 150));
}

// Outside the detail rectangles the layer is its background, so filling with it and copying them gives
// the layer back.
TEST(ChartStaticLayer, EverythingButTheBackgroundLiesInTheDetail) {
  ChartStaticLayer layer;
  // A fractional ratio such as 1.25 is included, since scaled edges may spill past rectangles
  // chosen at ratio 1.
  for (const double ratio : {1.0, 2.0, 1.25}) {
    const QImage image = layer.pixmap({10, "position"}, QSize(400, 240), ratio).toImage();
    ASSERT_FALSE(layer.detail().empty());
    QImage rebuilt(image.size(), QImage::Format_ARGB32_Premultiplied);
    rebuilt.setDevicePixelRatio(image.devicePixelRatio());
    rebuilt.fill(layer.background());
    // Each detail rectangle must lie inside the image, and it is copied pixel by pixel over the
    // background fill.
    for (const QRect& r : layer.detail()) {
      ASSERT_TRUE(image.rect().contains(r)) << ratio;
      for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) rebuilt.setPixel(x, y, image.pixel(x, y));
      }
    }
    // The source is converted to the same format, so the comparison is of pixels and not of image
    // formats.
    EXPECT_EQ(rebuilt, image.convertToFormat(QImage::Format_ARGB32_Premultiplied)) << ratio;
  }
}

TEST(ChartPaints, StrokePaintCacheClearsAt256) {
  const auto a = seriesStrokePaint(QColor(0xFFF14B4B), true, 1.5);
  EXPECT_EQ(*a, (ChartStrokePaint{QColor(0xFFF14B4B), 1.5, true}));
  // The same arguments give the same shared object, not an equal copy.
  EXPECT_EQ(seriesStrokePaint(QColor(0xFFF14B4B), true, 1.5), a);  // reused
  const auto off = seriesStrokePaint(QColor(0xFFF14B4B), false, 1.5);
  EXPECT_NE(off, a);
  EXPECT_FALSE(off->antiAlias);
  const std::size_t before = seriesStrokePaintCacheSize();
  for (int i = 0; seriesStrokePaintCacheSize() < 256; ++i) seriesStrokePaint(QColor(i, 0, 0), true, 2);
  // At least the two paints made above are cached before the fill, and other tests may have added
  // more.
  EXPECT_GE(before, 2u);
  seriesStrokePaint(QColor(1, 2, 3), true, 7);
  // Asking for a new paint at 256 entries empties the cache before storing the new one, which
  // leaves one entry.
  EXPECT_EQ(seriesStrokePaintCacheSize(), 1u);
  EXPECT_EQ(a->width, 1.5);  // holders keep theirs
  // After the clear, the same arguments give a new object.
  EXPECT_NE(seriesStrokePaint(QColor(0xFFF14B4B), true, 1.5), a);
}

}  // namespace
}  // namespace corvantis::chart::paint
