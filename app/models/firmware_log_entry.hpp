#pragma once
// One line of the firmware page's upgrade log.

#include <string>

namespace corvantis::models {

struct FirmwareLogEntry {
  std::string time;     // local wall-clock time, "HH:MM:SS"
  std::string message;  // already translated
  std::string level = "info";  // "info", "success", "warning" or "error"

  // An entry made at the given local time of day.
  static FirmwareLogEntry at(int hour, int minute, int second, std::string message, std::string level = "info");

  bool operator==(const FirmwareLogEntry&) const = default;
};

}  // namespace corvantis::models
