/*
 * Turns the codec's decoded values into the records the bridge emits. A status read becomes a list
 * item, a real-time block with its reception times becomes a sample, and a parameter block becomes
 * a snapshot. Each function copies fields without scaling or checks.
 */
#include "app/backend/serial/protocol/servo_records.hpp"

namespace corvantis {

ServoListItem servoListItemFromStatus(std::int64_t id, const ServoStatusRaw& status) {
  return {id, status.model, status.version, status.position, status.temperature, status.load, status.status};
}

RealtimeSample realtimeSampleFromData(std::int64_t servoId, std::uint64_t timestampMs,
                                      std::optional<std::int64_t> timestampUs, const ServoRealtimeData& data) {
  // Brace-initialized by position, so this order must match the record's member order. The flag
  // byte becomes its status text here, so a sample carries no raw flags.
  return {servoId,        timestampMs,  timestampUs,      data.position,    data.speed,
          data.load,      data.voltage, data.current,     data.temperature, data.target,
          data.moving,    formatServoStatusDisplay(data.flags)};
}

// Copied field by field by name, so the two structs may order their members differently.
ParameterSnapshot parameterSnapshotFromRaw(const ServoParameterSnapshotRaw& raw) {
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

}  // namespace corvantis
