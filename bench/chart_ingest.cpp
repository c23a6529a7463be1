// Live data path: ingest of six series at 1 kHz and 10 kHz as the store feeds it (batches, a trim after
// each), the worst single append over a simulated hour, the heap held after 10 and 60 minutes, and the
// per-frame snapshot for a 10 s and a 600 s window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>

#include "app/chart/realtime_chart_data_source.hpp"

// Counts live heap bytes, so the benchmark can show that memory stays flat.
namespace {
std::atomic<std::int64_t> gLiveBytes{0};
constexpr std::size_t kHeader = 16;  // keeps the default new alignment
}  // namespace

// The replacement pairs malloc with free itself; the compiler's pairing check cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!raw) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(raw) = size;
  gLiveBytes += static_cast<std::int64_t>(size);
  return raw + kHeader;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  gLiveBytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(raw));
  std::free(raw);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace corvantis::chart {
namespace {

constexpr int kBatch = 128;  // the bridge's largest real-time batch

struct Feed {
  RealtimeChartDataSource source;
  std::int64_t n = 0;
  double rateHz;
  explicit Feed(double rate) : rateHz(rate) {}

  RealtimeSamplePoint next() {
    const double t = static_cast<double>(n++) / rateHz;
    const double w = std::sin(t * 3.1);
    return {t, 2048 + 1000 * w, 100 * w, 300 * w, 40 + w, 500 * w, 12 + 0.1 * w};
  }
  // One batch the way the store ingests it: every point, then a trim.
  void batch(int count) {
    for (int i = 0; i < count; ++i) source.add(next());
    source.trim(600);
  }
  void seconds(double s) {
    const auto total = static_cast<std::int64_t>(s * rateHz);
    for (std::int64_t done = 0; done < total; done += kBatch) batch(static_cast<int>(std::min<std::int64_t>(kBatch, total - done)));
  }
};

void BM_IngestOneSecond(benchmark::State& state) {
  Feed feed(static_cast<double>(state.range(0)));
  feed.seconds(600);  // steady state: every level holds its full history
  for (auto _ : state) feed.seconds(1);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["share_of_1s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IngestOneSecond)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The two halves of an append on their own: the raw ring, and folding into the three levels.
void BM_RingAppend(benchmark::State& state) {
  models::RealtimeSampleRing ring;
  double t = 0;
  for (auto _ : state) {
    ring.addValues(t, 1, 2, 3, 4, 5, 6);
    t += 0.001;
    if (ring.count() > 6000) ring.trimForStore(600);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingAppend);

void BM_LodFold(benchmark::State& state) {
  models::RealtimeChartLod lod;
  std::int64_t n = 0;
  for (auto _ : state) {
    const double t = static_cast<double>(n++) * 0.001;
    const double w = std::sin(t * 3.1);
    lod.addValues(t, w, -w, 2 * w, w, 3 * w, 0.5 * w);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LodFold);

// One simulated hour at 1 kHz: the slowest single append, and the heap held at 10 and 60 minutes.
void BM_OneHourAt1kHz(benchmark::State& state) {
  for (auto _ : state) {
    const auto before = gLiveBytes.load();
    Feed feed(1000);
    double worstMicros = 0;
    double worstSteadyMicros = 0;  // after the first 20 minutes, once every array has its final size
    double heapAt10 = 0;
    double heapAt20 = 0;
    for (int minute = 1; minute <= 60; ++minute) {
      for (int b = 0; b < 60 * 1000 / kBatch + 1; ++b) {
        for (int i = 0; i < kBatch; ++i) {
          const auto p = feed.next();
          const auto t0 = std::chrono::steady_clock::now();
          feed.source.add(p);
          const auto t1 = std::chrono::steady_clock::now();
          const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
          worstMicros = std::max(worstMicros, us);
          if (minute > 20) worstSteadyMicros = std::max(worstSteadyMicros, us);
        }
        feed.source.trim(600);
      }
      if (minute == 10) heapAt10 = static_cast<double>(gLiveBytes.load() - before);
      if (minute == 20) heapAt20 = static_cast<double>(gLiveBytes.load() - before);
    }
    const double heapAt60 = static_cast<double>(gLiveBytes.load() - before);
    state.counters["worst_append_us"] = worstMicros;
    state.counters["worst_append_after_20min_us"] = worstSteadyMicros;
    state.counters["heap_MiB_10min"] = heapAt10 / (1 << 20);
    state.counters["heap_MiB_20min"] = heapAt20 / (1 << 20);
    state.counters["heap_MiB_60min"] = heapAt60 / (1 << 20);
  }
}
BENCHMARK(BM_OneHourAt1kHz)->Iterations(1)->Unit(benchmark::kSecond);

// The chart's per-frame request: 5 s before the window, up to the newest point, 1000 pixels of plot.
void BM_SnapshotForFrame(benchmark::State& state) {
  static Feed* feed = [] {
    auto* f = new Feed(1000);
    f->seconds(660);
    return f;
  }();
  const double window = static_cast<double>(state.range(0));
  const double endT = feed->source.latestT();
  const double startT = std::max(0.0, endT - window - 5);
  std::size_t segments = 0;
  for (auto _ : state) {
    auto snap = feed->source.snapshotForFrame(RealtimeChartSeries::position, startT, endT, 1000 / window);
    segments = snap.raw() ? 1 : snap.lod()->segmentsFor(RealtimeChartSeries::position).size();
    benchmark::DoNotOptimize(snap);
  }
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_SnapshotForFrame)->Arg(10)->Arg(600)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvantis::chart
