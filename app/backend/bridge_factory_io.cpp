#include "app/backend/bridge_factory_io.hpp"

#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#include "app/backend/serial/worker/servo_bridge_worker.hpp"

namespace corvantis {

serial::BackgroundServoBridge& createSerialPlatformBridge() {
  // Left to the end of the process on purpose: destroying it would join the worker's thread during
  // static destruction.
  static auto* const bridge = new serial::BackgroundServoBridge(
      serial::threadBridgeWorkerLauncher(serial::windowsBridgeWorker),
      [] { return serial::SerialServoBridge::instance().isInitialized(); });
  return *bridge;
}

}  // namespace corvantis
