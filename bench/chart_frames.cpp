// The real chart widget offscreen at 1400 x 870 on the manual frame clock (16,667 us steps), fed by the
// real data source with synthetic samples: per frame the due samples are added, the chart ticks, its plot
// rectangle (what a frame repaints) is painted synchronously, and the strip results the raster worker delivered are taken in (the bench waits
// for the worker, so runs repeat; the worker's own time is reported apart). One JSON line per phase of
// each configuration. The baseline is a phase of its own after the steady one: --baseline-frames more
// steady frames, each also drawn with plain QPainter polylines of the same points. Interleaved with the
// steady phase, its hundreds of milliseconds of drawing left the caches cold for the chart's next frames
// and put the baseline's own cost into the chart's tail.
//
//   chart_frames [--dpr R] [--windows 1,10,100] [--aa 1,0] [--widths 1.5,4] [--series six,position]
//                [--rate 1000] [--warmup S] [--steady S] [--baseline-frames N] [--phases all|steady]
//
// Times are wall-clock; totalCpuMs is the UI thread's CPU time for the same work (the waits for the
// worker excluded), which a loaded machine disturbs far less.
// The pixel ratio is the process's (QT_SCALE_FACTOR, set from --dpr before Qt starts): run once per ratio.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "app/chart/paint/chart_strip_frame.hpp"
#include "app/chart/paint/realtime_chart.hpp"
#include "platform/async/event_loop.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::chart;

constexpr std::int64_t kFrameMicros = 16'667;
constexpr double kFrameSecs = kFrameMicros / 1e6;
constexpr int kBatch = 8;  // samples arrive in batches, as the bridge delivers them

struct Config {
  double windowSecs = 10;
  bool antiAlias = true;
  double lineWidth = 1.5;
  bool sixSeries = true;
  double rateHz = 1000;
};

struct Options {
  double dpr = 1;
  std::vector<double> windows{1, 10, 100};
  std::vector<int> aa{1, 0};
  std::vector<double> widths{1.5, 4};
  std::vector<std::string> series{"six", "position"};
  double rateHz = 1000;
  double warmupSecs = 5;
  double steadySecs = 60;
  int baselineFrames = 60;
  bool allPhases = true;
};

class BenchStore final : public ChartStoreView {
 public:
  std::array<bool, 6> flags{true, true, true, true, true, true};
  double width = 1.5;
  bool aa = true;
  bool running = true;
  bool legendPosition() const override { return flags[0]; }
  bool legendLoad() const override { return flags[1]; }
  bool legendSpeed() const override { return flags[2]; }
  bool legendTemperature() const override { return flags[3]; }
  bool legendCurrent() const override { return flags[4]; }
  bool legendVoltage() const override { return flags[5]; }
  std::vector<std::string> seriesDrawOrder() const override {
    return {"position", "temperature", "load", "voltage", "current", "speed"};
  }
  std::string currentYAxisSeries() const override { return "position"; }
  double lineWidth() const override { return width; }
  bool antiAliasing() const override { return aa; }
  bool debugRunning() const override { return running; }
  void stepXDivByWheel(double) override {}
  async::Subscription addListener(std::function<void()> listener) override {
    _listener = std::move(listener);
    return {};
  }
  void notify() {
    if (_listener) _listener();
  }

 private:
  std::function<void()> _listener;
};

RealtimeSamplePoint sampleAt(double t) {
  return {t,
          2048 + 1500 * std::sin(t * 1.3) + 40 * std::sin(t * 97),
          600 * std::sin(3 * t) + 30 * std::sin(t * 53),
          2000 * std::cos(t) + 50 * std::sin(t * 71),
          40 + 5 * std::sin(t / 7),
          1000 * std::sin(2 * t) + 80 * std::sin(t * 131),
          12 + std::sin(t)};
}

struct Series {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double q(double p) const {
    if (v.empty()) return 0;
    auto s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(std::ceil(p * s.size())) - (p > 0 ? 1 : 0))];
  }
  double over(double limit) const {
    if (v.empty()) return 0;
    return static_cast<double>(std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; })) / v.size();
  }
  std::string json() const {
    char buf[200];
    std::snprintf(buf, sizeof buf, "{\"p50\":%.3f,\"p95\":%.3f,\"p99\":%.3f,\"max\":%.3f,\"over16_7\":%.4f}", q(0.5),
                  q(0.95), q(0.99), q(1.0), over(16.667));
    return buf;
  }
};

