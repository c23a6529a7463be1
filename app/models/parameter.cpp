/*
 * Each function expands CORVANTIS_PARAMETER_FIELDS with its own CORVANTIS_FIELD, so copying,
 * lookup by name and merging all cover every listed field, and a field added to the list reaches
 * all three. Lookup by name compares the string against each stringized field name in turn. The
 * encoders turn a value into the little-endian register bytes of a write.
 */
#include "app/models/parameter.hpp"

#include "app/backend/servo_signals.hpp"

namespace corvantis::models {

namespace {

// Works for both the snapshot and the state, since each has one member per listed field; the
// search is a chain of string comparisons.
template <class T>
std::int64_t fieldOf(const T& values, std::string_view field) {
#define CORVANTIS_FIELD(name) \
  if (field == #name) return values.name;
  CORVANTIS_PARAMETER_FIELDS(CORVANTIS_FIELD)
#undef CORVANTIS_FIELD
  throw StateError("Unknown parameter field: " + std::string(field));
}

}  // namespace

ParameterConfigSnapshot ParameterConfigSnapshot::fromBridge(const corvantis::ParameterSnapshot& snapshot) {
  ParameterConfigSnapshot out;
#define CORVANTIS_FIELD(name) out.name = snapshot.name;
  CORVANTIS_PARAMETER_FIELDS(CORVANTIS_FIELD)
#undef CORVANTIS_FIELD
  return out;
}

std::int64_t ParameterConfigSnapshot::valueOf(std::string_view field) const { return fieldOf(*this, field); }
std::int64_t ParameterState::valueOf(std::string_view field) const { return fieldOf(*this, field); }

// Dirty entries must match the stringized field names exactly; a name that matches no field
// protects nothing.
void applyParameterSnapshot(ParameterState& state, const ParameterConfigSnapshot& snapshot,
                            const std::set<std::string>& dirty) {
#define CORVANTIS_FIELD(name) \
  if (!dirty.contains(#name)) state.name = snapshot.name;
  CORVANTIS_PARAMETER_FIELDS(CORVANTIS_FIELD)
#undef CORVANTIS_FIELD
}

std::vector<std::uint8_t> encodeParameterU16Le(std::int64_t value) {
  // Low byte first; bits above 16 are dropped. Example: 0x1234 gives {0x34, 0x12}.
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

std::vector<std::uint8_t> encodeParameterSignedAbs15(std::int64_t value) {
  // Example: −5 gives 0x8005, so bytes {0x05, 0x80}. Magnitudes above 0x7FFF lose their high bits.
  return encodeParameterU16Le(value < 0 ? (((-value) & 0x7FFF) | 0x8000) : (value & 0x7FFF));
}

std::vector<std::uint8_t> encodeParameterSignedAbs11(std::int64_t value) {
  if (value < -2047 || value > 2047) {
    throw ParameterValueError("value", "must be between -2047 and 2047");
  }
  // Example: −2047 gives 0x7FF | 0x800 = 0xFFF, so bytes {0xFF, 0x0F}.
  return encodeParameterU16Le(value < 0 ? (((-value) & 0x7FF) | 0x800) : (value & 0x7FF));
}

std::vector<std::uint8_t> encodeParameterByte(std::int64_t value) {
  // The bridge takes byte values only; a register byte keeps the low 8 bits.
  return {static_cast<std::uint8_t>(value & 0xFF)};
}

}  // namespace corvantis::models
