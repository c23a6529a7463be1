#pragma once
// The host's message loop, run by a test that drives the real main window in its own process.
#include <windows.h>

#include <chrono>
#include <functional>

namespace corvantis::host {

// Runs the message loop until `done` holds or the time is up (liveness only: a busy machine just takes
// longer); whether it held.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// The messages already queued, and what they queue in turn, for `time`.
inline void pumpPending(std::chrono::milliseconds time = std::chrono::milliseconds(300)) {
  const auto end = std::chrono::steady_clock::now() + time;
  pumpUntil([&] { return std::chrono::steady_clock::now() > end; });
}

}  // namespace corvantis::host
