#include "app/qt_loop.hpp"

namespace corvantis {

QtLoop::QtLoop() : _start(std::chrono::steady_clock::now()), _thread(std::this_thread::get_id()), _scope(this) {
  _timer.setSingleShot(true);
  // Coarse timers may fire up to 5 % late: the 16 ms preview and frame timers need the precise kind.
  _timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&_timer, &QTimer::timeout, &_context, [this] { _pass(); });
}

QtLoop::~QtLoop() { shut(); }

async::Duration QtLoop::monotonicNow() const {
  return std::chrono::duration_cast<async::Duration>(std::chrono::steady_clock::now() - _start);
}

std::int64_t QtLoop::wallNowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void QtLoop::wakeUp() {
  // Inside a pass the loop runs what is ready and re-arms its timer at the end anyway. The thread is
  // checked first: `_inPass` belongs to the loop's thread.
  if (std::this_thread::get_id() == _thread && _inPass) return;
  // One queued pass at a time, from any thread; a queued call to a deleted context is dropped by Qt.
  if (_passQueued.exchange(true)) return;
  QMetaObject::invokeMethod(&_context, [this] { _pass(); }, Qt::QueuedConnection);
}

void QtLoop::_pass() {
  _passQueued = false;
  if (_inPass) return;  // a nested Qt event loop: the outer pass runs what is ready when it returns
  _inPass = true;
  runReady();
  _inPass = false;
  _rearm();
}

void QtLoop::_rearm() {
  const auto delay = nextDelay();
  if (!delay) {
    _timer.stop();
    return;
  }
  // Rounded up: a firing before the due time would find nothing due and spin.
  const auto ms = (delay->count() + 999) / 1000;
  _timer.start(static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max())));
}

}  // namespace corvantis
