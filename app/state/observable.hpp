#pragma once
// Change notification for the pages and the tests: a listener list, an observable value and a
// selection that calls back only when the value it selects has changed. Notifications are synchronous.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/async/broadcast.hpp"

namespace corvantis::state {

using async::Subscription;

// A listener list. A listener added during a notification hears the next one, a listener removed during
// a notification is not called afterwards. After dispose nothing is called and nothing is added.
class Notifier {
 public:
  Notifier() : _state(std::make_shared<State>()) {}
  virtual ~Notifier() { _state->disposed = true; }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  Subscription addListener(std::function<void()> listener) {
    if (_state->disposed) return Subscription();
    auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
    _state->entries.push_back(entry);
    std::weak_ptr<State> weak = _state;
    return Subscription([weak, entry] {
      entry->active = false;
      if (auto state = weak.lock()) std::erase(state->entries, entry);
    });
  }

  void notifyListeners() const {
    if (_state->disposed) return;
    const auto snapshot = _state->entries;  // a listener may add or remove listeners
    for (const auto& entry : snapshot) {
      if (entry->active && !_state->disposed) entry->listener();
    }
  }

  void dispose() {
    _state->disposed = true;
    for (const auto& entry : _state->entries) entry->active = false;
    _state->entries.clear();
  }
  bool isDisposed() const { return _state->disposed; }
  std::size_t listenerCount() const { return _state->entries.size(); }

 private:
  struct Entry {
    std::function<void()> listener;
    bool active;
  };
  struct State {
    std::vector<std::shared_ptr<Entry>> entries;
    bool disposed = false;
  };
  std::shared_ptr<State> _state;
};

// A value that notifies its listeners on every set.
template <class T>
class ObservableValue : public Notifier {
 public:
  explicit ObservableValue(T initial) : _value(std::move(initial)) {}
  const T& value() const { return _value; }
  void set(T value) {
    if (isDisposed()) return;
    _value = std::move(value);
    notifyListeners();
  }

 private:
  T _value;
};

// Re-reads `selector` on each notification of `source` and calls `onChanged` only when the selected
// value differs from the one seen last (compared with ==; containers element by element).
template <class T>
class Selection {
 public:
  Selection(Notifier& source, std::function<T()> selector, std::function<void(const T&)> onChanged)
      : _selector(std::move(selector)), _onChanged(std::move(onChanged)), _last(_selector()) {
    _subscription = source.addListener([this] {
      T next = _selector();
      if (next == _last) return;
      _last = std::move(next);
      ++_changes;
      if (_onChanged) _onChanged(_last);
    });
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  const T& value() const { return _last; }
  std::int64_t changes() const { return _changes; }

 private:
  std::function<T()> _selector;
  std::function<void(const T&)> _onChanged;
  T _last;
  std::int64_t _changes = 0;
  Subscription _subscription;
};

}  // namespace corvantis::state
