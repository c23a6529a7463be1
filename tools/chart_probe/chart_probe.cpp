// Runs the real chart widget offscreen on the manual frame clock over synthetic or recorded samples and
// prints one JSON line per frame, then a summary line; or writes a PNG of one frame.
//
//   chart_probe [--frames N] [--width W] [--height H] [--dpr R] [--window SECS] [--rate HZ]
//               [--jitter-ms MS] [--seed N] [--stop-at SECS] [--strips on|off] [--csv FILE]
//               [--png FILE --png-frame N]
//
// With strips off the live layer draws the whole window. With strips on, every frame waits until the
// raster worker has delivered what it took, so runs repeat exactly. --dpr is the view's pixel ratio: the
// chart plans and paints at it, and a PNG has W × R by H × R pixels.
// Samples are taken in when their time (from the first one) is due on the frame clock, one batch a frame,
// and the data source is trimmed after each batch as the store trims it. A CSV holds
// t,position,load,speed,temperature,current,voltage per line; lines that do not parse are skipped.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/chart/paint/realtime_chart.hpp"
#include "platform/async/event_loop.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::chart;

constexpr std::int64_t kFrameMicros = 16'667;
// What the store keeps of the chart's data after each batch.
constexpr double kStoreRetentionSecs = 600;

struct Options {
  int frames = 600;
  int width = 1400;
  int height = 870;
  double dpr = 1;
  double windowSecs = 10;
  double rateHz = 100;
  double jitterMs = 0;
  unsigned seed = 1;
  double stopAt = -1;
  bool strips = true;
  std::string csv;
  std::string png;
  int pngFrame = -1;
};

// The chart's view of the store: all series shown, acquisition running until the stop.
class ProbeStore final : public ChartStoreView {
 public:
  bool running = true;
  bool legendPosition() const override { return true; }
  bool legendLoad() const override { return true; }
  bool legendSpeed() const override { return true; }
  bool legendTemperature() const override { return true; }
  bool legendCurrent() const override { return true; }
  bool legendVoltage() const override { return true; }
  std::vector<std::string> seriesDrawOrder() const override {
    return {"position", "temperature", "load", "voltage", "current", "speed"};
  }
  std::string currentYAxisSeries() const override { return "position"; }
  double lineWidth() const override { return 1.5; }
  bool antiAliasing() const override { return true; }
  bool debugRunning() const override { return running; }
  void stepXDivByWheel(double) override {}
  async::Subscription addListener(std::function<void()>) override { return {}; }
};

std::vector<RealtimeSamplePoint> syntheticSamples(const Options& o, double untilSecs) {
  std::mt19937 random(o.seed);
  std::uniform_real_distribution<double> jitter(-o.jitterMs / 1000, o.jitterMs / 1000);
  std::vector<RealtimeSamplePoint> out;
  double previous = -1;
  for (std::int64_t i = 0;; ++i) {
    const double nominal = static_cast<double>(i) / o.rateHz;
    if (nominal > untilSecs) break;
    // Whole microseconds, as the bus clock stamps them.
    double t = std::round(std::max(0.0, nominal + jitter(random)) * 1e6) / 1e6;
    if (t <= previous) t = previous + 0.000001;
    previous = t;
    out.push_back({t, 2048 + 1500 * std::sin(t), 600 * std::sin(3 * t), 2000 * std::cos(t), 40 + 5 * std::sin(t / 7),
                   1000 * std::sin(2 * t), 12 + std::sin(t)});
  }
  return out;
}

std::vector<RealtimeSamplePoint> recordedSamples(const std::string& path) {
  std::ifstream in(path);
  std::vector<RealtimeSamplePoint> out;
  std::string line;
  while (std::getline(in, line)) {
    for (auto& c : line) c = c == ',' ? ' ' : c;
    std::istringstream fields(line);
    RealtimeSamplePoint p;
    if (fields >> p.t >> p.position >> p.load >> p.speed >> p.temperature >> p.current >> p.voltage) out.push_back(p);
  }
  if (!out.empty()) {
    const double t0 = out.front().t;
    for (auto& p : out) p.t -= t0;
  }
  return out;
}

