// The shown toasts: one of each level and text at a time, each for 1700 ms, published as a fresh list.
#include "app/state/toasts.hpp"

#include <algorithm>

namespace corvantis::state {

std::string_view toastLevelName(ToastLevel level) {
  switch (level) {
    case ToastLevel::success:
      return "success";
    case ToastLevel::warning:
      return "warning";
    case ToastLevel::error:
      return "error";
    case ToastLevel::info:
      return "info";
  }
  return "info";
}

void Toasts::notify(ToastLevel level, std::string text) {
  if (_store.isDisposed()) return;
  const bool shown = std::any_of(_toasts.begin(), _toasts.end(), [&](const auto& toast) {
    return toast->level == level && toast->message == text;
  });
  if (shown) return;
  auto toast = std::make_shared<const Toast>(Toast{level, std::move(text)});
  _toasts.push_back(toast);
  _publish();
  _toastTimers.insert_or_assign(toast,
                                _loop.setTimeout(std::chrono::milliseconds(1700), [this, toast] { _expire(toast); }));
}

void Toasts::_expire(const std::shared_ptr<const Toast>& toast) {
  // Keep the toast alive past erasing its timer entry, whose callback holds a reference to it.
  const auto keep = toast;
  _toastTimers.erase(keep);
  const auto at = std::find(_toasts.begin(), _toasts.end(), keep);
  if (at == _toasts.end()) return;
  _toasts.erase(at);
  _publish();
}

void Toasts::_publish() { toastsNotifier.set(std::make_shared<const ToastList>(_toasts)); }

void Toasts::clear() {
  for (auto& [toast, timer] : _toastTimers) timer.cancel();
  _toastTimers.clear();
  _toasts.clear();
}

}  // namespace corvantis::state
