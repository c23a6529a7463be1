/*
 * Checks the firmware upgrade records: the mapping from a stage and its percent to the overall
 * progress, the per-outcome counts of a batch report, the text forms of an outcome, and the
 * clock-time formatting of a log entry.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/models/firmware_log_entry.hpp"
#include "app/models/firmware_upgrade_progress.hpp"
#include "app/models/firmware_upgrade_report.hpp"

namespace corvantis::models {
namespace {

TEST(FirmwareOverallProgress, MapsEachStageOntoItsShareOfTheWhole) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Each known stage covers a fixed band of the whole: parse 0–5, connect 5–10, handshake 10–20,
  // erase starting at 20, write 30–85, verify ending at 95, reconnect 98–100, with completed
  // always 100. The percent is clamped to 0..100 and NaN counts as 0, so write at 150 gives 85 and
  // write at NaN gives 30. An unknown stage, the empty stage or a differently-cased stage
  // ("Write") gives no value.
  struct Case {
    const char* stage;
    double percent;
    std::optional<double> overall;
  } cases[] = {
      {"parse", 0, 0.0},        {"parse", 100, 5.0},     {"connect", 50, 7.5},   {"handshake", 50, 15.0},
      {"erase", -5, 20.0},      {"write", 50, 57.5},     {"write", 150, 85.0},   {"verify", 100, 95.0},
      {"execute", 0, 95.0},     {"reconnect", 50, 99.0}, {"completed", 0, 100.0}, {"completed", 42, 100.0},
      {"retry", 2, std::nullopt}, {"", 50, std::nullopt}, {"Write", 50, std::nullopt},
      {"write", kNaN, 30.0},    {"parse", kNaN, 0.0},    {"reconnect", kNaN, 98.0},
      {"write", kInf, 85.0},    {"write", -kInf, 30.0},  {"completed", kNaN, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(c.percent));
    EXPECT_EQ(firmwareOverallProgress(c.stage, c.percent), c.overall);
  }
}

// A default report holds no results, so every count is zero.
TEST(FirmwareUpgradeReport, CountsEachOutcomeOnEveryRead) {
  FirmwareUpgradeReport empty;
  EXPECT_EQ(empty.successCount(), 0);
  EXPECT_EQ(empty.failedCount(), 0);
  EXPECT_EQ(empty.skippedCount(), 0);

  // A result's servo id is optional, and its message may be absent; the skipped entry here has no
  // id at all.
  FirmwareUpgradeReport report({{1, FirmwareUpgradeOutcome::success, std::nullopt},
                                {2, FirmwareUpgradeOutcome::failed, "FormatException: SHA256 verification failed"},
                                {std::nullopt, FirmwareUpgradeOutcome::skipped, "未执行"},
                                {4, FirmwareUpgradeOutcome::success, std::nullopt}});
  EXPECT_EQ(report.successCount(), 2);
  EXPECT_EQ(report.failedCount(), 1);
  EXPECT_EQ(report.skippedCount(), 1);
  ASSERT_EQ(report.results().size(), 4u);
  EXPECT_EQ(report.results()[2].servoId, std::nullopt);
  EXPECT_EQ(report.results()[1].message, "FormatException: SHA256 verification failed");
}

TEST(FirmwareUpgradeOutcome, TextFormAndTextKey) {
  // `toString` gives the "Type.member" form, while `textKey` gives the translation key used by the
  // text tables.
  EXPECT_EQ(toString(FirmwareUpgradeOutcome::skipped), "FirmwareUpgradeOutcome.skipped");
  EXPECT_EQ(toString(FirmwareUpgradeOutcome::success), "FirmwareUpgradeOutcome.success");
  EXPECT_EQ(textKey(FirmwareUpgradeOutcome::failed), "firmwareUpgrade.batch.failed");
}

TEST(FirmwareLogEntry, TimeIsTwoDigitHoursMinutesAndSeconds) {
  // Hours, minutes and seconds are zero-padded to two digits each, and the level defaults to
  // "info" when none is given.
  auto entry = FirmwareLogEntry::at(9, 5, 7, "开始升级");
  EXPECT_EQ(entry.time, "09:05:07");
  EXPECT_EQ(entry.message, "开始升级");
  EXPECT_EQ(entry.level, "info");
  EXPECT_EQ(FirmwareLogEntry::at(23, 59, 0, "done", "success"), (FirmwareLogEntry{"23:59:00", "done", "success"}));
}

}  // namespace
}  // namespace corvantis::models
