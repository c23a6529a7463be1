#pragma once
// The 23 parameter values of one servo: the page's editable copy, the read-only copy of what a servo
// holds, the merge that keeps the user's unsaved edits, and the register encodings of the writes.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/value_errors.hpp"

namespace corvantis {
struct ParameterSnapshot;
}

namespace corvantis::models {

// A parameter value that its register cannot hold: an argument error named "value".
class ParameterValueError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

// The field names, in model order; they are also the names the dirty set holds.
inline constexpr std::array<std::string_view, 23> kParameterFieldNames{
    "servoId",          "baudrate",          "runningMode",          "minStartupForce",   "maxOutputPower",
    "positionCorrection", "minAngleLimit",   "maxAngleLimit",        "positionP",         "positionI",
    "positionD",        "velocityLoopP",     "velocityLoopI",        "voltageUpperLimit", "voltageLowerLimit",
    "overCurrentThreshold", "overCurrentTime", "temperatureUpperLimit", "overloadThreshold", "overloadTime",
    "overloadTorque",   "protectionControl", "ledAlert"};

#define CORVANTIS_PARAMETER_FIELDS(X)                                                                   \
  X(servoId) X(baudrate) X(runningMode) X(minStartupForce) X(maxOutputPower) X(positionCorrection)     \
  X(minAngleLimit) X(maxAngleLimit) X(positionP) X(positionI) X(positionD) X(velocityLoopP)            \
  X(velocityLoopI) X(voltageUpperLimit) X(voltageLowerLimit) X(overCurrentThreshold) X(overCurrentTime) \
  X(temperatureUpperLimit) X(overloadThreshold) X(overloadTime) X(overloadTorque) X(protectionControl) \
  X(ledAlert)

// A servo's values as last read; immutable once made.
struct ParameterConfigSnapshot {
#define CORVANTIS_FIELD(name) std::int64_t name = 0;
  CORVANTIS_PARAMETER_FIELDS(CORVANTIS_FIELD)
#undef CORVANTIS_FIELD

  static ParameterConfigSnapshot fromBridge(const corvantis::ParameterSnapshot& snapshot);
  // The value of a field by its name; an unknown name is a StateError.
  std::int64_t valueOf(std::string_view field) const;

  bool operator==(const ParameterConfigSnapshot&) const = default;
};

// The parameter page's editable values, starting at what a new store shows.
struct ParameterState {
  std::int64_t servoId = 1;
  std::int64_t baudrate = 4;  // a baud code
  std::int64_t runningMode = 0;
  std::int64_t minStartupForce = 20;
  std::int64_t maxOutputPower = 80;
  std::int64_t positionCorrection = 0;
  std::int64_t minAngleLimit = -32766;
  std::int64_t maxAngleLimit = 32767;
  std::int64_t positionP = 32;
  std::int64_t positionI = 16;
  std::int64_t positionD = 32;
  std::int64_t velocityLoopP = 16;
  std::int64_t velocityLoopI = 8;
  std::int64_t voltageUpperLimit = 155;
  std::int64_t voltageLowerLimit = 135;
  std::int64_t overCurrentThreshold = 970;
  std::int64_t overCurrentTime = 196;
  std::int64_t temperatureUpperLimit = 44;
  std::int64_t overloadThreshold = 36;
  std::int64_t overloadTime = 249;
  std::int64_t overloadTorque = 32;
  std::int64_t protectionControl = 21;
  std::int64_t ledAlert = 21;

  ParameterState clone() const { return *this; }
  std::int64_t valueOf(std::string_view field) const;

  bool operator==(const ParameterState&) const = default;
};

// Each field takes the snapshot's value unless its name is dirty.
void applyParameterSnapshot(ParameterState& state, const ParameterConfigSnapshot& snapshot,
                            const std::set<std::string>& dirty);

std::vector<std::uint8_t> encodeParameterU16Le(std::int64_t value);
// Sign and magnitude in 16 bits: bit 15 the sign, bits 0..14 the magnitude; no range check.
std::vector<std::uint8_t> encodeParameterSignedAbs15(std::int64_t value);
// Sign and magnitude in 12 bits: bit 11 the sign; outside -2047..2047 a ParameterValueError.
std::vector<std::uint8_t> encodeParameterSignedAbs11(std::int64_t value);
// One register byte: the low 8 bits of the value.
std::vector<std::uint8_t> encodeParameterByte(std::int64_t value);

}  // namespace corvantis::models
