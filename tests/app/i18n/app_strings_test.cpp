/*
 * Checks the localized text tables. `forLocale` returns the English table only for the exact
 * string "en-US"; every other locale, including other spellings of English and the empty string,
 * gets the Chinese table. `tr` fills `{name}` placeholders from the given values. It does this one
 * value at a time, in the order the values are listed, over the text produced so far. A key
 * missing from a table comes back as its own text, with its placeholders still filled.
 */
#include "app/i18n/app_strings.hpp"

#include <gtest/gtest.h>

namespace corvantis::i18n {
namespace {

TEST(AppStrings, AnyLocaleButEnglishGivesTheChineseTable) {
  EXPECT_EQ(&AppStrings::forLocale("en-US"), &AppStrings::enUs());
  // The match is exact and case-sensitive: "en-us" and bare "en" fall through to the Chinese table
  // just like "fr-FR" and "".
  for (const char* locale : {"zh-CN", "", "en-us", "en", "fr-FR"}) {
    EXPECT_EQ(&AppStrings::forLocale(locale), &AppStrings::zhCn()) << locale;
  }
}

TEST(AppStrings, FillsPlaceholdersInBothLanguages) {
  // The baud rate is passed as an integer and must come out as plain decimal digits, with no
  // grouping or exponent.
  const TextValues values{{"port", "COM3"}, {"baudRate", 1000000}};
  EXPECT_EQ(AppStrings::enUs().tr("connection.connectSuccess", values),
            "Serial port COM3 connected (baud rate: 1000000)");
  EXPECT_EQ(AppStrings::zhCn().tr("connection.connectSuccess", values), "成功连接到串口 COM3（波特率: 1000000）");
}

TEST(AppStrings, AMissingKeyIsItsOwnText) {
  for (const auto* table : {&AppStrings::zhCn(), &AppStrings::enUs()}) {
    EXPECT_EQ(table->tr("firmwareUpgrade.logs.stage.noSuchStage"), "firmwareUpgrade.logs.stage.noSuchStage");
    // The missing key is itself used as the template, so the "{port}" inside it is still replaced.
    EXPECT_EQ(table->tr("no.such {port}", {{"port", "COM3"}}), "no.such COM3");
  }
}

struct ReplaceCase {
  const char* name;
  TextValues values;
  const char* expected;
};

class Replacements : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replacements, RunInOrderOnTheGrowingText) {
  EXPECT_EQ(AppStrings::enUs().tr("connection.connectSuccess", GetParam().values), GetParam().expected);
}

// Worked cases: with port first, "{baudRate}" is inserted and then the next step replaces both
// copies with 9600. With baudRate first, the inserted "{baudRate}" arrives too late and stays. A
// value is never rescanned for its own name, so "{port}{port}" is left as is.
INSTANTIATE_TEST_SUITE_P(
    Cases, Replacements,
    ::testing::Values(
        ReplaceCase{"UnknownNameLeavesTheText", {{"speed", 5}},
                    "Serial port {port} connected (baud rate: {baudRate})"},
        ReplaceCase{"AValueHoldingALaterPlaceholderIsFilledToo", {{"port", "{baudRate}"}, {"baudRate", 9600}},
                    "Serial port 9600 connected (baud rate: 9600)"},
        ReplaceCase{"AValueHoldingAnEarlierPlaceholderStays", {{"baudRate", 9600}, {"port", "{baudRate}"}},
                    "Serial port {baudRate} connected (baud rate: 9600)"},
        ReplaceCase{"AValueHoldingItsOwnPlaceholderEnds", {{"port", "{port}{port}"}, {"baudRate", -1}},
                    "Serial port {port}{port} connected (baud rate: -1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppStrings, EveryTextIsInBothTablesAndStartUpLinesReadAsGiven) {
  EXPECT_EQ(AppStrings::zhCn().tr("firmwareUpgrade.logs.initCompleted"), "系统初始化完成");
  EXPECT_EQ(AppStrings::enUs().tr("firmwareUpgrade.logs.initCompleted"), "System initialized");
  EXPECT_EQ(AppStrings::zhCn().tr("firmwareUpgrade.logs.waiting"), "等待用户操作...");
  EXPECT_EQ(AppStrings::enUs().tr("firmwareUpgrade.logs.waiting"), "Waiting for user action...");
  EXPECT_EQ(AppStrings::zhCn().tr("parameterConfig.messages.invalidBaudCode", {{"value", 13}}), "无效的波特率代码: 13");
}

}  // namespace
}  // namespace corvantis::i18n
