// Stroking the chart's worst case: 6 series × 5,324 points (4 per pixel column of a 1330 × 832 plot) with
// round caps and joins, by QPainter's stroker as one polyline per series, as 16-point polylines, and by our
// rasteriser through the canvas (blit included). Arguments: device pixel ratio, anti-aliasing, width × 10.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <random>
#include <vector>

#include "app/chart/paint/qpainter_canvas.hpp"

namespace {

using corvantis::chart::paint::ChartStrokePaint;
using corvantis::chart::paint::PolylineRasterizer;
using corvantis::chart::paint::QPainterCanvas;
using corvantis::chart::paint::StrokeMode;

// Each point advances kPlotW / kPoints, about 0.25 logical pixels, along x.
constexpr int kPlotW = 1330, kPlotH = 832, kSeries = 6, kPoints = 5324;
const QRgb kColors[kSeries] = {0xFFFFFFFF, 0xFFF14B4B, 0xFF29F246, 0xFFFFF13A, 0xFF38EEDF, 0xFFA247CC};

// Slow waves with per-point noise, as a decimated live signal looks: each column's four points spread a
// few pixels around the wave.
const std::vector<std::vector<QPointF>>& series() {
  // Built once on first call and shared by every benchmark; the fixed seed gives the same noise on
  // each run, so results compare across runs.
  static const auto data = [] {
    std::mt19937 rnd(26);
    std::uniform_real_distribution<double> noise(-6, 6);
    std::vector<std::vector<QPointF>> out(kSeries);
    for (int s = 0; s < kSeries; ++s) {
      for (int i = 0; i < kPoints; ++i) {
        const double x = i * double(kPlotW) / kPoints;
        // Series s runs at frequency scaled by s + 1 with phase s; the amplitude of 0.4 × 832 ≈
        // 333 around 416 keeps y within about 83 to 749, plus or minus 6 of noise, inside the
        // plot.
        const double y = kPlotH / 2.0 + (kPlotH * 0.4) * std::sin(x * 0.004 * (s + 1) + s) + noise(rnd);
        out[s].emplace_back(x, y);
      }
    }
    return out;
  }();
  return data;
}

struct Target {
  double ratio;
  QImage image;
  // The image is sized in device pixels (ratio 2 gives 2660 × 1664), while the device pixel ratio
  // lets painting use logical plot coordinates.
  explicit Target(double r) : ratio(r), image(int(kPlotW * r), int(kPlotH * r), QImage::Format_ARGB32_Premultiplied) {
    image.setDevicePixelRatio(r);
    image.fill(0xFF3C3F52);
  }
};

void setUp(benchmark::State& state, double& ratio, bool& aa, double& width) {
  ratio = double(state.range(0));
  aa = state.range(1) != 0;
  // The third argument carries the width times ten, so 15 gives a 1.5 px stroke; the order must
  // match ArgNames in configs.
  width = state.range(2) / 10.0;
}

void BM_QPainterPolyline(benchmark::State& state) {
  double ratio, width;
  bool aa;
  setUp(state, ratio, aa, width);
  Target t(ratio);
  for (auto _ : state) {
    // The painter is begun and ended inside the timed loop, and each iteration paints over the
    // previous one without clearing.
    QPainter p(&t.image);
    p.setRenderHint(QPainter::Antialiasing, aa);
    for (int s = 0; s < kSeries; ++s) {
      p.setPen(QPen(QColor::fromRgba(kColors[s]), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(series()[s].data(), kPoints);
    }
  }
}

void BM_QPainterChunked(benchmark::State& state) {
  double ratio, width;
  bool aa;
  setUp(state, ratio, aa, width);
  Target t(ratio);
  for (auto _ : state) {
    QPainter p(&t.image);
    p.setRenderHint(QPainter::Antialiasing, aa);
    for (int s = 0; s < kSeries; ++s) {
      p.setPen(QPen(QColor::fromRgba(kColors[s]), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // Chunks step by 15 but take 16 points, so neighbours share an end point and leave no gap;
      // at i = 5310 the clamp gives 14 points.
      for (int i = 0; i + 1 < kPoints; i += 15) p.drawPolyline(series()[s].data() + i, std::min(16, kPoints - i));
    }
  }
}

void BM_OurRasterizer(benchmark::State& state) {
  double ratio, width;
  bool aa;
  setUp(state, ratio, aa, width);
  Target t(ratio);
  // One rasteriser outlives the loop and is lent by pointer to each iteration's canvas.
  PolylineRasterizer rasterizer;
  for (auto _ : state) {
    QPainter p(&t.image);
    QPainterCanvas canvas(p, QSizeF(kPlotW, kPlotH), ratio, StrokeMode::rasterizer, &rasterizer);
    canvas.clipRect(QRectF(0, 0, kPlotW, kPlotH));
    for (int s = 0; s < kSeries; ++s) {
      canvas.strokePolyline(series()[s], ChartStrokePaint{QColor::fromRgba(kColors[s]), width, aa});
    }
  }
}

void configs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dpr", "aa", "width_x10"});
  for (int dpr : {1, 2}) {
    for (int aa : {1, 0}) {
      for (int w : {15, 40}) b->Args({dpr, aa, w});
    }
  }
  // Wall time is reported, while the CPU time counts every thread of the process.
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(BM_QPainterPolyline)->Apply(configs);
BENCHMARK(BM_QPainterChunked)->Apply(configs);
BENCHMARK(BM_OurRasterizer)->Apply(configs);

}  // namespace

int main(int argc, char** argv) {
  // Defaults to the offscreen platform so the run needs no display; a value the caller set is
  // kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
