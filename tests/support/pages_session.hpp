#pragma once
// The application's window offscreen on the real store, proxy, worker and Linux serial link, with the
// store on the Qt loop: the link is opened and the servos listed through the test's access to the store.
// Shared by the end-to-end page tests, the session benchmark and the soak. The process-wide bridge
// worker lives until the process ends: whoever holds a session leaves with std::_Exit.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/bridge_factory_io.hpp"
#include "app/qt_loop.hpp"
#include "app/views/app_root.hpp"
#include "tests/support/app_store_test_access.hpp"

namespace corvantis::testing {

// Runs Qt's events (and with them the store's loop) until `done` or `ms` of wall time have passed.
inline bool spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

struct PagesSession {
  using Access = state::AppStoreTestAccess;

  // Opens `port` at 1 Mbaud; `opened` tells whether it did.
  PagesSession(const std::string& port, const std::vector<std::int64_t>& servos)
      : bridge(createSerialPlatformBridge()),
        store(state::AppStore::Deps{loop, state::systemWallClock(), bridge, settings, dialog,
                                    state::systemFileReader()}),
        root(store) {
    root.resize(1400, 870);
    root.show();
    openFailure = connectAnswer(port);
    opened = openFailure.empty();
    Access::connected(store) = true;
    Access::currentPort(store) = port;
    Access::setServos(store, servos);
    store.notifyListeners();
  }

  // The bridge's own answer to the connect, with a bound that holds at any load (the store's wait for it
  // gives up at the store's 5 s answer time-out). Empty once connected, else the answer or its absence.
  std::string connectAnswer(const std::string& port) {
    std::optional<ServoEvent> answer;
    ServoRequestId id = 0;
    auto listening = bridge.events().listen([&](const ServoEvent& e) {
      if (e.requestId == id && !answer) answer = e;
    });
    id = bridge.connect(port, 1000000);
    if (!spinUntil([&] { return answer.has_value(); }, 120000)) return "no answer in 120 s";
    if (answer->kind.is<ServoEventKind::Connected>()) return {};
    return answer->kind.toString();
  }

  // Servo `id` on the real-time page, sampled at `hz`.
  void startRealtime(std::int64_t id, std::int64_t hz) {
    Access::selectedServoId(store) = id;
    store.setServoDebugFreq(hz);
    store.setCurrentView("realtime-plot");
  }

  QtLoop loop;
  ServoBridge& bridge;
  state::MemorySettingsStorage settings;
  state::NoFileDialog dialog;
  state::AppStore store;
  views::AppRoot root;
  bool opened = false;
  std::string openFailure;
};

}  // namespace corvantis::testing
