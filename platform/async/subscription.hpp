#pragma once
// A listener's handle, apart from the streams so that headers read by Qt code (whose `emit` macro the
// streams' method names clash with) can hand one out.

#include <functional>
#include <utility>

namespace corvantis::async {

// Cancels its listener when destroyed. Streams that pace their source also let the listener pause: a
// paused listener's events wait for it, and the source holds back until it resumes. Elsewhere pause and
// resume do nothing.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel, std::function<void(bool)> setPaused = {})
      : _cancel(std::move(cancel)), _setPaused(std::move(setPaused)) {}
  Subscription(Subscription&& other) noexcept
      : _cancel(std::exchange(other._cancel, {})), _setPaused(std::exchange(other._setPaused, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      _cancel = std::exchange(other._cancel, {});
      _setPaused = std::exchange(other._setPaused, {});
    }
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel() {
    _setPaused = {};
    if (auto c = std::exchange(_cancel, {})) c();
  }
  bool isActive() const { return static_cast<bool>(_cancel); }
  void pause() {
    if (_setPaused) _setPaused(true);
  }
  void resume() {
    if (_setPaused) _setPaused(false);
  }

 private:
  std::function<void()> _cancel;
  std::function<void(bool)> _setPaused;
};

}  // namespace corvantis::async
