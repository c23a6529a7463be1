#pragma once
// Owns the shown toasts, their expiry timers and the observable that publishes them. Asks the loop for
// its timers and the store only whether it has been disposed.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"
#include "app/state/toast.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

class Toasts {
 public:
  Toasts(async::EventLoop& loop, const StoreContext& store) : _loop(loop), _store(store) {}

  // A toast equal in level and text to one shown is not added again; each shows for 1700 ms.
  void notify(ToastLevel level, std::string text);
  void info(std::string text) { notify(ToastLevel::info, std::move(text)); }
  void success(std::string text) { notify(ToastLevel::success, std::move(text)); }
  void warning(std::string text) { notify(ToastLevel::warning, std::move(text)); }
  void error(std::string text) { notify(ToastLevel::error, std::move(text)); }
  // Drops every toast and timer without publishing.
  void clear();

  ObservableValue<ToastSnapshot> toastsNotifier{std::make_shared<const ToastList>()};

 private:
  void _expire(const std::shared_ptr<const Toast>& toast);
  void _publish();

  async::EventLoop& _loop;
  const StoreContext& _store;
  std::vector<std::shared_ptr<const Toast>> _toasts;
  std::map<std::shared_ptr<const Toast>, async::Timer> _toastTimers;
};

}  // namespace corvantis::state
