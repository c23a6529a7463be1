/*
 * Maps each of the twelve parameter groups, by id, to its fields, register writes, read-back
 * checks and message keys, all held in one static table. Each public function looks a group up by
 * a linear search over that table and turns the entry into something the session needs: encoded
 * writes, checks that pair written and read-back values, or translated titles and messages. An
 * unknown id gives empty lists, and where a key is needed, the first entry's keys. The baud code
 * lookup is kept apart from the table.
 */
#include "app/state/parameter_groups.hpp"

#include <initializer_list>

#include "platform/core/failure.hpp"

namespace corvantis::state::detail {

namespace {

// How a field value turns into register bytes; encode sends each enumerator to its matching models
// encoder.
enum class Encoding { byte, u16le, signedAbs11, signedAbs15 };

// One register write: the value of `field` encoded with `encoding` and written at `address`.
struct RegisterWrite {
  int address;
  std::string_view field;
  Encoding encoding;
};

// One read-back check: the value of `field` is compared, and `key` names the message shown when it
// differs.
struct Check {
  std::string_view field;
  std::string_view key;  // under parameterConfig.messages.
};

// `writes` keeps its send order. In "basicSettings" the session reads writes[0] as the id register
// and writes[1] as the baud register, so reordering those two entries changes what it writes.
struct Group {
  std::string_view id;
  std::vector<std::string_view> fields;
  std::vector<RegisterWrite> writes;
  std::vector<Check> checks;
  std::string_view successKey;
  std::string_view failedKey;
};

const std::vector<Group>& groups() {
  using E = Encoding;
  // Built once, on the first call. The first entry doubles as the fallback in keysOf, and check
  // order decides which mismatch _verifyGroup reports, since it throws at the first one. Write
  // order may differ from field order: underOverVoltage writes register 14 before 15.
  static const std::vector<Group> table{
      {"basicSettings", {"servoId", "baudrate"}, {{5, "servoId", E::byte}, {6, "baudrate", E::byte}},
       {{"servoId", "servoIdVerifyFailed"}, {"baudrate", "baudRateVerifyFailed"}}, "basicWriteSuccess",
       "basicWriteFailed"},
      {"runningMode", {"runningMode"}, {{33, "runningMode", E::byte}}, {{"runningMode", "runningModeVerifyFailed"}},
       "runningModeWriteSuccess", "runningModeWriteFailed"},
      {"powerControl", {"minStartupForce", "maxOutputPower"},
       {{24, "minStartupForce", E::u16le}, {16, "maxOutputPower", E::u16le}},
       {{"minStartupForce", "minStartupForceVerifyFailed"}, {"maxOutputPower", "maxTorqueVerifyFailed"}},
       "powerWriteSuccess", "powerWriteFailed"},
      {"positionControlParams", {"positionCorrection", "minAngleLimit", "maxAngleLimit"},
       {{31, "positionCorrection", E::signedAbs11}, {9, "minAngleLimit", E::signedAbs15},
        {11, "maxAngleLimit", E::signedAbs15}},
       {{"positionCorrection", "positionCorrectionVerifyFailed"}, {"minAngleLimit", "minAngleLimitVerifyFailed"},
        {"maxAngleLimit", "maxAngleLimitVerifyFailed"}},
       "positionControlWriteSuccess", "positionControlWriteFailed"},
      {"positionLoopParams", {"positionP", "positionI", "positionD"},
       {{21, "positionP", E::byte}, {23, "positionI", E::byte}, {22, "positionD", E::byte}},
       {{"positionP", "positionPVerifyFailed"}, {"positionI", "positionIVerifyFailed"},
        {"positionD", "positionDVerifyFailed"}},
       "positionLoopWriteSuccess", "positionLoopWriteFailed"},
      {"velocityLoopParams", {"velocityLoopP", "velocityLoopI"},
       {{37, "velocityLoopP", E::byte}, {39, "velocityLoopI", E::byte}},
       {{"velocityLoopP", "velocityPVerifyFailed"}, {"velocityLoopI", "velocityIVerifyFailed"}},
       "velocityLoopWriteSuccess", "velocityLoopWriteFailed"},
      {"underOverVoltage", {"voltageLowerLimit", "voltageUpperLimit"},
       {{14, "voltageUpperLimit", E::byte}, {15, "voltageLowerLimit", E::byte}},
       {{"voltageUpperLimit", "overVoltageVerifyFailed"}, {"voltageLowerLimit", "underVoltageVerifyFailed"}},
       "voltageProtectionWriteSuccess", "voltageProtectionWriteFailed"},
      {"overcurrentProtection", {"overCurrentThreshold", "overCurrentTime"},
       {{28, "overCurrentThreshold", E::u16le}, {38, "overCurrentTime", E::byte}},
       {{"overCurrentThreshold", "overCurrentThresholdVerifyFailed"},
        {"overCurrentTime", "overCurrentTimeVerifyFailed"}},
       "currentProtectionWriteSuccess", "currentProtectionWriteFailed"},
      {"overtempProtection", {"temperatureUpperLimit"}, {{13, "temperatureUpperLimit", E::byte}},
       {{"temperatureUpperLimit", "overTempVerifyFailed"}}, "temperatureProtectionWriteSuccess",
       "temperatureProtectionWriteFailed"},
      {"overloadProtection", {"overloadThreshold", "overloadTime", "overloadTorque"},
       {{36, "overloadThreshold", E::byte}, {35, "overloadTime", E::byte}, {34, "overloadTorque", E::byte}},
       {{"overloadThreshold", "overloadThresholdVerifyFailed"}, {"overloadTime", "overloadTimeVerifyFailed"},
        {"overloadTorque", "overloadTorqueVerifyFailed"}},
       "overloadProtectionWriteSuccess", "overloadProtectionWriteFailed"},
      {"protectionControl", {"protectionControl"}, {{19, "protectionControl", E::byte}},
       {{"protectionControl", "protectionControlVerifyFailed"}}, "protectionControlWriteSuccess",
       "protectionControlWriteFailed"},
      {"ledAlert", {"ledAlert"}, {{20, "ledAlert", E::byte}}, {{"ledAlert", "ledAlertVerifyFailed"}},
       "ledAlertWriteSuccess", "ledAlertWriteFailed"},
  };
  return table;
}

// A pointer into the static table, valid for the life of the program; nullptr when no entry has
// this id.
const Group* find(std::string_view id) {
  for (const auto& group : groups()) {
    if (group.id == id) return &group;
  }
  return nullptr;
}

// Keys of an unknown group.
const Group& keysOf(std::string_view id) {
  // Falls back to the table's front entry, "basicSettings". For example, parameterTitle("foo")
  // translates "parameterConfig.basicSettings".
  const Group* group = find(id);
  return group ? *group : groups().front();
}

// The encoder for the given encoding; each encoder decides for itself how it handles a value it
// cannot hold.
std::vector<std::uint8_t> encode(Encoding encoding, std::int64_t value) {
  switch (encoding) {
    case Encoding::byte:
      return models::encodeParameterByte(value);
    case Encoding::u16le:
      return models::encodeParameterU16Le(value);
    case Encoding::signedAbs11:
      return models::encodeParameterSignedAbs11(value);
    case Encoding::signedAbs15:
      return models::encodeParameterSignedAbs15(value);
  }
  // Only reachable when the value lies outside the enumerators, since every case returns.
  throw StateError("Unknown parameter encoding");
}

// The prefix for message keys; "servoIdVerifyFailed" becomes
// "parameterConfig.messages.servoIdVerifyFailed".
constexpr std::string_view kMessages = "parameterConfig.messages.";

}  // namespace

std::vector<std::string_view> parameterFieldsForGroup(std::string_view group) {
  const Group* found = find(group);
  return found ? found->fields : std::vector<std::string_view>{};
}

// One ParameterWrite per table entry, in table order, each holding the state's current field value
// encoded. An unknown group yields an empty vector.
std::vector<ParameterWrite> parameterWrites(std::string_view group, const models::ParameterState& state) {
  std::vector<ParameterWrite> out;
  if (const Group* found = find(group)) {
    for (const auto& write : found->writes) {
      out.push_back({write.address, encode(write.encoding, state.valueOf(write.field))});
    }
  }
  return out;
}

// `expected` is taken from the state that was written and `actual` from the snapshot read back, so
// a check fails when the two differ.
std::vector<ParameterCheck> parameterChecks(std::string_view group, const models::ParameterState& state,
                                            const models::ParameterConfigSnapshot& snapshot) {
  std::vector<ParameterCheck> out;
  if (const Group* found = find(group)) {
    for (const auto& check : found->checks) {
      out.push_back({std::string(kMessages) + std::string(check.key), state.valueOf(check.field),
                     snapshot.valueOf(check.field)});
    }
  }
  return out;
}

std::string parameterTitle(std::string_view group, const i18n::detail::Lookup& strings) {
  return strings.tr("parameterConfig." + std::string(keysOf(group).id));
}

std::string parameterWriteSuccess(std::string_view group, const i18n::detail::Lookup& strings) {
  return strings.tr(std::string(kMessages) + std::string(keysOf(group).successKey));
}

// Returned untranslated, unlike the success text.
std::string parameterWriteFailed(std::string_view group) {
  return std::string(kMessages) + std::string(keysOf(group).failedKey);
}

// The code indexes kRates directly. For example, code 4 gives 115200, while code 13 or -1 throws
// with {value} set to the code.
int baudrateValue(std::int64_t code, const i18n::detail::Lookup& strings) {
  static constexpr std::array<int, 13> kRates{1000000, 500000, 250000, 128000, 115200, 76800, 57600,
                                              38400,   2000000, 3000000, 4000000, 5000000, 6000000};
  // The bound comes from kRates.size(), so the check stays in step with the array whenever a rate
  // is added.
  if (code < 0 || code >= static_cast<std::int64_t>(kRates.size())) {
    throw StateError(strings.tr("parameterConfig.messages.invalidBaudCode", {{"value", code}}));
  }
  return kRates[static_cast<std::size_t>(code)];
}

}  // namespace corvantis::state::detail
