/*
 * Implements the firmware model helpers: outcome names and the strings built from them, report
 * counting, log-entry timestamps, and the mapping from a stage's percent to an upgrade's overall
 * percent. name() is the base for both toString and textKey, so the two stay in step with it.
 * firmwareOverallProgress looks the stage up by name through firmwareStageNamed, then scales the
 * percent within that stage's fixed range.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/backend/servo_signals.hpp"
#include "app/models/firmware_log_entry.hpp"
#include "app/models/firmware_upgrade_progress.hpp"
#include "app/models/firmware_upgrade_report.hpp"

namespace corvantis::models {

std::string_view name(FirmwareUpgradeOutcome outcome) {
  switch (outcome) {
    case FirmwareUpgradeOutcome::success:
      return "success";
    case FirmwareUpgradeOutcome::failed:
      return "failed";
    case FirmwareUpgradeOutcome::skipped:
      return "skipped";
  }
  // A value outside the three enumerators, such as one cast from an integer, falls through the
  // switch and gets this name.
  return "unknown";
}

std::string toString(FirmwareUpgradeOutcome outcome) {
  return "FirmwareUpgradeOutcome." + std::string(name(outcome));
}

std::string textKey(FirmwareUpgradeOutcome outcome) { return "firmwareUpgrade.batch." + std::string(name(outcome)); }

// Scans all results on each call; nothing is cached, so the three counts always match the current
// list.
int FirmwareUpgradeReport::count(FirmwareUpgradeOutcome outcome) const {
  return static_cast<int>(
      std::count_if(_results.begin(), _results.end(), [&](const auto& r) { return r.outcome == outcome; }));
}

FirmwareLogEntry FirmwareLogEntry::at(int hour, int minute, int second, std::string message, std::string level) {
  // 48 bytes fits three full ints with their separators, so snprintf cannot truncate. "%02d" only
  // pads: hour 7 gives "07", but 123 stays "123".
  char time[48];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", hour, minute, second);
  return FirmwareLogEntry{time, std::move(message), std::move(level)};
}

std::optional<double> firmwareOverallProgress(std::string_view stage, double percent) {
  struct Range {
    FirmwareStage stage;
    double start;
    double end;
  };
  static constexpr std::array<Range, 8> ranges{{{FirmwareStage::parse, 0, 5},
                                                {FirmwareStage::connect, 5, 10},
                                                {FirmwareStage::handshake, 10, 20},
                                                {FirmwareStage::erase, 20, 30},
                                                {FirmwareStage::write, 30, 85},
                                                {FirmwareStage::verify, 85, 95},
                                                {FirmwareStage::execute, 95, 98},
                                                {FirmwareStage::reconnect, 98, 100}}};
  const std::optional<FirmwareStage> known = firmwareStageNamed(stage);
  // An unknown name gives an empty optional, which equals no stage here, so no range matches and
  // the result is none.
  if (known == FirmwareStage::completed) return 100.0;
  for (const Range& r : ranges) {
    if (r.stage != known) continue;
    // A clamp lets NaN through; a percent that is no number is the start of the stage.
    const double share = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
    // Example: write at 50 percent gives 30 + (85 − 30) × 50 / 100 = 57.5.
    return r.start + (r.end - r.start) * share / 100.0;
  }
  return std::nullopt;
}

}  // namespace corvantis::models
