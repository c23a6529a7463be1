#pragma once
// Waiting on the current loop: `co_await delay(d)`, `co_await yieldNow()`, `withTimeout(future, d)`,
// and a stopwatch on the loop's monotonic clock.

#include <coroutine>
#include <memory>
#include <string>

#include "platform/async/future.hpp"

namespace corvantis::async {

// A future that did not complete in time.
class TimeoutException : public Failure {
 public:
  using Failure::Failure;
};

namespace detail {
struct DelayAwaiter {
  Duration span;
  Timer timer;  // lives in the awaiting frame: destroying the frame cancels the wait
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    timer = EventLoop::current().setTimeout(span, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

struct YieldAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    EventLoop::current().post([h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

// Resumes once `span` has passed, from a timer's macrotask.
inline detail::DelayAwaiter delay(Duration span) { return {span, {}}; }

// Resumes after one trip through the macrotask queue: behind every task and message already queued.
inline detail::YieldAwaiter yieldNow() { return {}; }

// A future that completes like `future`, or fails with TimeoutException(message) once `span` has passed.
// When `future` wins, the timer is cancelled.
template <class T>
Future<T> withTimeout(Future<T> future, Duration span, std::string message = "Future not completed") {
  Completer<T> result;
  auto& loop = EventLoop::current();
  auto timer = std::make_shared<Timer>(loop.setTimeout(span, [result, message] {
    if (!result.isCompleted()) result.completeError(std::make_exception_ptr(TimeoutException(message)));
  }));
  future.onComplete([result, timer](const Future<T>& future) {
    timer->cancel();
    if (result.isCompleted()) return;
    if (auto error = future.errorOrNull()) {
      result.completeError(error);
    } else if constexpr (std::is_void_v<T>) {
      result.complete();
    } else {
      result.complete(future.get());
    }
  });
  return result.future();
}

// Measures monotonic time on a loop; stopped and at zero when made.
class Stopwatch {
 public:
  explicit Stopwatch(const EventLoop& loop) : _loop(&loop) {}
  void start() {
    if (!_running) {
      _startedAt = _loop->now();
      _running = true;
    }
  }
  void stop() {
    if (_running) {
      _accumulated += _loop->now() - _startedAt;
      _running = false;
    }
  }
  void reset() {
    _accumulated = Duration::zero();
    _startedAt = _loop->now();
  }
  bool isRunning() const { return _running; }
  Duration elapsed() const { return _accumulated + (_running ? _loop->now() - _startedAt : Duration::zero()); }

 private:
  const EventLoop* _loop;
  bool _running = false;
  Duration _startedAt{0};
  Duration _accumulated{0};
};

}  // namespace corvantis::async
