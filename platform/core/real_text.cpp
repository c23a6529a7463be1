#include "platform/core/real_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace corvantis {

std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // The shortest form of a whole number has no point; reals always show one decimal digit.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace corvantis
