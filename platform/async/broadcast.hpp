#pragma once
// A broadcast stream: every event goes to the listeners present when it was emitted, each in a
// microtask of its own, never inside `emit`, in emit order. Events emitted while nobody listens are lost.
// A listener that throws goes to the loop's error hook; the other listeners still get the event.

#include <functional>
#include <memory>
#include <vector>

#include "platform/async/event_loop.hpp"

namespace corvantis::async {

namespace detail {
template <class E>
struct Listener {
  std::function<void(const E&)> handler;
  bool active = true;
};
}  // namespace detail

// Cancels its listener when destroyed.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      _cancel = std::exchange(other._cancel, {});
    }
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel() {
    if (auto c = std::exchange(_cancel, {})) c();
  }
  bool isActive() const { return static_cast<bool>(_cancel); }

 private:
  std::function<void()> _cancel;
};

template <class E>
class Broadcast {
 public:
  Broadcast() : _listeners(std::make_shared<std::vector<std::shared_ptr<detail::Listener<E>>>>()) {}

  Subscription listen(std::function<void(const E&)> handler) {
    auto listener = std::make_shared<detail::Listener<E>>();
    listener->handler = std::move(handler);
    _listeners->push_back(listener);
    std::weak_ptr<std::vector<std::shared_ptr<detail::Listener<E>>>> weakList = _listeners;
    return Subscription([weakList, listener] {
      listener->active = false;
      if (auto list = weakList.lock()) std::erase(*list, listener);
    });
  }

  bool hasListeners() const { return !_listeners->empty(); }

  void emit(E event) {
    if (_listeners->empty()) return;
    auto& loop = EventLoop::current();
    for (const auto& listener : *_listeners) {
      loop.queueMicrotask([listener, event] {
        if (listener->active) listener->handler(event);
      });
    }
  }

 private:
  std::shared_ptr<std::vector<std::shared_ptr<detail::Listener<E>>>> _listeners;
};

}  // namespace corvantis::async
