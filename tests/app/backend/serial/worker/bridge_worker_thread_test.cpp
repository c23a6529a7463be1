// The bridge worker on a thread of its own, driving the real bridge over the scripted link, with the
// test thread in the proxy's place: ready, commands, acknowledgements, shutdown, closed, exit.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/backend/serial/worker/servo_bridge_worker.hpp"
#include "tests/support/threaded_bridge_worker.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using Kind = ServoEventKind;

// Builds the one-integer argument list used by the single-servo reads, with the value stored as a
// 64-bit integer.
std::vector<BridgeArgument> oneInt(std::int64_t v) {
  std::vector<BridgeArgument> args;
  args.emplace_back(v);
  return args;
}

TEST(BridgeWorkerThread, ServesCommandsAndShutsDownWithClosedLast) {
  async::ThreadLoop proxyLoop;
  std::vector<std::string> seen;
  // The command port stays empty until the worker's ready message carries it, so no command can be
  // sent before then.
  std::optional<worker::SendPort<BridgeWorkerInbound>> commands;
  bool exited = false;

  // The handler runs on the proxy loop. Ready sends four commands at once, an envelope is recorded
  // and acknowledged, and any other outbound message counts as closed.
  worker::ReceivePort<BridgeWorkerOutbound> replies(proxyLoop, [&](BridgeWorkerOutbound message) {
    if (auto* ready = std::get_if<BridgeWorkerReady>(&message)) {
      commands = ready->commandPort;
      std::vector<BridgeArgument> connect;
      connect.emplace_back(std::string("COM3"));
      connect.emplace_back(std::int64_t{1000000});
      commands->send(BridgeWorkerCommand{1, BridgeOperation::connect, std::move(connect)});
      commands->send(BridgeWorkerCommand{2, BridgeOperation::readStatus, oneInt(1)});
      commands->send(BridgeWorkerCommand{3, BridgeOperation::readAllParameters, oneInt(1)});
      commands->send(BridgeWorkerCommand{4, BridgeOperation::readStatus, oneInt(8)});  // nobody there
    } else if (auto* envelope = std::get_if<BridgeWorkerEnvelope>(&message)) {
      for (const auto& o : envelope->outputs) {
        seen.push_back(std::to_string(o.requestId.value_or(0)) + ":" + std::string(o.event->name()));
        // Shutdown is sent only once request 4 has ended, so the read of the missing servo has
        // answered before the worker begins to close.
        if (o.completedRequestId == 4u) commands->send(BridgeWorkerShutdown{});
      }
      // Every envelope is acknowledged with its sequence, including the one that triggered
      // shutdown, so the worker is not left holding outputs.
      commands->send(BridgeWorkerAck{envelope->sequence});
    } else {
      seen.push_back("closed");
    }
  });
  // The exit ends the proxy loop. Closed is expected in seen before this, as the last entry.
  worker::ReceivePort<worker::WorkerExit> exits(proxyLoop, [&](worker::WorkerExit) {
    exited = true;
    proxyLoop.quit();
  });
  worker::ReceivePort<worker::WorkerError> errors(proxyLoop, [&](worker::WorkerError e) { ADD_FAILURE() << e.message; });
  auto guard = proxyLoop.setTimeout(30s, [&] {
    ADD_FAILURE() << "the worker did not finish";
    proxyLoop.quit();
  });

  worker::Worker bridgeWorker(
      [bootstrap = BridgeWorkerBootstrap{replies.sendPort()}](worker::WorkerContext& context) mutable {
        testing::runScriptedBridgeWorker(std::move(bootstrap), context);
      },
      errors.sendPort(), exits.sendPort());
  proxyLoop.run();
  // The join runs after the loop has stopped, so the worker thread has finished before the ports
  // and seen go away.
  bridgeWorker.join();

  EXPECT_TRUE(exited);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:connected", "2:status", "3:parameters", "4:status", "closed"}));
}

}  // namespace
}  // namespace corvantis::serial