std::string phaseName(RealtimeChartPlaybackPhase phase) {
  const auto text = toString(phase);
  return text.substr(text.find('.') + 1);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (arg == "--frames") o.frames = std::atoi(v);
    else if (arg == "--width") o.width = std::atoi(v);
    else if (arg == "--height") o.height = std::atoi(v);
    else if (arg == "--dpr") o.dpr = std::atof(v);
    else if (arg == "--window") o.windowSecs = std::atof(v);
    else if (arg == "--rate") o.rateHz = std::atof(v);
    else if (arg == "--jitter-ms") o.jitterMs = std::atof(v);
    else if (arg == "--seed") o.seed = static_cast<unsigned>(std::atoi(v));
    else if (arg == "--stop-at") o.stopAt = std::atof(v);
    else if (arg == "--strips") o.strips = std::string(v) != "off";
    else if (arg == "--csv") o.csv = v;
    else if (arg == "--png") o.png = v;
    else if (arg == "--png-frame") o.pngFrame = std::atoi(v);
    else return false;
  }
  return o.frames > 0 && o.width > 0 && o.height > 0 && o.rateHz > 0 && std::isfinite(o.dpr) && o.dpr > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: chart_probe [--frames N] [--width W] [--height H] [--dpr R] [--window SECS]\n"
                         "       [--rate HZ] [--jitter-ms MS] [--seed N] [--stop-at SECS] [--strips on|off]\n"
                         "       [--csv FILE] [--png FILE --png-frame N]\n");
    return 2;
  }
  const double lastClockSecs = static_cast<double>(o.frames) * kFrameMicros / 1e6;
  const auto samples = o.csv.empty() ? syntheticSamples(o, lastClockSecs) : recordedSamples(o.csv);

  async::ManualLoop loop;
  ProbeStore store;
  RealtimeChartDataSource source;
  int errors = 0;
  auto clockOwned = std::make_unique<ManualFrameClock>();
  auto* clock = clockOwned.get();
  paint::RealtimeChart::Options options{std::move(clockOwned), paint::fixedViewMetrics({o.dpr, 60}),
                                        [&](std::exception_ptr, const std::string& text) {
                                          ++errors;
                                          std::fprintf(stderr, "chart failure: %s\n", text.c_str());
                                        }};
  paint::RealtimeChart chart(source, store, o.windowSecs, std::move(options));
  chart.resize(o.width, o.height);
  auto& state = chart.state();
  if (!o.strips) state.setStripPlanner(nullptr);

  QImage target(static_cast<int>(std::ceil(o.width * o.dpr)), static_cast<int>(std::ceil(o.height * o.dpr)),
                QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(o.dpr);
  std::size_t next = 0;
  bool stopped = false;
  std::int64_t repaints = 0, previousRepaints = state.frameRepaintCount();
  std::int64_t previousData = state.dataRevision();
  std::int64_t previousSlices = 0, previousTails = 0;
  double previousEnd = state.displayEndT();
  for (int frame = 1; frame <= o.frames; ++frame) {
    const double clockSecs = static_cast<double>(frame) * kFrameMicros / 1e6;
    if (o.stopAt >= 0 && clockSecs >= o.stopAt && !stopped) {
      stopped = true;
      source.endLiveSegment();
      store.running = false;
    }
    const std::size_t batch = next;
    while (!stopped && next < samples.size() && samples[next].t <= clockSecs) source.add(samples[next++]);
    if (next != batch) source.trim(kStoreRetentionSecs);
    clock->advance(kFrameMicros);
    paint::drainStripBuilds(loop, chart.stripRasterWorker());

    // The widget is not shown: a requested repaint is painted here, as the next frame would.
    const bool repainted = state.frameRepaintCount() != previousRepaints;
    if (repainted || frame == o.pngFrame) {
      target.fill(Qt::transparent);
      chart.render(&target);
      if (repainted) ++repaints;
    }
    if (frame == o.pngFrame && !o.png.empty() && !target.save(QString::fromStdString(o.png), "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", o.png.c_str());
      return 1;
    }

    const double ctx = chart.seriesPainter().lastContextSecs();
    const double slice = chartTileDurationForWindow(state.windowSecs());
    const double newest = state.samples().empty() ? 0.0 : state.samples().lastT();
    const auto finalSlices = static_cast<long long>(std::floor((newest - ctx) / slice + 1e-9));
    std::printf(
        "{\"frame\":%d,\"clockT\":%.6f,\"displayEndT\":%.9f,\"newestT\":%.9f,\"phase\":\"%s\",\"repainted\":%s,"
        "\"dataChanged\":%s,\"displayEndChanged\":%s,\"samplePeriod\":%.9f,\"contextSecs\":%.9f,\"finalSlices\":%lld,"
        "\"sliceBuilds\":%lld,\"tailBuilds\":%lld,\"stripAuthority\":%s,\"stripBytes\":%lld,\"rawPoints\":%lld}\n",
        frame, clockSecs, state.displayEndT(), newest, phaseName(state.timelineState().phase()).c_str(),
        repainted ? "true" : "false", state.dataRevision() != previousData ? "true" : "false",
        state.displayEndT() != previousEnd ? "true" : "false", state.estimatedSamplePeriodSecs(), ctx, finalSlices,
        static_cast<long long>(chart.seriesPainter().sliceBuilds() - previousSlices),
        static_cast<long long>(chart.seriesPainter().tailBuilds() - previousTails),
        state.stripAuthority() ? "true" : "false", static_cast<long long>(state.segmentStore().bytes()),
        static_cast<long long>(state.samples().length()));
    previousRepaints = state.frameRepaintCount();
    previousData = state.dataRevision();
    previousEnd = state.displayEndT();
    previousSlices = chart.seriesPainter().sliceBuilds();
    previousTails = chart.seriesPainter().tailBuilds();
  }
  std::printf("{\"summary\":true,\"frames\":%d,\"repaints\":%lld,\"sliceBuilds\":%lld,\"tailBuilds\":%lld,"
              "\"staticRenders\":%d,\"errors\":%d}\n",
              o.frames, static_cast<long long>(repaints), static_cast<long long>(chart.seriesPainter().sliceBuilds()),
              static_cast<long long>(chart.seriesPainter().tailBuilds()), chart.staticLayer().renders(), errors);
  return errors == 0 ? 0 : 1;
}
