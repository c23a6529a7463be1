// Cost of the loop's hot paths: a posted task, a microtask, a timer, and a future awaited by a task.
#include <benchmark/benchmark.h>

#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::async {
namespace {

void BM_PostAndRun(benchmark::State& state) {
  ManualLoop loop;
  int count = 0;
  for (auto _ : state) {
    loop.post([&] { ++count; });
    loop.runUntilIdle();
  }
  benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_PostAndRun);

void BM_TimerFire(benchmark::State& state) {
  ManualLoop loop;
  int count = 0;
  for (auto _ : state) {
    auto t = loop.setTimeout(Duration(10), [&] { ++count; });
    loop.advance(Duration(10));
  }
  benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_TimerFire);

Task<int> awaitOne(Future<int> f) {
  int v = co_await f;
  co_return v;
}

void BM_FutureAwait(benchmark::State& state) {
  ManualLoop loop;
  long total = 0;
  for (auto _ : state) {
    Completer<int> c;
    auto result = startFuture(awaitOne(c.future()));
    c.complete(1);
    loop.runUntilIdle();
    total += result.get();
  }
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_FutureAwait);

}  // namespace
}  // namespace corvantis::async
