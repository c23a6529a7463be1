/*
 * Implements the loop: posted tasks wait in a mutex-guarded macrotask deque, timers wait in a map
 * ordered by (due time, sequence number) until `_moveDueTimers` turns due ones into macrotasks,
 * and microtasks are drained after each macrotask. `runOneMacrotask` is the step both drivers
 * share: ManualLoop jumps its own clock from one due time to the next, while ThreadLoop blocks on
 * the condition variable between steps. A thread-local pointer, set by CurrentScope around task
 * execution, tells `current()` which loop is running. A Timer handle shares its TimerState with
 * the map, and a null `loop` in that state marks it dead.
 */
#include "platform/async/event_loop.hpp"

#include <iostream>

#include "platform/core/failure.hpp"

namespace corvantis::async {

namespace {
thread_local EventLoop* tCurrentLoop = nullptr;

void defaultErrorHook(std::exception_ptr error) {
  std::cerr << "Uncaught error: " << failureText(error) << std::endl;
}
}  // namespace

void Timer::cancel() {
  // A null loop means the timer already fired as a one-shot, was cancelled, or its loop shut; then
  // only this handle's reference is dropped.
  if (_state && _state->loop) _state->loop->_cancel(*_state);
  _state.reset();
}

EventLoop::CurrentScope::CurrentScope(EventLoop* loop) : _previous(tCurrentLoop) { tCurrentLoop = loop; }
EventLoop::CurrentScope::~CurrentScope() { tCurrentLoop = _previous; }

EventLoop::EventLoop() : _errorHook(defaultErrorHook) {}

EventLoop::~EventLoop() { shut(); }

void EventLoop::shut() {
  std::deque<Callback> dropped;
  {
    std::lock_guard lock(_mutex);
    _shut = true;
    dropped.swap(_macrotasks);
  }
  // Cleared first so that a Timer handle cancelled after shut never calls into this loop.
  for (auto& [key, state] : _timers) state->loop = nullptr;
  auto timers = std::move(_timers);
  auto microtasks = std::move(_microtasks);
  // The dropped tasks are destroyed here, outside the lock: their captures may post again.
}

void EventLoop::post(Callback task) {
  {
    std::lock_guard lock(_mutex);
    // After shut the task is dropped; it is destroyed on return, outside the lock.
    if (_shut) return;
    _macrotasks.push_back(std::move(task));
  }
  _wake.notify_all();
  wakeUp();
}

void EventLoop::queueMicrotask(Callback task) {
  // No lock: microtasks belong to the loop's own thread.
  _microtasks.push_back(std::move(task));
  wakeUp();
}

Timer EventLoop::setTimeout(Duration delay, Callback callback) {
  // A negative delay clamps to zero; the callback still waits for the next macrotask step and
  // never runs inline.
  if (delay < Duration::zero()) delay = Duration::zero();
  return _arm(now() + delay, Duration::zero(), std::move(callback), {});
}

Timer EventLoop::setInterval(Duration period, std::function<void()> callback) {
  // A zero period marks a one-shot in `_fire`, so the clamp keeps an interval periodic.
  if (period < Duration(1)) period = Duration(1);
  return _arm(now() + period, period, {}, std::move(callback));
}

Timer EventLoop::_arm(Duration due, Duration period, Callback oneShot, std::function<void()> periodic) {
  auto state = std::make_shared<detail::TimerState>();
  state->loop = this;
  state->due = due;
  state->period = period;
  // Breaks ties between equal due times: two timers due at 500 with seq 3 and 4 fire 3 first.
  state->seq = _nextTimerSeq++;
  state->oneShot = std::move(oneShot);
  state->periodic = std::move(periodic);
  _timers.emplace(TimerKey{due, state->seq}, state);
  wakeUp();
  return Timer(state);
}

void EventLoop::_cancel(detail::TimerState& state) {
  _timers.erase(TimerKey{state.due, state.seq});
  state.loop = nullptr;
  // Release the callback now: it may own resources (and a due firing checks `loop` anyway).
  auto oneShot = std::move(state.oneShot);
  auto periodic = std::move(state.periodic);
}

void EventLoop::_moveDueTimers() {
  const Duration t = now();
  while (!_timers.empty() && _timers.begin()->first.first <= t) {
    auto state = _timers.begin()->second;
    _timers.erase(_timers.begin());
    // Re-keyed when it runs, so a cancelled periodic timer is never re-armed. Until then it is in
    // neither place; `_cancel` of such a state erases nothing and marks it dead.
    std::lock_guard lock(_mutex);
    _macrotasks.push_back([this, state] { _fire(state); });
  }
}

void EventLoop::_fire(const std::shared_ptr<detail::TimerState>& state) {
  if (state->loop == nullptr) return;  // cancelled after it fell due
  if (state->period == Duration::zero()) {
    // Cleared before the call, so `isActive` is false inside the callback and a cancel from it
    // does nothing.
    state->loop = nullptr;
    auto callback = std::move(state->oneShot);
    callback();
    return;
  }
  // Example: period 100, due 1000, run late at 1250: the next due time is 1100, already past, so
  // the next step fires it again and the timer catches up one firing per macrotask.
  state->due += state->period;
  // A fresh seq orders it after timers already armed for the same instant.
  state->seq = _nextTimerSeq++;
  _timers.emplace(TimerKey{state->due, state->seq}, state);
  auto callback = state->periodic;  // a copy: the callback may cancel its own timer
  callback();
}

void EventLoop::_runGuarded(Callback& task) {
  try {
    task();
  } catch (...) {
    reportError(std::current_exception());
  }
}

bool EventLoop::runOneMacrotask() {
  _moveDueTimers();
  Callback task;
  {
    std::lock_guard lock(_mutex);
    if (_macrotasks.empty()) return false;
    task = std::move(_macrotasks.front());
    _macrotasks.pop_front();
  }
  CurrentScope scope(this);
  _runGuarded(task);
  // The task's captures are released before the microtasks it queued run.
  task = nullptr;
  drainMicrotasks();
  return true;
}

void EventLoop::drainMicrotasks() {
  // Needed here too because `runReady` drains microtasks before any macrotask sets a scope.
  CurrentScope scope(this);
  while (!_microtasks.empty()) {
    Callback task = std::move(_microtasks.front());
    _microtasks.pop_front();
    _runGuarded(task);
  }
}

void EventLoop::runReady() {
  drainMicrotasks();
  while (runOneMacrotask()) {
  }
}

void EventLoop::waitForWork(std::optional<Duration> deadline, const std::function<bool()>& stop) {
  std::unique_lock lock(_mutex);
  // `stop` is checked under the lock, and `notifyWaiters` takes that lock before notifying, so a
  // quit set between the check and the wait still wakes it.
  auto ready = [&] { return !_macrotasks.empty() || stop(); };
  if (!deadline) {
    _wake.wait(lock, ready);
    return;
  }
  const Duration remaining = *deadline - now();
  // A passed deadline returns at once, so the caller runs the due timer.
  if (remaining <= Duration::zero()) return;
  _wake.wait_for(lock, remaining, ready);
}

void EventLoop::notifyWaiters() {
  { std::lock_guard lock(_mutex); }
  _wake.notify_all();
}

void EventLoop::setErrorHook(std::function<void(std::exception_ptr)> hook) {
  _errorHook = hook ? std::move(hook) : defaultErrorHook;
}

void EventLoop::reportError(std::exception_ptr error) {
  try {
    _errorHook(error);
  } catch (...) {
    // A hook that throws falls back to the default hook, so the error still reaches standard
    // error.
    defaultErrorHook(std::current_exception());
  }
}

std::size_t EventLoop::pendingCount() const {
  std::lock_guard lock(_mutex);
  return _timers.size() + _macrotasks.size() + _microtasks.size();
}

std::optional<Duration> EventLoop::nextDelay() const {
  if (_timers.empty()) return std::nullopt;
  const Duration d = _timers.begin()->first.first - now();
  return d < Duration::zero() ? Duration::zero() : d;
}

EventLoop& EventLoop::current() {
  if (!tCurrentLoop) throw StateError("No event loop on this thread");
  return *tCurrentLoop;
}

EventLoop* EventLoop::currentOrNull() { return tCurrentLoop; }

// ManualLoop

ManualLoop::ManualLoop(std::int64_t wallClockStartMicros) : _wallStart(wallClockStartMicros), _scope(this) {}

ManualLoop::~ManualLoop() { shut(); }

void ManualLoop::runUntilIdle() { runReady(); }

void ManualLoop::advance(Duration span) {
  const Duration end = _now + span;
  runUntilIdle();
  while (true) {
    auto next = nextDelay();
    // Example: clock 0, span 250, timers due at 100 and 300: the clock moves to 100 and that timer
    // runs; 300 is past 250, so the loop stops and the clock is set to 250.
    if (!next || _now + *next > end) break;
    _now += *next;
    runUntilIdle();
  }
  // A blocking call inside a task may have moved the clock past the end already; it never runs back.
  if (_now < end) _now = end;
  runUntilIdle();
}

// ThreadLoop

ThreadLoop::ThreadLoop() : _start(std::chrono::steady_clock::now()) {}

ThreadLoop::~ThreadLoop() { shut(); }

Duration ThreadLoop::monotonicNow() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - _start);
}

std::int64_t ThreadLoop::wallNowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ThreadLoop::quit() {
  _quit = true;
  notifyWaiters();
}

void ThreadLoop::run() {
  CurrentScope scope(this);
  const auto stop = [this] { return _quit.load(); };
  while (!_quit) {
    drainMicrotasks();
    // A quit from a microtask stops the loop before another macrotask starts.
    if (_quit) break;
    if (runOneMacrotask()) continue;
    std::optional<Duration> deadline;
    // `waitForWork` takes an absolute deadline and recomputes what remains under the lock.
    if (auto delay = nextDelay()) deadline = now() + *delay;
    waitForWork(deadline, stop);
  }
  // Queued work is dropped here.
  shut();
}

}  // namespace corvantis::async
