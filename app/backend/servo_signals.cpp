#include "app/backend/servo_signals.hpp"

#include <cmath>

#include "app/backend/serial/protocol/servo_protocol.hpp"
#include "platform/core/real_text.hpp"

namespace corvantis {

namespace detail {

void appendSignalValue(std::string& out, const std::string& value) { out += value; }

void appendSignalValue(std::string& out, bool value) { out += value ? "true" : "false"; }

void appendSignalValue(std::string& out, double value) { out += realText(value); }

void appendSignalValue(std::string& out, std::int64_t value) { out += std::to_string(value); }

void appendSignalValue(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void appendSignalValue(std::string& out, std::uint8_t value) { out += std::to_string(static_cast<int>(value)); }

std::size_t signalHash(double value) {
  return value == 0.0 ? 0 : std::hash<double>{}(value);  // 0.0 == -0.0
}

}  // namespace detail

ServoListItem ServoListItem::fromStatus(std::int64_t id, const ServoStatusRaw& status) {
  return {id, status.model, status.version, status.position, status.temperature, status.load, status.status};
}

RealtimeSample RealtimeSample::fromData(std::int64_t servoId, std::uint64_t timestampMs,
                                        std::optional<std::int64_t> timestampUs, const ServoRealtimeData& data) {
  return {servoId,        timestampMs,  timestampUs,      data.position,    data.speed,
          data.load,      data.voltage, data.current,     data.temperature, data.target,
          data.moving,    formatServoStatusDisplay(data.flags)};
}

ParameterSnapshot ParameterSnapshot::fromRaw(const ServoParameterSnapshotRaw& raw) {
  ParameterSnapshot s;
  s.servoId = raw.servoId;
  s.baudrate = raw.baudrate;
  s.runningMode = raw.runningMode;
  s.minStartupForce = raw.minStartupForce;
  s.maxOutputPower = raw.maxOutputPower;
  s.positionCorrection = raw.positionCorrection;
  s.minAngleLimit = raw.minAngleLimit;
  s.maxAngleLimit = raw.maxAngleLimit;
  s.positionP = raw.positionP;
  s.positionI = raw.positionI;
  s.positionD = raw.positionD;
  s.velocityLoopP = raw.velocityLoopP;
  s.velocityLoopI = raw.velocityLoopI;
  s.voltageUpperLimit = raw.voltageUpperLimit;
  s.voltageLowerLimit = raw.voltageLowerLimit;
  s.overCurrentThreshold = raw.overCurrentThreshold;
  s.overCurrentTime = raw.overCurrentTime;
  s.temperatureUpperLimit = raw.temperatureUpperLimit;
  s.overloadThreshold = raw.overloadThreshold;
  s.overloadTime = raw.overloadTime;
  s.overloadTorque = raw.overloadTorque;
  s.protectionControl = raw.protectionControl;
  s.ledAlert = raw.ledAlert;
  return s;
}

std::string_view ServoEventKind::name() const {
  return std::visit([](const auto& kind) { return std::remove_cvref_t<decltype(kind)>::name; }, _value);
}

std::size_t ServoEventKind::hash() const {
  return std::visit([this](const auto& kind) { return detail::orderedHash(_value.index(), kind); }, _value);
}

std::string ServoEventKind::toString() const {
  return std::visit([](const auto& kind) { return kind.toString(); }, _value);
}

std::string ServoEvent::toString() const {
  return "ServoEvent(requestId: " + std::to_string(requestId) + ", kind: " + kind.toString() + ")";
}

}  // namespace corvantis
