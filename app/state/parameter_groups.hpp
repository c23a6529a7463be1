#pragma once
// The parameter page's twelve groups: their fields, register writes, read-back checks and message keys.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n/app_strings.hpp"
#include "app/models/parameter.hpp"

namespace corvantis::state {

// The group ids, in the order in which writing all parameters runs them.
inline constexpr std::array<std::string_view, 12> kParameterGroups{
    "basicSettings",      "runningMode",           "powerControl",       "positionControlParams",
    "positionLoopParams", "velocityLoopParams",    "underOverVoltage",   "overcurrentProtection",
    "overtempProtection", "overloadProtection",    "protectionControl",  "ledAlert"};

namespace detail {

// One register write.
struct ParameterWrite {
  int address = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const ParameterWrite&) const = default;
};

// One read-back check: the full message key, the value written and the value read back.
struct ParameterCheck {
  std::string messageKey;
  std::int64_t expected = 0;
  std::int64_t actual = 0;
  bool operator==(const ParameterCheck&) const = default;
};

// A group id outside the table has no fields, writes or checks and uses the keys of "basicSettings".
std::vector<std::string_view> parameterFieldsForGroup(std::string_view group);
// Every register write of the group in order (both of "basicSettings"; which of them are due is the
// writer's decision). An out-of-range position correction throws models::ParameterValueError.
std::vector<ParameterWrite> parameterWrites(std::string_view group, const models::ParameterState& state);
std::vector<ParameterCheck> parameterChecks(std::string_view group, const models::ParameterState& state,
                                            const models::ParameterConfigSnapshot& snapshot);
std::string parameterTitle(std::string_view group, const i18n::detail::Lookup& strings);
std::string parameterWriteSuccess(std::string_view group, const i18n::detail::Lookup& strings);
// The failure key; the caller translates it with {reason}.
std::string parameterWriteFailed(std::string_view group);
// The baud rate of a baud code; another code is a StateError with the invalid-code text.
int baudrateValue(std::int64_t code, const i18n::detail::Lookup& strings);

}  // namespace detail

}  // namespace corvantis::state
