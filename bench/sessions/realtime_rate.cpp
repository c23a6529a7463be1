// The real-time page's live data against tools/servo_sim, as the end-to-end test runs it: samples per
// second, the sample interval's p50 and p99, and the share of late replies (an interval over twice the
// period asked for: that poll's reply came after the next one was due).
//
//   realtime_rate [--seconds N] (default 10) [--hz HZ] (default 1000)
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/sessions/live_session.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: realtime_rate [--seconds 1..3600] [--hz 1..1000]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 10, hz = 1000;
  for (int i = 1; i < argc; i += 2) {
    long* value = std::strcmp(argv[i], "--seconds") == 0 ? &seconds : std::strcmp(argv[i], "--hz") == 0 ? &hz : nullptr;
    if (!value || i + 1 >= argc) return usage();
    char* end = nullptr;
    *value = std::strtol(argv[i + 1], &end, 10);
    if (*end != '\0') return usage();
  }
  if (seconds < 1 || seconds > 3600 || hz < 1 || hz > 1000) return usage();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  corvantis::bench::installThemeOrExit("realtime_rate");
  corvantis::bench::LiveSession live("realtime_rate", hz);
  auto& source = live.session.store.chartDataSource();
  if (!corvantis::testing::spinUntil([&] { return source.isNotEmpty(); }, 30000)) {
    std::fprintf(stderr, "realtime_rate: no samples in 30 s\n");
    live.exit(1);
  }
  // Every sample from the first on, taken each half second (the ring is far larger than that).
  std::vector<double> times{source.latestT()};
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < seconds * 1000) {
    corvantis::bench::runEventsFor(500);
    const auto fresh = live.timesAfter(times.back());
    times.insert(times.end(), fresh.begin(), fresh.end());
  }
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  const auto quantileMs = [&](double q) {
    return gaps.empty() ? 0.0 : 1000 * gaps[static_cast<std::size_t>(q * static_cast<double>(gaps.size() - 1))];
  };
  const double period = 1.0 / static_cast<double>(hz);
  const auto late = std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g > 2 * period; });
  const double span = times.back() - times.front();
  std::printf("{\"hz\": %ld, \"seconds\": %.3f, \"samples\": %zu, \"samples_per_s\": %.1f, \"interval_p50_ms\": %.3f, "
              "\"interval_p99_ms\": %.3f, \"interval_max_ms\": %.3f, \"late_share\": %.4f}\n",
              hz, span, times.size(), span > 0 ? static_cast<double>(gaps.size()) / span : 0.0, quantileMs(0.5),
              quantileMs(0.99), quantileMs(1.0),
              gaps.empty() ? 0.0 : static_cast<double>(late) / static_cast<double>(gaps.size()));
  live.exit(0);
}
