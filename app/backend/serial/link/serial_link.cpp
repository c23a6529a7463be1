#include "app/backend/serial/link/serial_link.hpp"

#include <algorithm>

namespace corvantis::serial {

std::uint32_t serialReadTimeoutMs(async::Duration timeout) {
  // Rounded up: a read must not give up before its time-out has passed.
  const std::int64_t us = timeout.count();
  const std::int64_t ms = us / 1000 + (us % 1000 > 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 0xFFFFFFFE));
}

std::string serialErrorText(const std::string& what, std::int64_t code) {
  return what + "（错误码 " + std::to_string(code) + "）";
}

}  // namespace corvantis::serial
