/*
 * Out-of-line pieces of the servo signal values: the scalar text and real-hash helpers that the
 * header templates call, the firmware stage name table, and the three ServoEventKind members that
 * std::visit over the held kind. Each kind brings its own static name and forEachField from the
 * header, so name(), hash() and toString() need no per-kind code here.
 */
#include "app/backend/servo_signals.hpp"

#include <cmath>

#include "platform/core/real_text.hpp"

namespace corvantis {

namespace detail {

void appendSignalValue(std::string& out, const std::string& value) { out += value; }

void appendSignalValue(std::string& out, bool value) { out += value ? "true" : "false"; }

void appendSignalValue(std::string& out, double value) { out += realText(value); }

void appendSignalValue(std::string& out, std::int64_t value) { out += std::to_string(value); }

void appendSignalValue(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Cast to int so that an id such as 7 prints as "7" rather than as the character with that code.
void appendSignalValue(std::string& out, std::uint8_t value) { out += std::to_string(static_cast<int>(value)); }

std::size_t signalHash(double value) { return hashDouble(value); }

}  // namespace detail

namespace {

// Indexed by the FirmwareStage value, so this order must match the enum's.
constexpr std::array<std::string_view, 10> kFirmwareStageNames = {
    "parse", "connect", "handshake", "erase", "write", "verify", "execute", "reconnect", "retry", "completed"};

}  // namespace

std::string_view firmwareStageName(FirmwareStage stage) {
  return kFirmwareStageNames[static_cast<std::size_t>(stage)];
}

// Linear search over the table; an unknown name such as "flash" gives nullopt.
std::optional<FirmwareStage> firmwareStageNamed(std::string_view name) {
  for (std::size_t i = 0; i < kFirmwareStageNames.size(); ++i) {
    if (kFirmwareStageNames[i] == name) return static_cast<FirmwareStage>(i);
  }
  return std::nullopt;
}

std::string_view ServoEventKind::name() const {
  return std::visit([](const auto& kind) { return std::remove_cvref_t<decltype(kind)>::name; }, _value);
}

std::size_t ServoEventKind::hash() const {
  // Seeded with the variant index, so two kinds without fields still hash differently; see
  // orderedHash.
  return std::visit([this](const auto& kind) { return detail::orderedHash(_value.index(), kind); }, _value);
}

std::string ServoEventKind::toString() const {
  return std::visit([](const auto& kind) { return kind.toString(); }, _value);
}

std::string ServoEvent::toString() const {
  return "ServoEvent(requestId: " + std::to_string(requestId) + ", kind: " + kind.toString() + ")";
}

}  // namespace corvantis
