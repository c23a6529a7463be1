#pragma once
// The application's window offscreen on servo 5 of tools/servo_sim, on the real-time page at `hz`: what
// the rate benchmark and the soak run. Needs a QApplication; leave with `exit` (see PagesSession).
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/theme/theme.hpp"
#include "tests/support/pages_session.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/socat_pair.hpp"

namespace corvantis::bench {

// The application's fonts, or the end of the process.
inline void installThemeOrExit(const char* program) {
  if (!theme::installTheme()) {
    std::fprintf(stderr, "%s: the icon fonts did not load\n", program);
    std::_Exit(1);
  }
}

// Qt's event loop (and with it the store's) for `ms` of wall time, sleeping while there is nothing to do.
inline void runEventsFor(int ms) {
  QEventLoop events;
  QTimer::singleShot(ms, &events, &QEventLoop::quit);
  events.exec();
}

struct LiveSession {
  LiveSession(const char* program, std::int64_t hz) : session(pair->endA(), {1, 5}) {
    if (!session.opened) {
      std::fprintf(stderr, "%s: the port did not open: %s\n", program, session.openFailure.c_str());
      exit(1);
    }
    session.startRealtime(5, hz);
  }
  // The times of the chart's samples (seconds, oldest first) newer than `after`.
  std::vector<double> timesAfter(double after) const {
    const auto window = session.store.chartDataSource().rawSamples();
    const auto times = window.soaTimes();
    const auto first = std::upper_bound(times.begin(), times.end(), after);
    return {first, times.end()};
  }

  // std::_Exit skips destructors: the simulator and socat are ended here, or they would outlive the
  // process and load the machine.
  [[noreturn]] void exit(int code) {
    std::fflush(stdout);
    sim.reset();
    pair.reset();
    std::_Exit(code);
  }

  std::unique_ptr<serial::testing::SocatPair> pair = std::make_unique<serial::testing::SocatPair>();
  std::unique_ptr<testing::ServoSimProcess> sim =
      std::make_unique<testing::ServoSimProcess>(pair->endB(), std::vector<std::string>{"--ids", "1,5"});
  testing::PagesSession session;
};

}  // namespace corvantis::bench
