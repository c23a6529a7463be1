#pragma once
// The store's running operations: eager coroutines that run synchronously up to their first suspension
// and free themselves at their end. The scope counts them so that the store can check none outlives it.

#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>

#include "platform/async/task.hpp"

namespace corvantis::state {

class TaskScope {
 public:
  TaskScope() : _running(std::make_shared<std::size_t>(0)) {}
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Starts `task` now. A failure that escapes it goes to the loop's error hook.
  void spawn(async::Task<void> task) { run(std::move(task), _running, &async::EventLoop::current()); }
  std::size_t running() const { return *_running; }

 private:
  struct Detached {
    struct promise_type {
      Detached get_return_object() noexcept { return {}; }
      std::suspend_never initial_suspend() noexcept { return {}; }
      std::suspend_never final_suspend() noexcept { return {}; }
      void return_void() noexcept {}
      void unhandled_exception() noexcept { std::terminate(); }
    };
  };

  static Detached run(async::Task<void> task, std::shared_ptr<std::size_t> running, async::EventLoop* loop) {
    ++*running;
    std::exception_ptr failure;
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    --*running;
    if (failure) loop->reportError(failure);
  }

  std::shared_ptr<std::size_t> _running;
};

}  // namespace corvantis::state
