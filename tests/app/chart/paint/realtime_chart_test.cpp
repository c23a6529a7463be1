// The chart widget offscreen: wheel handling inside a scroll area, and what it paints over a known ramp.
#include "app/chart/paint/realtime_chart.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "platform/async/event_loop.hpp"
#include "tests/app/chart/fake_chart_store_view.hpp"

namespace corvantis::chart::paint {
namespace {

constexpr std::int64_t kFrameMicros = 16'667;

struct ChartWidgetFixture : ::testing::Test {
  async::ManualLoop loop;
  FakeChartStoreView store;
  RealtimeChartDataSource source;
  ManualFrameClock* clock = nullptr;
  std::vector<std::string> errors;

  ChartWidgetFixture() { source.setSmoothing(false); }
  std::unique_ptr<RealtimeChart> makeChart(double windowSecs, QWidget* parent = nullptr) {
    auto c = std::make_unique<ManualFrameClock>();
    clock = c.get();
    RealtimeChart::Options options{std::move(c), fixedViewMetrics({1.0, 60}),
                                   [this](std::exception_ptr, const std::string& t) { errors.push_back(t); }};
    return std::make_unique<RealtimeChart>(source, store, windowSecs, std::move(options), parent);
  }
};

// Whether the target took the wheel. Qt hands a wheel event that a widget ignored on to its parents (a
// scroll area scrolls then); a synthesised event is not handed on, so the test reads the acceptance.
bool sendWheel(QWidget* target, QPoint angle) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(target, &event);
  return event.isAccepted();
}

TEST_F(ChartWidgetFixture, AWheelStepsTheTimeDivisionAndNoEnclosingScrollAreaMoves) {
  QScrollArea area;
  area.resize(800, 400);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  auto* spacer = new QWidget;
  spacer->setMinimumHeight(600);
  layout->addWidget(spacer);
  auto chart = makeChart(10, content);
  chart->setMinimumHeight(600);
  layout->addWidget(chart.get());
  area.setWidget(content);
  area.show();
  QApplication::processEvents();
  area.verticalScrollBar()->setValue(300);
  ASSERT_EQ(area.verticalScrollBar()->value(), 300);

  // A plain widget leaves the wheel to the area, which scrolls: what the chart must prevent.
  EXPECT_FALSE(sendWheel(spacer, {0, -120}));
  EXPECT_TRUE(sendWheel(area.viewport(), {0, -120}));
  ASSERT_GT(area.verticalScrollBar()->value(), 300);
  area.verticalScrollBar()->setValue(300);

  EXPECT_TRUE(sendWheel(chart.get(), {0, -120}));  // towards the user
  EXPECT_EQ(store.xDiv, "0.5s");
  EXPECT_EQ(store.wheelDeltas, std::vector<double>{120});
  EXPECT_EQ(area.verticalScrollBar()->value(), 300);
  EXPECT_TRUE(sendWheel(chart.get(), {0, 120}));
  EXPECT_EQ(store.xDiv, "1s");
  EXPECT_EQ(area.verticalScrollBar()->value(), 300);
  // A real wheel over the plot reaches the chart too: the plot child is not picked for it.
  EXPECT_EQ(chart->childAt(chart->plotRect().center()), nullptr);
  chart.reset();  // before the area deletes it as a child
}

struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// On a shown page a frame repaints the opaque plot child alone: neither the chart's frame around it nor
// what lies below the chart is painted again.
TEST_F(ChartWidgetFixture, AFrameRepaintsThePlotAloneAndNothingBelowIt) {
  QWidget page;
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.resize(1000, 600);
  auto chart = makeChart(10, &page);
  chart->setGeometry(20, 20, 900, 500);
  auto* plot = chart->findChild<QWidget*>();
  ASSERT_NE(plot, nullptr);
  PaintCounter pageCount, chartCount, plotCount;
  page.installEventFilter(&pageCount);
  chart->installEventFilter(&chartCount);
  plot->installEventFilter(&plotCount);
  page.show();
  QApplication::processEvents();
  ASSERT_GT(pageCount.paints, 0);
  ASSERT_GT(chartCount.paints, 0);
  EXPECT_EQ(plot->geometry(), chart->plotRect());
  const int page0 = pageCount.paints, chart0 = chartCount.paints, plot0 = plotCount.paints;

  for (int i = 0; i < 100; ++i) source.add(RealtimeSamplePoint{i / 100.0, 100, 0, 0, 0, 0, 0});
  clock->advance(kFrameMicros);
  QApplication::processEvents();
  EXPECT_GT(plotCount.paints, plot0);
  EXPECT_EQ(chartCount.paints, chart0);
  EXPECT_EQ(pageCount.paints, page0);
  EXPECT_TRUE(errors.empty());
  chart.reset();  // before the page deletes it as a child
}

// The mean row of the pixels in column x that differ from the empty chart's.
double meanChangedRow(const QImage& with, const QImage& without, int x) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < with.height(); ++y) {
    if (with.pixel(x, y) != without.pixel(x, y)) sum += y, ++n;
  }
  return n ? sum / n : -1;
}

