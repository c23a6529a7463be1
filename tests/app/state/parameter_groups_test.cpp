// The group tables: register order and encodings of every group, read-back checks and message keys.
#include "app/state/parameter_groups.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/failure.hpp"

namespace corvantis::state::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using W = ParameterWrite;

// Distinct values so that a wrong field shows.
models::ParameterState sample() {
  models::ParameterState s;
  s.servoId = 7;
  s.baudrate = 2;
  s.runningMode = 1;
  // Two-byte fields get distinct high and low bytes, so a swap shows: 0x0123 must be written as
  // {0x23, 0x01}, low byte first.
  s.minStartupForce = 0x0123;
  s.maxOutputPower = 0x0345;
  s.positionCorrection = -5;
  s.minAngleLimit = -100;
  s.maxAngleLimit = 32767;
  s.positionP = 31;
  s.positionI = 32;
  s.positionD = 33;
  s.velocityLoopP = 41;
  s.velocityLoopI = 42;
  s.voltageUpperLimit = 140;
  s.voltageLowerLimit = 60;
  s.overCurrentThreshold = 0x1770;
  s.overCurrentTime = 200;
  s.temperatureUpperLimit = 70;
  s.overloadThreshold = 80;
  s.overloadTime = 90;
  s.overloadTorque = 95;
  s.protectionControl = 3;
  s.ledAlert = 4;
  return s;
}

// One group's expected register writes, each a register number and its bytes, and the fields the
// group covers, in order.
struct GroupCase {
  const char* group;
  std::vector<ParameterWrite> writes;
  std::vector<std::string> fields;
};

// Lets gtest print a failing case by its group name.
void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.group; }

class RegisterOrder : public ::testing::TestWithParam<GroupCase> {};

TEST_P(RegisterOrder, WritesTheGroupsRegistersInOrderWithTheirEncodings) {
  const auto& c = GetParam();
  EXPECT_THAT(parameterWrites(c.group, sample()), ElementsAreArray(c.writes));
  std::vector<std::string> fields;
  for (auto f : parameterFieldsForGroup(c.group)) fields.emplace_back(f);
  EXPECT_EQ(fields, c.fields);
}

// Worked encodings: 0x0345 gives {0x45, 0x03}; the correction -5 gives {0x05, 0x08}, its magnitude
// with 0x08 set in the high byte; the limit -100 gives {0x64, 0x80}, 100 with the top bit set;
// 32767 gives {0xFF, 0x7F}. underOverVoltage writes the upper limit first although its fields list
// the lower first, and an unknown group gives no writes and no fields.
INSTANTIATE_TEST_SUITE_P(
    Groups, RegisterOrder,
    ::testing::Values(
        GroupCase{"basicSettings", {W{5, {7}}, W{6, {2}}}, {"servoId", "baudrate"}},
        GroupCase{"runningMode", {W{33, {1}}}, {"runningMode"}},
        GroupCase{"powerControl", {W{24, {0x23, 0x01}}, W{16, {0x45, 0x03}}}, {"minStartupForce", "maxOutputPower"}},
        GroupCase{"positionControlParams",
                  {W{31, {0x05, 0x08}}, W{9, {0x64, 0x80}}, W{11, {0xFF, 0x7F}}},
                  {"positionCorrection", "minAngleLimit", "maxAngleLimit"}},
        GroupCase{"positionLoopParams", {W{21, {31}}, W{23, {32}}, W{22, {33}}}, {"positionP", "positionI", "positionD"}},
        GroupCase{"velocityLoopParams", {W{37, {41}}, W{39, {42}}}, {"velocityLoopP", "velocityLoopI"}},
        GroupCase{"underOverVoltage", {W{14, {140}}, W{15, {60}}}, {"voltageLowerLimit", "voltageUpperLimit"}},
        GroupCase{"overcurrentProtection", {W{28, {0x70, 0x17}}, W{38, {200}}},
                  {"overCurrentThreshold", "overCurrentTime"}},
        GroupCase{"overtempProtection", {W{13, {70}}}, {"temperatureUpperLimit"}},
        GroupCase{"overloadProtection", {W{36, {80}}, W{35, {90}}, W{34, {95}}},
                  {"overloadThreshold", "overloadTime", "overloadTorque"}},
        GroupCase{"protectionControl", {W{19, {3}}}, {"protectionControl"}},
        GroupCase{"ledAlert", {W{20, {4}}}, {"ledAlert"}},
        GroupCase{"noSuchGroup", {}, {}}),
    [](const auto& info) { return std::string(info.param.group); });

// Each listed group must have fields; the table starts with basicSettings and ends with ledAlert.
TEST(ParameterGroups, EveryGroupIsInTheTableInWriteAllOrder) {
  for (auto group : kParameterGroups) EXPECT_FALSE(parameterFieldsForGroup(group).empty()) << group;
  EXPECT_EQ(kParameterGroups.front(), "basicSettings");
  EXPECT_EQ(kParameterGroups.back(), "ledAlert");
}

