// The real-time page for a long while: the application's window offscreen on the real bridge, servo 5
// of tools/servo_sim sampled at 1,000 Hz. Every minute a line with the resident set, the allocator's
// bytes in use and free, CPU time and the sample rate; at the end the growth after the
// first 15 minutes.
//
//   realtime_soak [--minutes N] (default 30)
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/sessions/live_session.hpp"
#include "bench/sessions/process_memory.hpp"
#include "host/linux/large_blocks.hpp"

namespace {

using namespace corvantis;

int usage() {
  std::fprintf(stderr, "usage: realtime_soak [--minutes N]   (1 <= N <= 10000, default 30)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long minutes = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") != 0 || i + 1 >= argc) return usage();
    char* end = nullptr;
    minutes = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || minutes < 1 || minutes > 10000) return usage();
  }
  // The process as the Linux host sets it up.
  host::keepLargeBlocksMapped();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::installThemeOrExit("realtime_soak");
  bench::LiveSession live("realtime_soak", 1000);

  const auto start = bench::processMemory();
  std::printf("minute rss_mb heap_in_use_mb heap_free_mb cpu_s samples_per_s\n");
  std::printf("%6d %6.1f %14.1f %12.1f %5.1f %13s\n", 0, start.rssMb, start.heapInUseMb, start.heapFreeMb,
              start.cpuSeconds, "-");
  std::fflush(stdout);
  double rssAt15 = start.rssMb;
  bench::ProcessMemory now = start;
  for (long minute = 1; minute <= minutes; ++minute) {
    bench::runEventsFor(60000);
    now = bench::processMemory();
    const auto& source = live.session.store.chartDataSource();
    // The store keeps the newest 6000 raw samples: the rate is the last 5 s's.
    const double rate = source.isNotEmpty() ? live.timesAfter(source.latestT() - 5.0).size() / 5.0 : 0.0;
    std::printf("%6ld %6.1f %14.1f %12.1f %5.1f %13.0f\n", minute, now.rssMb, now.heapInUseMb, now.heapFreeMb,
                now.cpuSeconds, rate);
    std::fflush(stdout);
    if (minute == 15) rssAt15 = now.rssMb;
  }
  if (minutes > 15) {
    std::printf("rss after 15 min %.1f MB, at the end %.1f MB: %.2f MB per hour after the first 15 minutes\n",
                rssAt15, now.rssMb, (now.rssMb - rssAt15) * 60.0 / static_cast<double>(minutes - 15));
  }
  live.exit(0);
}
