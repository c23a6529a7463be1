#pragma once
// Runs jobs one at a time, in the order they were queued. A job is a function that makes a Task; it is
// called when every job before it has finished (each job starts in a microtask, never inside `enqueue`).
// A failed job never stops the queue: `enqueue` swallows the failure, `enqueueValue` returns it.

#include <deque>
#include <memory>

#include "platform/async/task.hpp"

namespace corvantis::async {

class JobQueue {
 public:
  template <class T>
  using Job = UniqueFunction<Task<T>()>;

  JobQueue() : _state(std::make_shared<State>()) {}
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Completes when the job has ended, whether it succeeded or failed.
  Future<void> enqueue(Job<void> job) {
    Completer<void> done;
    _push([job = std::move(job), done]() mutable { return _runSwallowing(std::move(job), done); });
    return done.future();
  }

  template <class T>
  Future<T> enqueueValue(Job<T> job) {
    Completer<T> result;
    _push([job = std::move(job), result]() mutable { return _runValue<T>(std::move(job), result); });
    return result.future();
  }

  // Jobs queued or running.
  std::size_t size() const { return _state->jobs.size() + (_state->running ? 1 : 0); }

 private:
  struct State {
    std::deque<Job<void>> jobs;
    bool running = false;
  };

  void _push(Job<void> wrapped) {
    _state->jobs.push_back(std::move(wrapped));
    if (!_state->running) {
      _state->running = true;
      EventLoop::current().queueMicrotask([state = _state] { spawn(_drain(state)); });
    }
  }

  static Task<void> _drain(std::shared_ptr<State> state) {
    while (!state->jobs.empty()) {
      auto job = std::move(state->jobs.front());
      state->jobs.pop_front();
      co_await job();  // wrapped jobs never throw
      if (!state->jobs.empty()) co_await _nextMicrotask();
    }
    state->running = false;
  }

  // Each job starts in a microtask of its own, as it would when chained behind the previous one.
  struct MicrotaskHop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { EventLoop::current().queueMicrotask([h] { h.resume(); }); }
    void await_resume() const noexcept {}
  };
  static MicrotaskHop _nextMicrotask() { return {}; }

  static Task<void> _runSwallowing(Job<void> job, Completer<void> done) {
    try {
      co_await job();
    } catch (...) {
    }
    done.complete();
  }

  template <class T>
  static Task<void> _runValue(Job<T> job, Completer<T> result) {
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await job();
        result.complete();
      } else {
        auto value = co_await job();
        result.complete(std::move(value));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) result.completeError(failure);
  }

  std::shared_ptr<State> _state;
};

}  // namespace corvantis::async
