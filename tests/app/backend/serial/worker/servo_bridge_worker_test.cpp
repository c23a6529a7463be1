// The dispatcher on the manual clock, driving the real bridge over the scripted link; the test plays the
// proxy on the same loop.
#include "app/backend/serial/worker/servo_bridge_worker.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#include "app/backend/serial/worker/worker_timestamped_link.hpp"
#include "tests/support/fake_serial_link.hpp"
#include "tests/support/fake_servo_bus.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::FakeSerialLink;
using corvantis::testing::FakeServoBus;
using Kind = ServoEventKind;

// Outputs as "request:event:completed" texts, with the event's kind name only.
std::string describe(const BridgeWorkerOutput& o) {
  // A missing request id, event or completed id prints as "-". For example, an end mark with no
  // event reads "-:-:61".
  std::string text = o.requestId ? std::to_string(*o.requestId) : "-";
  text += ":";
  text += o.event ? std::string(o.event->name()) : "-";
  text += ":";
  text += o.completedRequestId ? std::to_string(*o.completedRequestId) : "-";
  return text;
}

// Arguments are move-only (a byte buffer may be among them), so no initializer lists.
template <class... Ts>
std::vector<BridgeArgument> argsOf(Ts... values) {
  // The values are taken by value and each is moved into the list, so move-only arguments such as
  // TransferableBytes can be passed.
  std::vector<BridgeArgument> args;
  (args.emplace_back(std::move(values)), ...);
  return args;
}

class WorkerTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order. The fake link is created and its pointer taken before
  // bridge moves ownedLink into the timestamped link, which stamps times with the loop's wall
  // clock.
  WorkerTest()
      : replies(loop, [this](BridgeWorkerOutbound m) { _received(std::move(m)); }),
        ownedLink(std::make_unique<FakeSerialLink>(loop)),
        link(ownedLink.get()),
        bus(*link, 1ms),
        bridge(std::make_shared<detail::WorkerTimestampedLink>(std::move(ownedLink),
                                                               [this] { return loop.wallClockMicros(); }),
               SerialHostClock(loop, {})),
        dispatcher(BridgeWorkerBootstrap{replies.sendPort()}, bridge, [this] { exited = true; }) {
    // Running until idle delivers the ready message, so commandPort is set before any test body
    // sends.
    dispatcher.start();
    loop.runUntilIdle();
  }

  // A dispatcher that has not exited is shut down and given 10s of manual time to finish before
  // the members are destroyed.
  ~WorkerTest() override {
    if (!exited) {
      send(BridgeWorkerShutdown{});
      loop.advance(10s);
    }
  }

  void send(BridgeWorkerInbound message) {
    // ASSERT inside a void helper fails the test and returns if no ready message has arrived.
    ASSERT_TRUE(commandPort);
    commandPort->send(std::move(message));
  }
  void command(std::uint64_t id, BridgeOperation operation, std::vector<BridgeArgument> args = {}) {
    send(BridgeWorkerCommand{id, operation, std::move(args)});
  }
  // Running until idle puts the connected output out before the caller's next commands.
  void connect(std::uint64_t id = 100) {
    command(id, BridgeOperation::connect, argsOf(std::string("COM3"), std::int64_t{1000000}));
    loop.runUntilIdle();
  }
  // Both sweeps running: a scan of servo 1 as request 61 and a step run of servo 2 as request 62.
  void startBothSweeps() {
    // The scan arguments are servo 1, positions 1000 and 3000, dwell 100, mode normal, zero
    // acceleration, speed and run time, and no sync ids.
    command(61, BridgeOperation::startAutoScan,
            argsOf(std::int64_t{1}, std::int64_t{1000}, std::int64_t{3000}, std::int64_t{100}, std::string("normal"),
                   std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::vector<std::int64_t>{}));
    // The step run uses servo 2, start 1000, end 3000, step 100, interval 100, mode normal, zeros
    // and no sync ids.
    command(62, BridgeOperation::startAutoStep,
            argsOf(std::int64_t{2}, std::int64_t{1000}, std::int64_t{3000}, std::int64_t{100}, std::int64_t{100},
                   std::string("normal"), std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
                   std::vector<std::int64_t>{}));
    // 50ms lets both sweeps report their start before the caller continues.
    loop.advance(50ms);
  }
  std::vector<std::string> described() const {
    std::vector<std::string> out;
    for (const auto& o : outputs) out.push_back(describe(o));
    return out;
  }

  // An envelope's outputs are copied in arrival order and acknowledged only when autoAck is set.
  // closedAfter records how many outputs came before closed, so a test can check that nothing
  // followed it.
  void _received(BridgeWorkerOutbound message) {
    if (auto* ready = std::get_if<BridgeWorkerReady>(&message)) {
      commandPort = ready->commandPort;
    } else if (auto* envelope = std::get_if<BridgeWorkerEnvelope>(&message)) {
      // The size of each envelope is stored so that batching can be checked.
      envelopes.push_back(envelope->outputs.size());
      for (auto& o : envelope->outputs) outputs.push_back(o);
      if (autoAck) send(BridgeWorkerAck{envelope->sequence});
      lastSequence = envelope->sequence;
    } else {
      closedAfter = outputs.size();
      closed = true;
    }
  }

  async::ManualLoop loop;
  worker::ReceivePort<BridgeWorkerOutbound> replies;
  std::unique_ptr<FakeSerialLink> ownedLink;  // handed to the worker's link; the test keeps a pointer
  // This raw pointer stays valid after ownedLink is moved out, because the worker's link keeps the
  // fake alive.
  FakeSerialLink* link;
  FakeServoBus bus;
  SerialServoBridge bridge;
  detail::BridgeWorker dispatcher;
  std::optional<worker::SendPort<BridgeWorkerInbound>> commandPort;
  std::vector<BridgeWorkerOutput> outputs;
  std::vector<std::size_t> envelopes;
  std::int64_t lastSequence = 0;
  // When this is false, acknowledgements are withheld, which holds the worker back after its first
  // envelope.
  bool autoAck = true;
  bool exited = false;
  bool closed = false;
  std::size_t closedAfter = 0;
};

