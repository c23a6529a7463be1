/*
 * Gives each bridge operation its text name by looking it up in a table by position, and counts
 * the real-time samples that a worker output carries.
 */
#include "app/backend/serial/worker/background_bridge_messages.hpp"

#include <array>

namespace corvantis::serial {

namespace {
// The names must stay in enum order, because an operation's underlying value indexes this table:
// adding an enum member without a name here shifts every later name.
constexpr std::array<std::string_view, kBridgeOperationCount> kNames = {
    "refreshPorts",  "connect",        "disconnect",   "checkConnection",    "startScan",
    "cancelScan",    "readStatus",     "readAllParameters", "startRealtime", "stopRealtime",
    "writePosition", "writeTorque",    "writeParameter", "executeAction",    "startAutoScan",
    "stopAutoScan",  "startAutoStep",  "stopAutoStep", "loadFirmware",       "startFirmwareUpdate",
    "cancelFirmwareUpdate",
};
}  // namespace

std::string_view bridgeOperationName(BridgeOperation operation) {
  // at() throws std::out_of_range for a value outside the table instead of reading past its end.
  return kNames.at(static_cast<std::size_t>(operation));
}

std::string toString(BridgeOperation operation) {
  return "BridgeOperation." + std::string(bridgeOperationName(operation));
}

std::size_t BridgeWorkerOutput::sampleCount() const {
  // An output without an event, or with any event other than sample batches, counts as zero
  // samples.
  if (!event) return 0;
  if (auto* samples = event->as<ServoEventKind::RealtimeSamples>()) return samples->samples.size();
  return 0;
}

}  // namespace corvantis::serial