// 0x1FF is written as 0xFF: the ninth bit is dropped without an error.
TEST(ParameterGroups, AByteWriteKeepsTheLowEightBits) {
  auto state = sample();
  state.positionP = 0x1FF;
  EXPECT_EQ(parameterWrites("positionLoopParams", state)[0], (W{21, {0xFF}}));
}

// A correction of 2048 is one past the range ±2047, so building the group's writes throws
// ParameterValueError named "value" instead of returning partial writes.
TEST(ParameterGroups, AnOutOfRangeCorrectionFailsTheGroupWithTheEncodersArgumentError) {
  auto state = sample();
  state.positionCorrection = 2048;
  try {
    (void)parameterWrites("positionControlParams", state);
    FAIL() << "no failure";
  } catch (const models::ParameterValueError& e) {
    EXPECT_EQ(e.name(), "value");
    EXPECT_EQ(failureText(e), "Invalid argument (value): must be between -2047 and 2047");
  }
}

// Each check holds a message key, the written value and the read-back value, and a check is listed
// even when the two match, as 80 and 80 here; fields never set in the snapshot read back as 0.
TEST(ParameterGroups, ChecksCompareWrittenWithReadBackInTheGroupsOrder) {
  auto state = sample();
  models::ParameterConfigSnapshot back;
  back.overloadThreshold = 80;
  back.overloadTime = 91;
  back.overloadTorque = 96;
  EXPECT_THAT(parameterChecks("overloadProtection", state, back),
              ElementsAre(ParameterCheck{"parameterConfig.messages.overloadThresholdVerifyFailed", 80, 80},
                          ParameterCheck{"parameterConfig.messages.overloadTimeVerifyFailed", 90, 91},
                          ParameterCheck{"parameterConfig.messages.overloadTorqueVerifyFailed", 95, 96}));
  EXPECT_THAT(parameterChecks("underOverVoltage", state, back),
              ElementsAre(ParameterCheck{"parameterConfig.messages.overVoltageVerifyFailed", 140, 0},
                          ParameterCheck{"parameterConfig.messages.underVoltageVerifyFailed", 60, 0}));
  EXPECT_TRUE(parameterChecks("noSuchGroup", state, back).empty());
}

// An unknown group falls back to the basic settings' texts and failure key.
TEST(ParameterGroups, TitlesAndResultTextsAndTheKeysOfAnUnknownGroup) {
  const auto& zh = i18n::AppStrings::zhCn();
  const auto& en = i18n::AppStrings::enUs();
  EXPECT_EQ(parameterTitle("underOverVoltage", zh), "欠压/过压保护");
  EXPECT_EQ(parameterTitle("ledAlert", en), "LED");
  EXPECT_EQ(parameterWriteSuccess("overcurrentProtection", zh), "过流保护参数写入成功");
  EXPECT_EQ(parameterWriteFailed("positionLoopParams"), "parameterConfig.messages.positionLoopWriteFailed");
  EXPECT_EQ(parameterWriteSuccess("noSuchGroup", en), "Basic settings saved successfully");
  EXPECT_EQ(parameterWriteFailed("noSuchGroup"), "parameterConfig.messages.basicWriteFailed");
  // Every group's keys are in both tables.
  for (auto group : kParameterGroups) {
    for (const auto* table : {&zh, &en}) {
      EXPECT_TRUE(table->contains("parameterConfig." + std::string(group))) << group;
      EXPECT_TRUE(table->contains(parameterWriteFailed(group))) << group;
      // Checks are built with an empty snapshot just to collect their message keys, each of which
      // must be in both tables.
      for (const auto& check : parameterChecks(group, sample(), {})) EXPECT_TRUE(table->contains(check.messageKey));
    }
  }
}

// A code is an index into the rate list, so code 8 gives 2000000 after 38400 at code 7; -1, 13 and
// 255 lie outside 0 to 12 and fail with a message naming the code in the table's language.
TEST(BaudCodes, MapToTheirRatesAndAnyOtherCodeFailsWithTheInvalidCodeText) {
  const auto& zh = i18n::AppStrings::zhCn();
  const std::vector<int> rates{1000000, 500000, 250000, 128000, 115200, 76800, 57600,
                               38400,   2000000, 3000000, 4000000, 5000000, 6000000};
  for (std::size_t code = 0; code < rates.size(); ++code) EXPECT_EQ(baudrateValue(code, zh), rates[code]);
  for (std::int64_t bad : {-1, 13, 255}) {
    try {
      (void)baudrateValue(bad, i18n::AppStrings::enUs());
      FAIL() << bad;
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), "Invalid baud rate code: " + std::to_string(bad));
    }
  }
  try {
    (void)baudrateValue(13, zh);
    FAIL() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "无效的波特率代码: 13");
  }
}

}  // namespace
}  // namespace corvantis::state::detail