TEST_F(WorkerTest, RelabelsEventsWithTheProxysIdsAndEndsEachRequestOnce) {
  EXPECT_TRUE(commandPort.has_value());
  bus.add(1);
  connect(100);
  command(101, BridgeOperation::readStatus, argsOf(std::int64_t{1}));
  command(102, BridgeOperation::checkConnection);
  loop.advance(50ms);
  EXPECT_EQ(described(), (std::vector<std::string>{"100:connected:100", "101:status:101", "102:connectionState:102"}));
  // The status payload passes through the relabelling intact; the version comes from the fake bus.
  EXPECT_EQ(outputs[1].event->as<Kind::Status>()->servo.version, "v3.7");
}

TEST_F(WorkerTest, AScanEndsOnlyWithItsLastEvent) {
  connect();
  command(7, BridgeOperation::startScan);
  loop.advance(20s);
  const auto all = described();
  // The outputs are connected and scanStarted, then 254 progress outputs, then scanComplete. Only
  // the last one carries the completed id 7.
  ASSERT_EQ(all.size(), 2u + 254u + 1u);
  EXPECT_EQ(all[1], "7:scanStarted:-");
  EXPECT_EQ(all[2], "7:scanProgress:-");
  EXPECT_EQ(all.back(), "7:scanComplete:7");
}

