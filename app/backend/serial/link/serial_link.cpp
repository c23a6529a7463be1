#include "app/backend/serial/link/serial_link.hpp"

#include <algorithm>

namespace corvantis::serial {

std::uint32_t serialReadTimeoutMs(async::Duration timeout) {
  const std::int64_t ms = timeout.count() / 1000;  // integer division rounds toward zero
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 0xFFFFFFFE));
}

std::string serialErrorText(const std::string& what, std::int64_t code) {
  return what + "（错误码 " + std::to_string(code) + "）";
}

}  // namespace corvantis::serial
