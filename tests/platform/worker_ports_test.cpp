/*
 * Tests the worker layer. Each Worker runs a function with its own loop on another thread, a
 * ReceivePort delivers messages on the loop it was built with, and a SendPort can be copied to
 * other threads to post to it. A worker's loop keeps serving the ports held by context.keep after
 * its function returns. Sends to a closed or default port are refused, and the worker reports an
 * uncaught error and then its exit through the ports it was given.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/failure.hpp"
#include "platform/worker/worker.hpp"

namespace corvantis::worker {
namespace {

// One message from a sender: its index, a running number and 16 filler bytes.
struct Numbered {
  int sender;
  int sequence;
  std::vector<std::uint8_t> payload;
};
// The receiver's result sent back to the test: per-sender counts, whether every sequence number
// came in order, and the total payload bytes.
struct Tally {
  std::map<int, int> received;  // sender -> messages
  bool inOrder = true;
  std::size_t payloadBytes = 0;
};
using ToReceiver = std::variant<SendPort<Tally>, Numbered>;

constexpr int kSenders = 4;
constexpr int kPerSender = 5000;

// One receiving worker, several sending workers hammering it; the test thread's loop steers and collects.
TEST(WorkerPorts, FifoPerSenderUnderLoadWithNoLoss) {
  async::ThreadLoop mainLoop;
  std::optional<Tally> tally;
  // The tally's arrival ends the main loop's run and with it the test's wait.
  ReceivePort<Tally> tallyPort(mainLoop, [&](Tally t) {
    tally = std::move(t);
    mainLoop.quit();
  });

  std::optional<SendPort<ToReceiver>> receiverPort;
  std::vector<std::unique_ptr<Worker>> senders;
  int sendersDone = 0;
  ReceivePort<WorkerExit> senderExits(mainLoop, [&](WorkerExit) {
    // Every message of a finished sender is queued ahead of this request.
    if (++sendersDone == kSenders) receiverPort->send(tallyPort.sendPort());
  });
  // The receiver hands its send port back once it is listening; then the senders start.
  ReceivePort<SendPort<ToReceiver>> readyPort(mainLoop, [&](SendPort<ToReceiver> port) {
    // Senders are created only here, once the receiver has sent its port, so no message is sent
    // before the receiver listens.
    receiverPort = port;
    for (int s = 0; s < kSenders; ++s) {
      senders.push_back(std::make_unique<Worker>(
          [s, port](WorkerContext& context) {
            // Each sender posts numbers 0..4999 in order and then exits, which raises senderExits.
            for (int i = 0; i < kPerSender; ++i) port.send(Numbered{s, i, std::vector<std::uint8_t>(16, 0xAB)});
            context.exit();
          },
          SendPort<WorkerError>{}, senderExits.sendPort()));
    }
  });

  Worker receiver([ready = readyPort.sendPort()](WorkerContext& context) {
    // The state sits in shared_ptrs captured by the handler, because the worker function returns
    // while the port goes on handling messages.
    auto state = std::make_shared<Tally>();
    auto next = std::make_shared<std::map<int, int>>();
    auto port = std::make_shared<ReceivePort<ToReceiver>>(context.loop(), [state, next](ToReceiver message) {
      if (auto* reply = std::get_if<SendPort<Tally>>(&message)) {
        reply->send(*state);
        return;
      }
      auto& n = std::get<Numbered>(message);
      // next holds each sender's expected number, starting at 0 through the map's default. Any gap
      // or reordering clears inOrder for good.
      if ((*next)[n.sender] != n.sequence) state->inOrder = false;
      (*next)[n.sender] = n.sequence + 1;
      state->received[n.sender]++;
      state->payloadBytes += n.payload.size();
    });
    // Keeps the port alive after this function returns.
    context.keep(port);
    ready.send(port->sendPort());
  });
  mainLoop.run();

  ASSERT_TRUE(tally);
  EXPECT_TRUE(tally->inOrder);
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(tally->received[s], kPerSender) << "sender " << s;
  // 4 senders × 5000 messages × 16 bytes = 320,000 bytes.
  EXPECT_EQ(tally->payloadBytes, std::size_t(kSenders) * kPerSender * 16);
}

TEST(WorkerPorts, SendsToAClosedPortOrAFinishedWorkerAreDropped) {
  async::ManualLoop loop;
  int handled = 0;
  auto port = std::make_unique<ReceivePort<int>>(loop, [&](int) { ++handled; });
  auto send = port->sendPort();
  // send reports acceptance: true while the port is open, false after close, and false for a
  // default SendPort.
  EXPECT_TRUE(send.send(1));
  port->close();  // also drops the queued message
  EXPECT_FALSE(send.send(2));
  loop.runUntilIdle();
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(SendPort<int>().send(3));

  std::optional<SendPort<int>> workerPort;
  {
    async::ThreadLoop mainLoop;
    ReceivePort<SendPort<int>> ready(mainLoop, [&](SendPort<int> p) {
      workerPort = p;
      mainLoop.quit();
    });
    Worker worker([ready = ready.sendPort()](WorkerContext& context) {
      auto inbox = std::make_shared<ReceivePort<int>>(context.loop(), [](int) {});
      context.keep(inbox);
      ready.send(inbox->sendPort());
    });
    mainLoop.run();
    worker.requestStop();
    worker.join();
  }
  ASSERT_TRUE(workerPort);
  // The worker was stopped and joined, and its saved port now refuses the send.
  EXPECT_FALSE(workerPort->send(4));
}

TEST(Worker, ReportsAnUncaughtErrorThenItsExit) {
  async::ThreadLoop mainLoop;
  std::vector<std::string> notices;
  ReceivePort<WorkerError> errors(mainLoop, [&](WorkerError e) { notices.push_back("error: " + e.message); });
  ReceivePort<WorkerExit> exits(mainLoop, [&](WorkerExit) {
    notices.push_back("exit");
    mainLoop.quit();
  });
  Worker worker([](WorkerContext& context) { context.loop().post([] { throw StateError("worker broke"); }); },
                errors.sendPort(), exits.sendPort());
  mainLoop.run();
  // The thrown StateError reaches the error port as its failureText, and the exit notice follows
  // it.
  EXPECT_EQ(notices, (std::vector<std::string>{"error: Bad state: worker broke", "exit"}));
}

TEST(Worker, StopsCooperativelyWhenAsked) {
  async::ThreadLoop mainLoop;
  bool exited = false;
  ReceivePort<WorkerExit> exits(mainLoop, [&](WorkerExit) {
    exited = true;
    mainLoop.quit();
  });
  std::atomic<int> ticks{0};
  Worker worker(
      [&ticks](WorkerContext& context) {
        auto timer = std::make_shared<async::Timer>(
            context.loop().setInterval(std::chrono::milliseconds(1), [&ticks] { ++ticks; }));
        context.keep(timer);
      },
      {}, exits.sendPort());
  // Asked to stop straight after construction, the worker must still exit, although its loop is
  // kept busy by a 1ms interval timer.
  worker.requestStop();
  mainLoop.run();
  EXPECT_TRUE(exited);
}

}  // namespace
}  // namespace corvantis::worker
