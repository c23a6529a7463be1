#pragma once
// The real bridge worker on its own thread over the scripted link, with servo 1 on the bus. Reads block
// the worker's thread, as on a real port. For tests that link corvantis_bridge_worker.

#include <memory>
#include <thread>

#include "app/backend/serial/worker/servo_bridge_worker.hpp"
#include "tests/support/fake_serial_link.hpp"
#include "tests/support/fake_servo_bus.hpp"

namespace corvantis::testing {

inline void runScriptedBridgeWorker(serial::BridgeWorkerBootstrap bootstrap, worker::WorkerContext& context) {
  auto link = std::make_unique<FakeSerialLink>(context.loop(), [](async::Duration span) { std::this_thread::sleep_for(span); });
  link->ports = {"COM3", "COM7"};
  auto bus = std::make_shared<FakeServoBus>(*link, std::chrono::milliseconds(1));
  bus->add(1);
  context.keep(bus);
  serial::runServoBridgeWorker(std::move(bootstrap), context, std::move(link));
}

}  // namespace corvantis::testing