TEST_F(ChartWidgetFixture, APositionRampRunsFromTheBottomLeftToTheTopRight) {
  store.flags = {true, false, false, false, false, false};
  auto empty = makeChart(10);
  empty->resize(1400, 870);
  clock->advance(kFrameMicros);
  const QImage without = empty->grab().toImage();

  auto chart = makeChart(10);
  chart->resize(1400, 870);
  for (int i = 0; i <= 1000; ++i) {
    const double t = i / 100.0;
    source.add(RealtimeSamplePoint{t, 4096 * t / 10, 0, 0, 0, 0, 0});
  }
  source.endLiveSegment();
  store.running = false;
  for (int i = 0; i < 60; ++i) clock->advance(kFrameMicros);
  ASSERT_EQ(chart->state().displayEndT(), 10.0);
  const QImage with = chart->grab().toImage();
  ASSERT_EQ(with.size(), QSize(1400, 870));
  EXPECT_TRUE(errors.empty());

  // Plot from (22, 14) to (1352, 846); the line is 1.5 px wide.
  const double bottomLeft = meanChangedRow(with, without, 24);
  const double topRight = meanChangedRow(with, without, 1350);
  EXPECT_NEAR(bottomLeft, 845.5, 2.0);
  EXPECT_NEAR(topRight, 14.5 + 832.0 * 2 / 1330, 2.0);
  const double middle = meanChangedRow(with, without, 687);  // t = 5 s, value 2048
  EXPECT_NEAR(middle, 846 - 832.0 * 2049 / 4097, 2.0);
  EXPECT_EQ(with.pixel(687, 100), without.pixel(687, 100));
}

TEST_F(ChartWidgetFixture, FramesRepaintThePlotOnlyAndTheStaticLayerIsPaintedOnce) {
  auto chart = makeChart(10);
  chart->resize(1400, 870);
  EXPECT_EQ(chart->plotRect(), QRect(22, 14, 1330, 832));
  for (int i = 0; i < 100; ++i) source.add(RealtimeSamplePoint{i / 100.0, 100, 0, 0, 0, 0, 0});
  for (int i = 0; i < 30; ++i) {
    clock->advance(kFrameMicros);
    (void)chart->grab();
  }
  EXPECT_EQ(chart->staticLayer().renders(), 1);
  EXPECT_GT(chart->seriesPainter().sliceBuilds(), 0);
}

// The static layer inside the rounded box, as blending it through the box's path gives it; at other
// ratios and offsets (a fractional device offset takes the path for the whole layer) the corners stay
// untouched and the edges are the box's.
TEST_F(ChartWidgetFixture, TheStaticLayerFillsTheRoundedBoxAndLeavesTheCornersAlone) {
  auto chart = makeChart(10);
  chart->resize(300, 200);
  clock->advance(kFrameMicros);
  constexpr QRgb kOutside = 0xFF00A000, kBox = 0xFF3C3F52;
  const auto rendered = [&](double ratio, QPoint offset) {
    QImage out(static_cast<int>(320 * ratio), static_cast<int>(220 * ratio), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(kOutside);
    chart->render(&out, offset, QRegion(), QWidget::RenderFlags());
    return out;
  };

  const QImage out = rendered(1, {0, 0});
  QImage expected(out.size(), out.format());
  expected.fill(kOutside);
  {
    ChartStaticLayer layer;
    QPainter p(&expected);
    QPainterPath box;
    box.addRoundedRect(QRectF(0, 0, 300, 200), 8, 8);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(box, QColor(kBox));
    p.setClipPath(box);
    p.drawPixmap(0, 0, layer.pixmap(ChartStaticPainter(10, "position"), QSize(300, 200), 1));
  }
  int worst = 0;
  for (int y = 0; y < out.height(); ++y) {
    for (int x = 0; x < out.width(); ++x) {
      const QRgb a = out.pixel(x, y), b = expected.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  }
  EXPECT_LE(worst, 2);

  struct Case {
    double ratio;
    QPoint offset;
  };
  for (const Case c : {Case{2, {0, 0}}, Case{2, {3, 5}}, Case{1.5, {0, 0}}, Case{1.5, {1, 1}}}) {
    const QImage image = rendered(c.ratio, c.offset);
    const auto at = [&](double x, double y) {
      return image.pixel(static_cast<int>((c.offset.x() + x) * c.ratio), static_cast<int>((c.offset.y() + y) * c.ratio));
    };
    EXPECT_EQ(at(0, 0), kOutside) << c.ratio;
    EXPECT_EQ(at(299.5, 199.5), kOutside) << c.ratio;
    EXPECT_EQ(at(150, 1), kBox) << c.ratio;      // top edge, inside the band along the box
    EXPECT_EQ(at(1, 100), kBox) << c.ratio;      // left edge
    EXPECT_EQ(at(150, 5), kBox) << c.ratio;      // above the plot, past the band
    EXPECT_EQ(at(299, 190), kBox) << c.ratio;    // bottom right, beside the corner
    EXPECT_EQ(at(310, 100), kOutside) << c.ratio;
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace corvantis::chart::paint