struct PhaseStats {
  Series build, raster, total, totalCpu, baseline, baselineCpu;
  int frames = 0, degraded = 0;
  std::int64_t sliceBuilds = 0, tailBuilds = 0, requested = 0, accepted = 0, refused = 0, workerBuilds = 0;
  double workerMs = 0;
  std::int64_t peakBytes = 0;
  int authorityFrames = 0;
  double maxLagSecs = 0;  // newest sample less display end
  std::size_t maxSegments = 0, maxPicturePoints = 0;  // what the strip layer draws per frame
};

double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// The UI thread's own CPU time: what a frame costs without the time other processes took the core.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The baseline: every visible series' raw points in the window as one QPainter polyline each; wall and
// CPU milliseconds.
std::pair<double, double> drawBaseline(QImage& target, const RealtimeChartState& state, const Config& c) {
  const auto& samples = state.samples();
  const double end = state.displayEndT();
  const double start = end - state.windowSecs();
  const double w = 1330, h = 832;
  const double pps = w / state.windowSecs();
  QElapsedTimer timer;
  timer.start();
  const double cpu0 = threadCpuMs();
  QPainter p(&target);
  p.fillRect(QRectF(0, 0, w, h), QColor(0x1E, 0x1F, 0x31));
  p.setRenderHint(QPainter::Antialiasing, c.antiAlias);
  const auto times = samples.soaTimes();
  std::vector<QPointF> points;
  for (const auto& s : state.series()) {
    const auto values = samples.soaValues(static_cast<std::size_t>(s.index));
    points.clear();
    double lo = 1e300, hi = -1e300;
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (times[i] < start || times[i] > end) continue;
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
    }
    const double span = hi > lo ? hi - lo : 1;
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (times[i] < start || times[i] > end) continue;
      points.emplace_back((times[i] - start) * pps, h - (values[i] - lo) / span * h);
    }
    p.setPen(QPen(QColor::fromRgba(s.color), c.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(points.data(), static_cast<int>(points.size()));
  }
  p.end();
  return {ms(timer), threadCpuMs() - cpu0};
}

