#pragma once
// Event streams.
//
// Broadcast: every event goes to the listeners present when it was emitted, each in a microtask of its
// own, never inside `emit`, in emit order. Events emitted while nobody listens are lost.
// SyncBroadcast: every event goes to the listeners inside `emit`, one after the other; its owner paces
// its source by it (listeners may pause, and the owner hears of every listen, resume and cancel).
// With both, a listener that throws goes to the loop's error hook; the other listeners still get the event.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/event_loop.hpp"
#include "platform/async/subscription.hpp"

namespace corvantis::async {

namespace detail {
template <class E>
struct Listener {
  std::function<void(const E&)> handler;
  bool active = true;
};
}  // namespace detail

// What a listener sees of a stream.
template <class E>
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual Subscription listen(std::function<void(const E&)> handler) = 0;
};

template <class E>
class Broadcast : public EventStream<E> {
 public:
  Broadcast() : _listeners(std::make_shared<std::vector<std::shared_ptr<detail::Listener<E>>>>()) {}

  Subscription listen(std::function<void(const E&)> handler) override {
    auto listener = std::make_shared<detail::Listener<E>>();
    listener->handler = std::move(handler);
    _listeners->push_back(listener);
    std::weak_ptr<std::vector<std::shared_ptr<detail::Listener<E>>>> weakList = _listeners;
    return Subscription([weakList, listener] {
      listener->active = false;
      if (auto list = weakList.lock()) std::erase(*list, listener);
    });
  }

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

namespace detail {
template <class E>
struct SyncListener {
  std::function<void(const E&)> handler;
  bool active = true;
  bool paused = false;
  std::deque<E> held;  // what arrived while paused
};
}  // namespace detail

template <class E>
class SyncBroadcast final : public EventStream<E> {
 public:
  SyncBroadcast() : _state(std::make_shared<State>()) {}
  SyncBroadcast(const SyncBroadcast&) = delete;
  SyncBroadcast& operator=(const SyncBroadcast&) = delete;
  ~SyncBroadcast() override { _state->onChange = {}; }

  // Runs after every listen, resume and cancel (never inside `emit` on its own account).
  void setOnChange(std::function<void()> onChange) { _state->onChange = std::move(onChange); }

  Subscription listen(std::function<void(const E&)> handler) override {
    auto listener = std::make_shared<Listener>();
    listener->handler = std::move(handler);
    _state->listeners.push_back(listener);
    std::weak_ptr<State> weakState = _state;
    Subscription subscription(
        [weakState, listener] {
          listener->active = false;
          auto state = weakState.lock();
          if (!state) return;
          std::erase(state->listeners, listener);
          state->changed();
        },
        [weakState, listener](bool pause) {
          auto state = weakState.lock();
          if (!state || !listener->active || listener->paused == pause) return;
          listener->paused = pause;
          if (pause) return;
          while (!listener->held.empty() && listener->active && !listener->paused) {
            E event = std::move(listener->held.front());
            listener->held.pop_front();
            deliver(*listener, event);
          }
          state->changed();
        });
    _state->changed();
    return subscription;
  }

  // Hands `event` to every listener present now, in the order they subscribed; a paused listener gets it
  // when it resumes.
  void emit(const E& event) {
    const auto listeners = _state->listeners;  // a handler may listen or cancel
    for (const auto& listener : listeners) {
      if (!listener->active) continue;
      if (listener->paused) {
        listener->held.push_back(event);
      } else {
        deliver(*listener, event);
      }
    }
  }

  std::size_t listenerCount() const { return _state->listeners.size(); }
  std::size_t pausedCount() const {
    std::size_t n = 0;
    for (const auto& listener : _state->listeners) n += listener->paused ? 1 : 0;
    return n;
  }

 private:
  using Listener = detail::SyncListener<E>;
  struct State {
    std::vector<std::shared_ptr<Listener>> listeners;
    std::function<void()> onChange;
    void changed() {
      if (onChange) onChange();
    }
  };

  static void deliver(Listener& listener, const E& event) {
    try {
      listener.handler(event);
    } catch (...) {
      if (auto* loop = EventLoop::currentOrNull()) {
        loop->reportError(std::current_exception());
      }
    }
  }

  std::shared_ptr<State> _state;
};

}  // namespace corvantis::async
