#pragma once
// Reading one member of the stored settings: a value of the wrong type, out of range or not in the
// allowed list is none, and the caller keeps its own.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/state/store_deps.hpp"

namespace corvantis::state::detail {

inline const SettingsMap* member(const SettingsMap& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

// A finite number, as a double (integers beyond 2^53 round, which no range here can tell apart).
inline std::optional<double> finiteNumber(const SettingsMap& settings, const char* key) {
  const auto* value = member(settings, key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Clamped while still a double: a huge number must not overflow the cast.
inline std::optional<std::int64_t> integerIn(const SettingsMap& settings, const char* key, double low, double high) {
  const auto number = finiteNumber(settings, key);
  if (!number) return std::nullopt;
  return static_cast<std::int64_t>(std::clamp(std::trunc(*number), low, high));
}

inline std::optional<double> realIn(const SettingsMap& settings, const char* key, double low, double high) {
  const auto number = finiteNumber(settings, key);
  if (!number) return std::nullopt;
  return std::clamp(*number, low, high);
}

inline std::optional<bool> flag(const SettingsMap& settings, const char* key) {
  const auto* value = member(settings, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

template <std::size_t N>
std::optional<std::string> choice(const SettingsMap& settings, const char* key,
                                  const std::array<const char*, N>& allowed) {
  const auto* value = member(settings, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  for (const char* entry : allowed) {
    if (text == entry) return text;
  }
  return std::nullopt;
}

}  // namespace corvantis::state::detail
