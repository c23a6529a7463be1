#pragma once
// The single-threaded event loop that every worker runs.
//
// Guarantees:
// - A posted task never runs inline: it runs as a macrotask, in FIFO order with every other posted task,
//   timer firing and port message. `post` may be called from any thread.
// - After every macrotask the microtask queue is drained in FIFO order, including microtasks queued while
//   draining.
// - Timers due at the same instant run in arming order. A periodic timer's next due time is its previous
//   due time plus its period, so its firings stay on one grid however late each one runs. A cancelled
//   timer never runs, even when it was already due.
// - An exception that escapes a macrotask or microtask goes to the loop's error hook; the loop goes on.
// - Everything but `post` (and ThreadLoop::quit) belongs to the loop's own thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/unique_function.hpp"

namespace corvantis::async {

// Monotonic time and time spans on a loop, in microseconds.
using Duration = std::chrono::microseconds;
using Callback = UniqueFunction<void()>;

class EventLoop;

namespace detail {
struct TimerState {
  EventLoop* loop = nullptr;  // null once cancelled, fired (one-shot) or the loop is gone
  Duration due{0};
  Duration period{0};  // zero for one-shot timers
  std::uint64_t seq = 0;
  Callback oneShot;
  std::function<void()> periodic;
};
}  // namespace detail

// A handle to an armed timer. Destroying or reassigning the handle cancels the timer, so an owner that
// goes away takes its pending timers with it.
class [[nodiscard]] Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : _state(std::move(state)) {}
  Timer(Timer&& other) noexcept : _state(std::move(other._state)) {}
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      _state = std::move(other._state);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel();
  // True while the timer can still fire.
  bool isActive() const { return _state && _state->loop != nullptr; }

 private:
  std::shared_ptr<detail::TimerState> _state;
};

class EventLoop {
 public:
  EventLoop();
  virtual ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread. Dropped silently once the loop is gone or has been shut.
  void post(Callback task);
  void queueMicrotask(Callback task);
  Timer setTimeout(Duration delay, Callback callback);
  // Periods below one microsecond count as one microsecond.
  Timer setInterval(Duration period, std::function<void()> callback);

  // Monotonic time since the loop was made.
  Duration now() const { return monotonicNow(); }
  // Wall-clock time in microseconds since the Unix epoch.
  std::int64_t wallClockMicros() const { return wallNowMicros(); }

  // Receives every exception that escapes a task; the default hook writes it to standard error.
  void setErrorHook(std::function<void(std::exception_ptr)> hook);
  void reportError(std::exception_ptr error);

  // Armed timers plus queued macrotasks and microtasks.
  std::size_t pendingCount() const;
  // Time until the next armed timer is due (zero when one is overdue), or none.
  std::optional<Duration> nextDelay() const;

  // The loop whose task is running on this thread, or the one bound to it (ManualLoop, ThreadLoop::run).
  static EventLoop& current();
  static EventLoop* currentOrNull();

  // Runs every macrotask that is ready now (posted tasks and due timers), each followed by its
  // microtasks, until none is ready. Used by loops driven from outside (tests, a host toolkit).
  void runReady();

 protected:
  virtual Duration monotonicNow() const = 0;
  virtual std::int64_t wallNowMicros() const = 0;
  // Called after a task was posted (possibly from another thread), a microtask queued or a timer armed,
  // so that a loop driven by a host toolkit can schedule its next `runReady`: a microtask queued from
  // the toolkit's own handler must not wait for the next macrotask.
  virtual void wakeUp() {}

  // Moves due timers to the macrotask queue, runs one macrotask and its microtasks.
  bool runOneMacrotask();
  void drainMicrotasks();
  // Blocks until a task is posted, `deadline` passes, or `stop` answers true (checked under the lock).
  void waitForWork(std::optional<Duration> deadline, const std::function<bool()>& stop);
  void notifyWaiters();
  // Drops every queued task and timer and refuses new posts; for a loop that has stopped for good.
  void shut();

  // Binds this loop as the current loop of the calling thread for the scope's lifetime.
  class CurrentScope {
   public:
    explicit CurrentScope(EventLoop* loop);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    EventLoop* _previous;
  };

 private:
  friend class Timer;
  using TimerKey = std::pair<Duration, std::uint64_t>;

  Timer _arm(Duration due, Duration period, Callback oneShot, std::function<void()> periodic);
  void _cancel(detail::TimerState& state);
  void _moveDueTimers();
  void _fire(const std::shared_ptr<detail::TimerState>& state);
  void _runGuarded(Callback& task);

  // Shared with senders on other threads.
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Callback> _macrotasks;
  bool _shut = false;

  // Loop thread only.
  std::deque<Callback> _microtasks;
  std::map<TimerKey, std::shared_ptr<detail::TimerState>> _timers;
  std::uint64_t _nextTimerSeq = 0;
  std::function<void(std::exception_ptr)> _errorHook;
};

// A loop with a manual clock, for tests. Nothing runs until the test drives it.
class ManualLoop final : public EventLoop {
 public:
  // Binds itself as the current loop of the constructing thread while it lives.
  explicit ManualLoop(std::int64_t wallClockStartMicros = 1'700'000'000'000'000);
  ~ManualLoop() override;

  // Runs ready macrotasks (and pending microtasks) until nothing is ready; the clock stands still.
  void runUntilIdle();
  // Moves the clock forward by `span`, running every timer that falls due on the way at its due time,
  // in order, each with its microtasks; then runs until idle at the end time (or later, when a task
  // moved the clock on with advanceClock meanwhile).
  void advance(Duration span);
  // Moves the clock without running anything (time that passes inside a blocking call).
  void advanceClock(Duration span) { _now += span; }
  // Blocks until another thread has posted a task (returns at once when one is queued); the clock stands
  // still. For tests and benchmarks that wait on a real worker thread.
  void waitForPost() {
    waitForWork(std::nullopt, [] { return false; });
  }

 protected:
  Duration monotonicNow() const override { return _now; }
  std::int64_t wallNowMicros() const override { return _wallStart + _now.count(); }

 private:
  Duration _now{0};
  std::int64_t _wallStart;
  CurrentScope _scope;
};

// A loop on a real clock that runs on the thread calling `run` until `quit`.
class ThreadLoop final : public EventLoop {
 public:
  ThreadLoop();
  ~ThreadLoop() override;

  void run();
  // Any thread. `run` returns after the macrotask in progress; what is still queued is dropped.
  void quit();

 protected:
  Duration monotonicNow() const override;
  std::int64_t wallNowMicros() const override;

 private:
  std::chrono::steady_clock::time_point _start;
  std::atomic<bool> _quit{false};
};

}  // namespace corvantis::async
