#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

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
  return "unknown";
}

std::string toString(FirmwareUpgradeOutcome outcome) {
  return "FirmwareUpgradeOutcome." + std::string(name(outcome));
}

std::string textKey(FirmwareUpgradeOutcome outcome) { return "firmwareUpgrade.batch." + std::string(name(outcome)); }

int FirmwareUpgradeReport::count(FirmwareUpgradeOutcome outcome) const {
  return static_cast<int>(
      std::count_if(_results.begin(), _results.end(), [&](const auto& r) { return r.outcome == outcome; }));
}

FirmwareLogEntry FirmwareLogEntry::at(int hour, int minute, int second, std::string message, std::string level) {
  char time[48];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", hour, minute, second);
  return FirmwareLogEntry{time, std::move(message), std::move(level)};
}

std::optional<double> firmwareOverallProgress(std::string_view stage, double percent) {
  struct Range {
    std::string_view stage;
    double start;
    double end;
  };
  static constexpr std::array<Range, 8> ranges{{{"parse", 0, 5},
                                                {"connect", 5, 10},
                                                {"handshake", 10, 20},
                                                {"erase", 20, 30},
                                                {"write", 30, 85},
                                                {"verify", 85, 95},
                                                {"execute", 95, 98},
                                                {"reconnect", 98, 100}}};
  if (stage == "completed") return 100.0;
  for (const Range& r : ranges) {
    if (r.stage != stage) continue;
    // A clamp lets NaN through; a percent that is no number is the start of the stage.
    const double share = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
    return r.start + (r.end - r.start) * share / 100.0;
  }
  return std::nullopt;
}

}  // namespace corvantis::models
