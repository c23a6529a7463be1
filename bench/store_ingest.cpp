// The store's handling of one real-time samples event per 8 ms flush (the proxy's flush interval): at
// 1 kHz a batch holds 8 samples, at 10 kHz 80. Per sample: the event dispatch, the chart time line, the
// data source's append (smoothing, ring, level of detail), the trim after the batch and the feedback.
// The batch is built anew each time, as the proxy hands over a fresh event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

class Bench : public StoreTest {
 public:
  void TestBody() override {}
  RequestId startSession() {
    auto& s = make();
    Access::connected(s) = true;
    Access::selectedServoId(s) = 1;
    s.setServoDebugFreq(1000);
    s.setCurrentView("realtime-plot");
    loop.runUntilIdle();
    const auto id = bridge.callsOf("startRealtime").back().id;
    bridge.events().emit(ServoEvent{id, Kind::RealtimeStarted{1, 1000}});
    return id;
  }
  using StoreTest::bridge;
  using StoreTest::destroy;
  using StoreTest::loop;
  using StoreTest::store;
};

void storeIngest(benchmark::State& state) {
  const auto perBatch = static_cast<int>(state.range(0));
  const std::int64_t stepUs = 8000 / perBatch;
  Bench bench;
  const auto id = bench.startSession();
  std::vector<RealtimeSample> batch(perBatch);
  std::int64_t us = 1'700'000'000'000'000;
  std::int64_t n = 0;
  for (auto _ : state) {
    for (auto& sample : batch) {
      us += stepUs;
      ++n;
      sample.timestampUs = us;
      sample.timestampMs = static_cast<std::uint64_t>(us / 1000);
      sample.position = 2048 + (n % 1024);
      sample.load = n % 100;
      sample.speed = n % 50;
      sample.temperature = 40;
      sample.current = n % 200;
      sample.voltage = 12.0;
      sample.status = "正常";
    }
    bench.bridge.events().emit(ServoEvent{id, ServoEventKind::RealtimeSamples{batch}});
    // Time passes for the feedback stopwatch; the store's timers are not run.
    bench.loop.advanceClock(std::chrono::milliseconds(8));
  }
  benchmark::DoNotOptimize(bench.store->chartDataSource().revision());
  state.SetItemsProcessed(state.iterations() * perBatch);
  state.counters["points"] = static_cast<double>(bench.store->chartDataSource().rawSamples().length());
  bench.destroy();
}
BENCHMARK(storeIngest)->Arg(8)->Arg(80)->ArgName("samplesPerBatch");

}  // namespace
}  // namespace corvantis::state::testing
