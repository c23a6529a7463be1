/*
 * Builds a BackgroundServoBridge whose worker thread runs runServoBridgeWorker over a
 * LinuxSerialLink made from the given options; the options are captured by value, so each launch
 * creates its own link with the same device root.
 */
#include "tests/support/device_root_bridge.hpp"

#include "app/backend/serial/link/linux_serial_link.hpp"
#include "app/backend/serial/worker/servo_bridge_worker.hpp"

namespace corvantis::testing {

std::unique_ptr<serial::BackgroundServoBridge> bridgeListingDevicesUnder(std::string deviceRoot) {
  serial::LinuxSerialLink::Options linkOptions;
  linkOptions.deviceRoot = std::move(deviceRoot);
  return std::make_unique<serial::BackgroundServoBridge>(
      serial::threadBridgeWorkerLauncher([linkOptions](serial::BridgeWorkerBootstrap bootstrap,
                                                       worker::WorkerContext& context) {
        serial::runServoBridgeWorker(std::move(bootstrap), context,
                                     std::make_unique<serial::LinuxSerialLink>(linkOptions));
      }),
      [] { return true; });
}

}  // namespace corvantis::testing
