#pragma once
// A short message shown for a while, and its level.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::state {

enum class ToastLevel { success, warning, error, info };

std::string_view toastLevelName(ToastLevel level);

struct Toast {
  ToastLevel level = ToastLevel::info;
  std::string message;
  bool operator==(const Toast&) const = default;
};

// The shown toasts, oldest first. Each toast is its own object: an expiry removes that one, not an
// equal one.
using ToastList = std::vector<std::shared_ptr<const Toast>>;
using ToastSnapshot = std::shared_ptr<const ToastList>;

}  // namespace corvantis::state