class Run {
 public:
  Run(const Config& c, const Options& o) : _c(c), _o(o) {
    source.setSmoothing(false);
    store.width = c.lineWidth;
    store.aa = c.antiAlias;
    if (!c.sixSeries) store.flags = {true, false, false, false, false, false};
    auto clockOwned = std::make_unique<ManualFrameClock>();
    clock = clockOwned.get();
    paint::RealtimeChart::Options options{std::move(clockOwned), paint::fixedViewMetrics({o.dpr, 60}),
                                          [this](std::exception_ptr, const std::string& text) {
                                            ++errors;
                                            std::fprintf(stderr, "chart failure: %s\n", text.c_str());
                                          }};
    chart = std::make_unique<paint::RealtimeChart>(source, store, c.windowSecs, std::move(options));
    chart->resize(1400, 870);
    // Shown, as on a page: Qt then leaves out what lies below the opaque plot when it paints a frame.
    chart->setAttribute(Qt::WA_DontShowOnScreen);
    chart->show();
    target = QImage(static_cast<int>(1400 * o.dpr), static_cast<int>(870 * o.dpr), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(o.dpr);
    baselineTarget = QImage(static_cast<int>(1330 * o.dpr), static_cast<int>(832 * o.dpr),
                            QImage::Format_ARGB32_Premultiplied);
    baselineTarget.setDevicePixelRatio(o.dpr);
  }

  void phase(const char* name, double secs, bool baseline = false) {
    PhaseStats s;
    const auto& store = chart->state().segmentStore();
    const auto requested0 = store.requestCount();
    const auto accepted0 = store.lastSuccessfulBuild() ? store.lastSuccessfulBuild()->sequence : 0;
    const auto refused0 = store.refusedCount();
    const auto slices0 = chart->seriesPainter().sliceBuilds(), tails0 = chart->seriesPainter().tailBuilds();
    const auto workerUs0 = chart->stripRasterWorker().rasterMicros();
    const auto workerBuilds0 = chart->stripRasterWorker().completedBuilds();
    const int frames = static_cast<int>(std::lround(secs / kFrameSecs));
    for (int i = 0; i < frames; ++i) {
      frame(s);
      if (baseline) {
        const auto [wall, cpu] = drawBaseline(baselineTarget, chart->state(), _c);
        s.baseline.add(wall);
        s.baselineCpu.add(cpu);
      }
    }
    const auto& st = chart->state().segmentStore();
    s.requested = st.requestCount() - requested0;
    s.accepted = (st.lastSuccessfulBuild() ? st.lastSuccessfulBuild()->sequence : 0) - accepted0;
    s.refused = st.refusedCount() - refused0;
    s.sliceBuilds = chart->seriesPainter().sliceBuilds() - slices0;
    s.tailBuilds = chart->seriesPainter().tailBuilds() - tails0;
    s.workerMs = (chart->stripRasterWorker().rasterMicros() - workerUs0) / 1000.0;
    s.workerBuilds = chart->stripRasterWorker().completedBuilds() - workerBuilds0;
    print(name, s);
  }

  // Samples that the bridge would have delivered by now, in batches of eight.
  void addDue() {
    const double due = clockSecs + timeOffset;
    while (nextIndex / _c.rateHz <= due) {
      const std::int64_t batchEnd = nextIndex + kBatch;
      if (batchEnd / _c.rateHz > due + kBatch / _c.rateHz) break;
      for (; nextIndex < batchEnd; ++nextIndex) source.add(sampleAt(static_cast<double>(nextIndex) / _c.rateHz));
    }
  }

  void frame(PhaseStats& s) {
    clockSecs += kFrameSecs;
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = threadCpuMs();
    addDue();
    clock->advance(kFrameMicros);
    loop.runUntilIdle();
    double build = ms(timer);
    timer.restart();
    // What a frame invalidates: the plot rectangle.
    chart->render(&target, chart->plotRect().topLeft(), QRegion(chart->plotRect()));
    const double raster = ms(timer);
    // Take in the strips: the wait for the worker is not the UI's time, what the results cost is.
    timer.restart();
    loop.runUntilIdle();
    double takeIn = ms(timer);
    double cpu = threadCpuMs() - cpu0;
    while (chart->stripRasterWorker().inFlight() > 0) {
      loop.waitForPost();
      timer.restart();
      const double c = threadCpuMs();
      loop.runUntilIdle();
      takeIn += ms(timer);
      cpu += threadCpuMs() - c;
    }
    s.totalCpu.add(cpu);
    build += takeIn;
    s.build.add(build);
    s.raster.add(raster);
    s.total.add(build + raster);
    ++s.frames;
    auto& state = chart->state();
    if (state.degraded()) ++s.degraded;
    if (state.stripAuthority()) ++s.authorityFrames;
    s.peakBytes = std::max(s.peakBytes, state.segmentStore().bytes());
    if (const auto& composite = state.segmentComposite()) {
      std::size_t points = 0;
      for (const auto& segment : composite->segments()) {
        const auto* f = dynamic_cast<const paint::ChartStripFrame*>(segment.frame.get());
        if (f && f->position()) points += f->position()->picture.pointCount();
      }
      s.maxSegments = std::max(s.maxSegments, composite->segments().size());
      s.maxPicturePoints = std::max(s.maxPicturePoints, points);
    }
    if (!state.samples().empty()) s.maxLagSecs = std::max(s.maxLagSecs, state.samples().lastT() - state.displayEndT());
  }

  void print(const char* phase, const PhaseStats& s) {
    std::printf(
        "{\"window\":%g,\"dpr\":%g,\"aa\":%s,\"width\":%g,\"series\":\"%s\",\"rateHz\":%g,\"phase\":\"%s\","
        "\"frames\":%d,\"buildMs\":%s,\"rasterMs\":%s,\"totalMs\":%s,\"totalCpuMs\":%s,\"baselineMs\":%s,\"baselineCpuMs\":%s,\"baselineFrames\":%zu,"
        "\"workerRasterMs\":%.1f,\"workerBuilds\":%lld,\"sliceBuilds\":%lld,\"tailBuilds\":%lld,"
        "\"stripsRequested\":%lld,\"stripsAccepted\":%lld,\"stripsRefused\":%lld,\"peakStripBytes\":%lld,"
        "\"authorityFrames\":%d,\"maxSegments\":%zu,\"maxPicturePoints\":%zu,\"maxLagSecs\":%.3f,\"degradedFrames\":%d,\"errors\":%d}\n",
        _c.windowSecs, _o.dpr, _c.antiAlias ? "true" : "false", _c.lineWidth, _c.sixSeries ? "six" : "position",
        _c.rateHz, phase, s.frames, s.build.json().c_str(), s.raster.json().c_str(), s.total.json().c_str(), s.totalCpu.json().c_str(),
        s.baseline.json().c_str(), s.baselineCpu.json().c_str(), s.baseline.v.size(), s.workerMs, static_cast<long long>(s.workerBuilds),
        static_cast<long long>(s.sliceBuilds), static_cast<long long>(s.tailBuilds),
        static_cast<long long>(s.requested), static_cast<long long>(s.accepted), static_cast<long long>(s.refused),
        static_cast<long long>(s.peakBytes), s.authorityFrames, s.maxSegments, s.maxPicturePoints, s.maxLagSecs, s.degraded, errors);
    std::fflush(stdout);
  }

  void all() {
    phase("warmup", _o.warmupSecs);
    phase("steady", _o.steadySecs);
    if (_o.baselineFrames > 0) phase("baseline", _o.baselineFrames * kFrameSecs, true);
    if (!_o.allPhases) return;
    // A series off and on again: every strip's key changes twice.
    store.flags[1] = !store.flags[1];
    store.notify();
    phase("toggle", 2);
    store.flags[1] = !store.flags[1];
    store.notify();
    phase("toggleBack", 2);
    chart->resize(1200, 700);
    phase("resize", 3);
    chart->resize(1400, 870);
    phase("resizeBack", 3);
    source.reset();
    nextIndex = static_cast<std::int64_t>(std::ceil((clockSecs + timeOffset) * _c.rateHz));
    phase("clear", 5);
    // Ten seconds of samples at once: the newest sample runs 10 s ahead of the display from here on.
    timeOffset += 10;
    phase("lag", 12);
  }

  async::ManualLoop loop;
  BenchStore store;
  RealtimeChartDataSource source;
  ManualFrameClock* clock = nullptr;
  std::unique_ptr<paint::RealtimeChart> chart;
  QImage target, baselineTarget;
  int errors = 0;

 private:
  Config _c;
  Options _o;
  double clockSecs = 0;
  double timeOffset = 0;
  std::int64_t nextIndex = 0;
};

template <class T>
std::vector<T> parseList(const char* text, T (*convert)(const std::string&)) {
  std::vector<T> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(convert(item));
  return out;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    const auto toDouble = +[](const std::string& s) { return std::atof(s.c_str()); };
    if (arg == "--dpr") o.dpr = std::atof(v);
    else if (arg == "--windows") o.windows = parseList<double>(v, toDouble);
    else if (arg == "--aa") o.aa = parseList<int>(v, +[](const std::string& s) { return std::atoi(s.c_str()); });
    else if (arg == "--widths") o.widths = parseList<double>(v, toDouble);
    else if (arg == "--series") o.series = parseList<std::string>(v, +[](const std::string& s) { return s; });
    else if (arg == "--rate") o.rateHz = std::atof(v);
    else if (arg == "--warmup") o.warmupSecs = std::atof(v);
    else if (arg == "--steady") o.steadySecs = std::atof(v);
    else if (arg == "--baseline-frames") o.baselineFrames = std::atoi(v);
    else if (arg == "--phases") o.allPhases = std::string(v) != "steady";
    else return false;
  }
  return o.dpr > 0 && o.rateHz > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: chart_frames [--dpr R] [--windows 1,10,100] [--aa 1,0] [--widths 1.5,4] [--series six,position]\n"
                 "       [--rate HZ] [--warmup S] [--steady S] [--baseline-frames N] [--phases all|steady]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", QByteArray::number(o.dpr));
  QApplication app(argc, argv);
  int errors = 0;
  for (double window : o.windows) {
    for (int aa : o.aa) {
      for (double width : o.widths) {
        for (const auto& series : o.series) {
          Run run({window, aa != 0, width, series == "six", o.rateHz}, o);
          run.all();
          errors += run.errors;
        }
      }
    }
  }
  return errors == 0 ? 0 : 1;
}
