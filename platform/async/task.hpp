#pragma once
// Task<T>: a lazy coroutine. It starts when awaited (`co_await std::move(task)`), or when handed to
// `spawn` / `startFuture`, which start it at once: it runs synchronously up to its first suspension.
// An exception thrown inside a task reaches its awaiter; one that escapes a spawned task goes to the
// loop's error hook.
//
// Coroutine rules (g++ 12): no co_await inside a catch block; co_await only as a statement or as
// `auto x = co_await ...;`; parameters by value; no capturing coroutine lambdas.

#include <coroutine>
#include <exception>
#include <utility>
#include <variant>

#include "platform/async/future.hpp"

namespace corvantis::async {

template <class T = void>
class Task;

namespace detail {

template <class T>
struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::variant<std::monostate, Stored<T>, std::exception_ptr> result;

  std::suspend_always initial_suspend() noexcept { return {}; }
  // Without guaranteed tail calls (g++ at -O0 has none), symmetric transfer grows the stack on every
  // synchronous completion. So the awaiter resumes the task itself and learns whether it finished
  // before suspending; only a task that suspended resumes its awaiter from its final suspension.
  enum class Phase { starting, suspended, finishedInline };
  Phase phase = Phase::starting;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& promise = h.promise();
      if (promise.phase == Phase::starting) {
        promise.phase = Phase::finishedInline;  // back to the awaiter's resume() call
        return;
      }
      // The awaiter may destroy this frame while it runs: touch nothing after this call.
      std::coroutine_handle<> next = promise.continuation;
      next.resume();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }

  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(result));
  }
};

template <class T>
struct TaskPromise : TaskPromiseBase<T> {
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& value) {
    this->result.template emplace<1>(std::forward<U>(value));
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase<void> {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept { this->result.template emplace<1>(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (_handle) _handle.destroy();
      _handle = std::exchange(other._handle, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (_handle) _handle.destroy();
  }

  // Awaiting starts the task; only an rvalue task can be awaited, and only once.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return false; }
      bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
        auto& promise = handle.promise();
        promise.continuation = awaiting;
        handle.resume();
        if (promise.phase == detail::TaskPromiseBase<T>::Phase::finishedInline) return false;
        promise.phase = detail::TaskPromiseBase<T>::Phase::suspended;
        return true;
      }
      T await_resume() { return handle.promise().take(); }
    };
    return Awaiter{_handle};
  }

 private:
  friend struct detail::TaskPromise<T>;
  explicit Task(Handle handle) : _handle(handle) {}
  Handle _handle;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// A coroutine that starts at once and frees itself when it ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

inline Detached runDetached(Task<void> task, EventLoop* loop) {
  try {
    co_await std::move(task);
  } catch (...) {
    loop->reportError(std::current_exception());
  }
}

template <class T>
Detached runIntoCompleter(Task<T> task, Completer<T> completer) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      completer.complete();
    } else {
      auto value = co_await std::move(task);
      completer.complete(std::move(value));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) completer.completeError(failure);
}
}  // namespace detail

// Starts `task` now; a failure that escapes it goes to the current loop's error hook.
inline void spawn(Task<void> task) { detail::runDetached(std::move(task), &EventLoop::current()); }

// Starts `task` now and returns a future of its outcome.
template <class T>
Future<T> startFuture(Task<T> task) {
  Completer<T> completer;
  auto future = completer.future();
  detail::runIntoCompleter<T>(std::move(task), completer);
  return future;
}

}  // namespace corvantis::async
