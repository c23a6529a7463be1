#pragma once
// The results of one firmware batch, as the store builds them and the firmware page shows them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::models {

enum class FirmwareUpgradeOutcome { success, failed, skipped };

// "success", "failed" or "skipped".
std::string_view name(FirmwareUpgradeOutcome outcome);
// "FirmwareUpgradeOutcome." followed by the name.
std::string toString(FirmwareUpgradeOutcome outcome);
// The text key of the outcome's label: "firmwareUpgrade.batch." followed by the name.
std::string textKey(FirmwareUpgradeOutcome outcome);

// One servo's line in a batch report.
struct FirmwareServoResult {
  std::optional<int> servoId;  // none for a forced upgrade
  FirmwareUpgradeOutcome outcome = FirmwareUpgradeOutcome::success;
  std::optional<std::string> message;  // the failure text or the reason for skipping

  bool operator==(const FirmwareServoResult&) const = default;
};

class FirmwareUpgradeReport {
 public:
  FirmwareUpgradeReport() = default;
  explicit FirmwareUpgradeReport(std::vector<FirmwareServoResult> results) : _results(std::move(results)) {}

  // In batch order.
  const std::vector<FirmwareServoResult>& results() const { return _results; }
  int successCount() const { return count(FirmwareUpgradeOutcome::success); }
  int failedCount() const { return count(FirmwareUpgradeOutcome::failed); }
  int skippedCount() const { return count(FirmwareUpgradeOutcome::skipped); }

  bool operator==(const FirmwareUpgradeReport&) const = default;

 private:
  int count(FirmwareUpgradeOutcome outcome) const;
  std::vector<FirmwareServoResult> _results;
};

}  // namespace corvantis::models
