#pragma once
// The store's entry for one servo found on the bus, converted from the bridge's record of the same
// name (corvantis::ServoListItem in app/backend/servo_signals.hpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace corvantis {
struct ServoListItem;
}

namespace corvantis::models {

struct ServoListItem {
  std::int64_t id = 0;
  std::string model;    // "Unknown" when the model code is not known
  std::string version;  // "v<major>.<minor>"
  std::int64_t position = 0;
  double temperature = 0.0;
  double load = 0.0;
  std::string status;  // status text of the flag byte

  // Copies every field; the load becomes a real number.
  static ServoListItem fromBridge(const corvantis::ServoListItem& record);

  // "error" for a servo that did not answer or reports any fault, "ok" otherwise.
  std::string_view statusClass() const;

  bool operator==(const ServoListItem&) const = default;
};

}  // namespace corvantis::models
