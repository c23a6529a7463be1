#pragma once
// Future<T>: a shared result that completes once, through its Completer<T>.
//
// A completed future resumes each of its waiters as a microtask on the waiter's loop, never inline in the
// completing call; awaiting a future that is already complete also resumes in a microtask. Several
// coroutines may await one future; each receives a copy of the value (or the failure).

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/event_loop.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::async {

namespace detail {
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
struct FutureState : std::enable_shared_from_this<FutureState<T>> {
  // monostate while pending.
  std::variant<std::monostate, Stored<T>, std::exception_ptr> result;
  struct Waiter {
    EventLoop* loop;
    Callback resume;
  };
  std::vector<Waiter> waiters;

  bool completed() const { return result.index() != 0; }

  // The state stays alive until every queued resumption has run.
  void addWaiter(EventLoop& loop, Callback resume) {
    if (completed()) {
      loop.queueMicrotask([self = this->shared_from_this(), resume = std::move(resume)]() mutable { resume(); });
    } else {
      waiters.push_back({&loop, std::move(resume)});
    }
  }

  void settleValue(Stored<T> value) {
    if (completed()) throw StateError("Future already completed");
    result.template emplace<1>(std::move(value));
    wake();
  }
  void settleError(std::exception_ptr error) {
    if (completed()) throw StateError("Future already completed");
    result.template emplace<2>(std::move(error));
    wake();
  }
  void wake() {
    // Moved out first: a resumed waiter may drop the last reference to this state.
    auto pending = std::move(waiters);
    waiters.clear();
    for (auto& waiter : pending) {
      waiter.loop->queueMicrotask(
          [self = this->shared_from_this(), resume = std::move(waiter.resume)]() mutable { resume(); });
    }
  }
};
}  // namespace detail

template <class T>
class Completer;

template <class T = void>
class Future {
 public:
  using ValueType = T;

  // Already completed futures.
  template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
  static Future value(U v) {
    Future f(std::make_shared<detail::FutureState<T>>());
    f._state->result.template emplace<1>(std::move(v));
    return f;
  }
  template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
  static Future done() {
    Future f(std::make_shared<detail::FutureState<T>>());
    f._state->result.template emplace<1>();
    return f;
  }
  static Future error(std::exception_ptr e) {
    Future f(std::make_shared<detail::FutureState<T>>());
    f._state->result.template emplace<2>(std::move(e));
    return f;
  }

  bool isCompleted() const { return _state->completed(); }
  bool hasError() const { return _state->result.index() == 2; }

  // The outcome of a completed future: its value, or its failure rethrown. A pending one is a StateError.
  detail::Stored<T> get() const {
    if (!isCompleted()) throw StateError("Future not completed");
    if (hasError()) std::rethrow_exception(std::get<2>(_state->result));
    return std::get<1>(_state->result);
  }
  std::exception_ptr errorOrNull() const { return hasError() ? std::get<2>(_state->result) : nullptr; }

  // Runs `callback` with this future as a microtask on the current loop once the future is complete.
  // The callback does not keep the future alive: a future nobody can complete is freed with it.
  void onComplete(UniqueFunction<void(const Future&)> callback) const {
    auto* state = _state.get();  // alive while its resumptions run
    _state->addWaiter(EventLoop::current(), [state, callback = std::move(callback)]() mutable {
      callback(Future(state->shared_from_this()));
    });
  }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<detail::FutureState<T>> state;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) const {
        state->addWaiter(EventLoop::current(), [h] { h.resume(); });
      }
      T await_resume() const {
        if (state->result.index() == 2) std::rethrow_exception(std::get<2>(state->result));
        if constexpr (!std::is_void_v<T>) return std::get<1>(state->result);
      }
    };
    return Awaiter{_state};
  }

 private:
  friend class Completer<T>;
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : _state(std::move(state)) {}
  std::shared_ptr<detail::FutureState<T>> _state;
};

template <class T = void>
class Completer {
 public:
  Completer() : _state(std::make_shared<detail::FutureState<T>>()) {}

  Future<T> future() const { return Future<T>(_state); }
  bool isCompleted() const { return _state->completed(); }

  // Completing twice is a StateError.
  template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
  void complete(U value) const {
    _state->settleValue(detail::Stored<T>(std::move(value)));
  }
  template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
  void complete() const {
    _state->settleValue(detail::Unit{});
  }
  void completeError(std::exception_ptr error) const { _state->settleError(std::move(error)); }

 private:
  std::shared_ptr<detail::FutureState<T>> _state;
};

}  // namespace corvantis::async