TEST_F(WorkerTest, AnEnvelopeCarriesSeveralRequestsInOrderWhileTheFirstWaits) {
  autoAck = false;
  bus.add(1);
  connect(10);
  command(11, BridgeOperation::readStatus, argsOf(std::int64_t{1}));
  command(12, BridgeOperation::checkConnection);
  command(13, BridgeOperation::readAllParameters, argsOf(std::int64_t{1}));
  loop.advance(100ms);
  // Only connected has gone out, because the next envelope waits for the first acknowledgement.
  EXPECT_EQ(envelopes, (std::vector<std::size_t>{1}));  // connected, not yet acknowledged
  send(BridgeWorkerAck{lastSequence});
  loop.runUntilIdle();
  // After the acknowledgement, the three queued answers arrive together in one envelope of 3, in
  // request order.
  EXPECT_EQ(envelopes, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(described(),
            (std::vector<std::string>{"10:connected:10", "11:status:11", "12:connectionState:12", "13:parameters:13"}));
}

TEST_F(WorkerTest, BadArgumentsAndUnsupportedCallsAnswerWithAnErrorThatEndsTheRequest) {
  // A string in an integer slot, and connect with no arguments at all, are both answered with an
  // error that ends the request. Only the first message is checked word for word.
  command(5, BridgeOperation::readStatus, argsOf(std::string("one")));
  command(6, BridgeOperation::connect);
  loop.runUntilIdle();
  ASSERT_EQ(described(), (std::vector<std::string>{"5:error:5", "6:error:6"}));
  EXPECT_EQ(outputs[0].event->as<Kind::Error>()->message,
            "Bad state: 命令参数无效: BridgeOperation.readStatus 的第 1 个参数应为整数");
}

TEST_F(WorkerTest, IntegersBeyondTheirTypeAreInvalidArgumentsNotOtherValues) {
  constexpr std::int64_t wraps = (std::int64_t{1} << 32) + 1;  // would read as 1
  struct Case {
    BridgeOperation operation;
    std::function<std::vector<BridgeArgument>()> args;
    // The slot is the 1-based position named in the message, and expected is the type text that
    // ends it.
    int slot;
    const char* expected = "32位整数";
  };
  // Each case puts an out-of-range integer in a different kind of slot. The last one, 257 in a
  // byte list, gets the byte-list message for slot 3.
  const std::vector<Case> cases = {
      {BridgeOperation::readStatus, [] { return argsOf(wraps); }, 1},
      {BridgeOperation::startRealtime, [] { return argsOf(std::int64_t{1}, wraps); }, 2},
      {BridgeOperation::connect, [] { return argsOf(std::string("COM3"), std::int64_t{INT32_MIN} - 1); }, 2},
      {BridgeOperation::writeTorque,
       [] { return argsOf(std::int64_t{1}, true, std::string("normal"), std::vector<std::int64_t>{2, wraps}); }, 4},
      {BridgeOperation::startFirmwareUpdate,
       [] { return argsOf(TransferableBytes({1}), std::string("a.sfw"), wraps, false, false); }, 3},
      {BridgeOperation::writeParameter,
       [] { return argsOf(std::int64_t{1}, std::int64_t{42}, std::vector<std::int64_t>{1, 257}); }, 3, "字节列表"},
  };
  std::uint64_t id = 0;
  // Ids run from 1 upward, so output i belongs to request i + 1.
  for (const auto& c : cases) command(++id, c.operation, c.args());
  loop.runUntilIdle();
  ASSERT_EQ(outputs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(describe(outputs[i]), std::to_string(i + 1) + ":error:" + std::to_string(i + 1));
    EXPECT_EQ(outputs[i].event->as<Kind::Error>()->message,
              "Bad state: 命令参数无效: " + toString(cases[i].operation) + " 的第 " + std::to_string(cases[i].slot) +
                  " 个参数应为" + cases[i].expected);
  }
  // The largest int still reaches the bridge, which answers for itself.
  connect(50);
  command(51, BridgeOperation::startRealtime, argsOf(std::int64_t{1}, std::int64_t{INT32_MAX}));
  command(52, BridgeOperation::stopRealtime, argsOf(std::int64_t{51}));
  loop.advance(100ms);
  // Index cases.size() is connected, so the next output is realtimeStarted, which leaves 51 open.
  EXPECT_EQ(describe(outputs[cases.size() + 1]), "51:realtimeStarted:-");
}

TEST_F(WorkerTest, AnUnexpectedCloseIsAnUnsolicitedOutput) {
  bus.add(1);
  connect();
  // After the drop, the close appears as a connectionState output with no request id, and read 20
  // then ends with an error.
  link->dropPort(9);
  command(20, BridgeOperation::readAllParameters, argsOf(std::int64_t{1}));
  loop.advance(100ms);
  EXPECT_EQ(described(), (std::vector<std::string>{"100:connected:100", "-:connectionState:-", "20:error:20"}));
}

TEST_F(WorkerTest, ACancelSentDuringALongScanActsBetweenSerialCalls) {
  connect();
  command(30, BridgeOperation::startScan);
  // Queued now: handled at the first pause of the link, so the scan stops after its first probe (its
  // own check comes before the cancel's job, which waits behind that probe).
  command(31, BridgeOperation::cancelScan);
  loop.advance(1s);
  const auto all = described();
  // The scan ends itself as cancelled under 30, then the cancel request ends under 31.
  std::vector<std::string> expected = {"100:connected:100", "30:scanStarted:-", "30:scanProgress:-",
                                       "30:scanCancelled:30", "31:scanCancelled:31"};
  EXPECT_EQ(all, expected);
}

TEST_F(WorkerTest, ShutdownDisconnectsIgnoresLaterCommandsAndSendsClosedLast) {
  connect();
  // The command and the second shutdown arrive after the first shutdown. Only connected is output,
  // and closed follows it last.
  send(BridgeWorkerShutdown{});
  command(40, BridgeOperation::checkConnection);
  send(BridgeWorkerShutdown{});
  loop.advance(1s);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(exited);
  EXPECT_EQ(closedAfter, outputs.size());
  EXPECT_EQ(described(), (std::vector<std::string>{"100:connected:100"}));
  EXPECT_FALSE(link->isOpen());
}

TEST_F(WorkerTest, ShutdownEndsEvenWhenClosingThePortFails) {
  connect();
  // Setting a close failure checks that shutdown still sends closed and exits when the port will
  // not close.
  link->closeFailure = "device busy";
  send(BridgeWorkerShutdown{});
  loop.advance(1s);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(exited);
  EXPECT_EQ(described(), (std::vector<std::string>{"100:connected:100"}));
}

TEST_F(WorkerTest, ASlowConsumerGetsTheOverloadStopAndLosesNoSampleSilently) {
  autoAck = false;
  bus.add(1).replyDelay = 500us;
  connect(50);
  command(51, BridgeOperation::startRealtime, argsOf(std::int64_t{1}, std::int64_t{100}));
  loop.advance(60s);  // 100 samples a second, none acknowledged after the first envelope
  // A new session is refused while the backlog lasts.
  command(52, BridgeOperation::startRealtime, argsOf(std::int64_t{1}, std::int64_t{100}));
  loop.runUntilIdle();
  // Now the consumer catches up.
  autoAck = true;
  // Acknowledging the last sequence releases the backlog, and autoAck keeps the rest flowing.
  send(BridgeWorkerAck{lastSequence});
  loop.advance(1s);

  std::size_t samples = 0;
  std::vector<std::string> others;
  for (const auto& o : outputs) {
    if (o.event && o.event->is<Kind::RealtimeSamples>()) {
      EXPECT_EQ(o.requestId, 51u);
      // One output can carry several samples, so counts are summed, not outputs.
      samples += o.sampleCount();
    } else {
      others.push_back(describe(o));
    }
  }
  // The overload error for 51 does not end it; realtimeStopped does. The refused start 52 ends
  // with its error.
  EXPECT_EQ(others, (std::vector<std::string>{"50:connected:50", "51:realtimeStarted:-", "51:error:-",
                                               "51:realtimeStopped:51", "52:error:52"}));
  // Returns the first error message for the id, or an empty string if there is none.
  const auto error = [&](std::uint64_t id) {
    for (const auto& o : outputs)
      if (o.requestId == id && o.event && o.event->is<Kind::Error>()) return o.event->as<Kind::Error>()->message;
    return std::string();
  };
  EXPECT_EQ(error(51), "界面消费积压，已停止采集以避免静默丢失样本");
  EXPECT_EQ(error(52), "旧样本积压未释放，拒绝启动新采集");
  // Every sample accepted into the budget arrives; what polling read after the stop was reported above.
  EXPECT_EQ(samples, 4096u);
}

TEST_F(WorkerTest, AStaleStopLeavesTheRunningSessionAlone) {
  bus.add(1).replyDelay = 500us;
  connect(50);
  command(51, BridgeOperation::startRealtime, argsOf(std::int64_t{1}, std::int64_t{10}));
  loop.advance(1s);
  command(52, BridgeOperation::stopRealtime, argsOf(std::int64_t{999}));  // never started: the bridge gets -1
  loop.advance(1s);
  command(53, BridgeOperation::stopRealtime, argsOf(std::int64_t{51}));
  loop.advance(1s);
  std::vector<std::string> others;
  for (const auto& o : outputs)
    if (!o.event || !o.event->is<Kind::RealtimeSamples>()) others.push_back(describe(o));
  // The stale stop ends itself with operationComplete and leaves 51 running. Stop 53 completes,
  // and then realtimeStopped ends 51.
  EXPECT_EQ(others, (std::vector<std::string>{"50:connected:50", "51:realtimeStarted:-", "52:operationComplete:52",
                                               "53:operationComplete:53", "51:realtimeStopped:51"}));
}

TEST_F(WorkerTest, ADisconnectRequestEndsBothSweeps) {
  bus.add(1);
  bus.add(2);
  connect(60);
  startBothSweeps();
  command(63, BridgeOperation::disconnect);
  loop.advance(1s);
  // The disconnect ends both sweeps with bare end marks before its own disconnected output.
  EXPECT_EQ(described(), (std::vector<std::string>{"60:connected:60", "61:autoScanStarted:-", "62:autoStepStarted:-", "-:-:61", "-:-:62",
                                            "63:disconnected:63"}));
}

TEST_F(WorkerTest, APortClosedUnderneathEndsBothSweeps) {
  bus.add(1);
  bus.add(2);
  connect(60);
  startBothSweeps();
  link->dropPort(9);  // the next sweep write fails: connectionState false, unsolicited
  loop.advance(1s);
  EXPECT_EQ(described(), (std::vector<std::string>{"60:connected:60", "61:autoScanStarted:-", "62:autoStepStarted:-",
                                            "-:connectionState:-", "-:-:61", "-:-:62"}));
}

TEST_F(WorkerTest, ACancelWithNothingToSayEndsAfterItsConnectionCheckWhichStaysInternal) {
  // The file reader throws, so the update reaches firmwareFinished within the advanced 5s.
  bridge.setFirmwareFileReader([](std::span<const std::uint8_t>) -> FirmwareInfo {
    throw FormatException("Invalid data size");
  });
  connect(70);
  command(71, BridgeOperation::cancelFirmwareUpdate);  // idle
  command(72, BridgeOperation::startFirmwareUpdate,
          argsOf(TransferableBytes({1}), std::string("a.sfw"), std::int64_t{1}, false, false));
  command(73, BridgeOperation::cancelFirmwareUpdate);  // accepted: the upgrade has not reached its erase
  loop.advance(5s);
  // Both cancels end with bare end marks. Their internal connection checks produce no output of
  // their own.
  EXPECT_EQ(described(), (std::vector<std::string>{"70:connected:70", "-:-:71", "72:firmwareProgress:-",
                                            "72:firmwareFinished:72", "-:-:73"}));
}

TEST_F(WorkerTest, ASecondSweepStartEndsTheFirstWithAnEndMarkOnly) {
  bus.add(1);
  connect(60);
  const auto sweep = [](std::int64_t a, std::int64_t b) {
    return argsOf(std::int64_t{1}, a, b, std::int64_t{100}, std::string("normal"), std::int64_t{0}, std::int64_t{0},
                  std::int64_t{0}, std::vector<std::int64_t>{});
  };
  command(61, BridgeOperation::startAutoScan, sweep(1000, 3000));
  loop.advance(50ms);
  command(62, BridgeOperation::startAutoScan, sweep(2000, 2500));
  loop.advance(50ms);
  command(63, BridgeOperation::stopAutoScan);
  loop.advance(1s);
  std::vector<std::string> all = described();
  // The second start ends 61 with an end mark and no stopped event. The stop then ends 62 the same
  // way and completes 63 with autoScanStopped.
  EXPECT_EQ(all, (std::vector<std::string>{"60:connected:60", "61:autoScanStarted:-", "-:-:61",
                                            "62:autoScanStarted:-", "-:-:62", "63:autoScanStopped:63"}));
}

}  // namespace
}  // namespace corvantis::serial
