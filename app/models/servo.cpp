#include "app/models/servo.hpp"

#include <algorithm>
#include <array>

#include "app/backend/servo_signals.hpp"

namespace corvantis::models {

namespace {

// The bridge's status texts: every one but "正常" names a fault or a missing answer ("通信超时",
// "…异常", "过载", "未知错误0x…"). The English words cover texts from other sources.
constexpr std::array<std::string_view, 4> faultMarkers = {"超时", "异常", "过载", "错误"};
constexpr std::array<std::string_view, 6> faultWords = {"timeout", "error", "fault", "overcurrent", "overload",
                                                        "unknown"};

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

}  // namespace

ServoListItem ServoListItem::fromBridge(const corvantis::ServoListItem& record) {
  return {record.id,          record.model,
          record.version,     record.position,
          record.temperature, static_cast<double>(record.load),
          record.status};
}

std::string_view ServoListItem::statusClass() const {
  const std::string lower = asciiLower(status);
  auto contains = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (std::ranges::any_of(faultMarkers, contains) || std::ranges::any_of(faultWords, contains)) return "error";
  return "ok";
}

}  // namespace corvantis::models
