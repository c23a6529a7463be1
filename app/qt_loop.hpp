#pragma once
// Our event loop on the Qt main thread, so that the store runs there exactly as on the manual clock:
// posts arrive as queued calls, the loop's own timer queue keeps (due, arming order) and is driven by
// one precise single-shot QTimer at the earliest due time, and microtasks drain after every callback.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <limits>
#include <chrono>
#include <thread>

#include "platform/async/event_loop.hpp"

namespace corvantis {

class QtLoop final : public async::EventLoop {
 public:
  // On the Qt main thread, once the application object exists. Binds itself as that thread's loop.
  QtLoop();
  ~QtLoop() override;

 protected:
  async::Duration monotonicNow() const override;
  std::int64_t wallNowMicros() const override;
  void wakeUp() override;

 private:
  void _pass();
  void _rearm();

  std::chrono::steady_clock::time_point _start;
  std::thread::id _thread;
  QObject _context;
  QTimer _timer;
  std::atomic<bool> _passQueued{false};
  bool _inPass = false;
  CurrentScope _scope;
};

}  // namespace corvantis
