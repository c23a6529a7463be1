// The launcher's warm start (marker present: digest, sweep, marker and host checks, no unpacking)
// against the SHA-256 of the same payload alone, over a payload of the shipped bundle's size. The goal:
// the warm start within the digest's time + 20 ms. The cold start (unpacking) is shown beside them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#include "launcher/launcher.hpp"

namespace {

namespace fs = std::filesystem;
using corvantis::launcher::LauncherSystem;

const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(BENCH_PAYLOAD, std::ios::binary);
    if (!in) throw std::runtime_error("missing " BENCH_PAYLOAD);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void PayloadDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvantis::launcher::payload_version_id(payload()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
}
BENCHMARK(PayloadDigest)->Unit(benchmark::kMillisecond);

void WarmStart(benchmark::State& state) {
  std::random_device seed;
  const fs::path data = fs::temp_directory_path() / ("corvantis-bench-launcher-" + std::to_string(seed()));
  int started = 0;
  const LauncherSystem system{[&] { return std::optional<fs::path>(data); },
                              [&](const corvantis::win32::ProcessStart&) { ++started; },
                              [](const std::string& text) { throw std::runtime_error(text); }};
  corvantis::launcher::run_launcher(payload(), {}, system);  // the cold start unpacks once
  for (auto _ : state) corvantis::launcher::run_launcher(payload(), {}, system);
  fs::remove_all(data);
  if (started != static_cast<int>(state.iterations()) + 1) state.SkipWithError("the host was not started every time");
}
BENCHMARK(WarmStart)->Unit(benchmark::kMillisecond);

// For comparison: a start without the marker, which removes the version folder and unpacks it again.
void ColdStart(benchmark::State& state) {
  std::random_device seed;
  const fs::path data = fs::temp_directory_path() / ("corvantis-bench-launcher-" + std::to_string(seed()));
  const LauncherSystem system{[&] { return std::optional<fs::path>(data); },
                              [](const corvantis::win32::ProcessStart&) {},
                              [](const std::string& text) { throw std::runtime_error(text); }};
  corvantis::launcher::run_launcher(payload(), {}, system);
  const fs::path marker = corvantis::launcher::versionsFolder(data) /
                          corvantis::launcher::payload_version_id(payload()) / ".payload_ready";
  for (auto _ : state) {
    fs::remove(marker);
    corvantis::launcher::run_launcher(payload(), {}, system);
  }
  fs::remove_all(data);
}
BENCHMARK(ColdStart)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
