// The proxy on the manual clock, with the test playing the bridge worker on the same loop: it sees the
// bootstrap, takes the commands and answers with ready, envelopes, errors and exits as it likes.
#include "app/backend/serial/worker/background_servo_bridge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/failure.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using Kind = ServoEventKind;

// The text given to any request made after the proxy has failed, as the failure cases below
// expect.
constexpr const char* kFailedText = "后台串口桥异常，请重启应用后重试";

// Subscribers get the stream alone, never the proxy's broadcast with its emit and delivery hook.
static_assert(std::is_same_v<decltype(std::declval<BackgroundServoBridge&>().events()), async::EventStream<ServoEvent>&>);

// The worker's side of the ports, played by the test.
struct ScriptedWorker {
  explicit ScriptedWorker(async::ManualLoop& loop) : loop(loop) {}

  async::ManualLoop& loop;
  // When set, the launcher throws with this text before taking any port.
  std::optional<std::string> launchFailure;
  int launches = 0;
  // Set when the proxy asks the handle to stop.
  bool stoppedByForce = false;
  // Captured at launch; its reply port is how the scripted worker answers the proxy.
  std::optional<BridgeWorkerBootstrap> bootstrap;
  worker::SendPort<worker::WorkerError> errors;
  worker::SendPort<worker::WorkerExit> exits;
  // Exists only after ready(); until then the proxy has nowhere to send commands.
  std::unique_ptr<worker::ReceivePort<BridgeWorkerInbound>> commandPort;
  std::vector<BridgeWorkerCommand> commands;
  // The sequence numbers of the acknowledgements received, in arrival order.
  std::vector<std::int64_t> acks;
  // Counts inbound messages that are neither commands nor acks.
  int shutdowns = 0;
  // The last envelope sequence sent, so the first envelope gets 1.
  std::int64_t sequence = 0;

  // Counts each launch and fails it if launchFailure is set. Otherwise it keeps the bootstrap and
  // the two notice ports and hands back a handle whose stop request sets stoppedByForce.
  BridgeWorkerLauncher launcher() {
    return [this](BridgeWorkerBootstrap b, worker::SendPort<worker::WorkerError> e,
                  worker::SendPort<worker::WorkerExit> x) -> std::unique_ptr<BridgeWorkerHandle> {
      ++launches;
      if (launchFailure) throw std::runtime_error(*launchFailure);
      bootstrap = std::move(b);
      errors = std::move(e);
      exits = std::move(x);
      return std::make_unique<Handle>(*this);
    };
  }

  // Opens the command port, sorts what the proxy sends into commands, acks and shutdowns, and
  // announces the port in a Ready message.
  void ready() {
    commandPort = std::make_unique<worker::ReceivePort<BridgeWorkerInbound>>(loop, [this](BridgeWorkerInbound m) {
      if (auto* command = std::get_if<BridgeWorkerCommand>(&m)) {
        commands.push_back(std::move(*command));
      } else if (auto* ack = std::get_if<BridgeWorkerAck>(&m)) {
        acks.push_back(ack->sequence);
      } else {
        ++shutdowns;
      }
    });
    reply(BridgeWorkerReady{commandPort->sendPort()});
  }
  // Runs the loop until idle after sending, so the proxy has handled the message on return. It
  // needs a bootstrap, so it works only after a launch.
  void reply(BridgeWorkerOutbound message) {
    bootstrap->replyPort.send(std::move(message));
    loop.runUntilIdle();
  }
  // Numbers the envelope with the next sequence and returns that number, so tests can match it
  // against the acknowledgement.
  std::int64_t envelope(std::vector<BridgeWorkerOutput> outputs) {
    reply(BridgeWorkerEnvelope{++sequence, std::move(outputs)});
    return sequence;
  }
  std::vector<std::string> commandTexts() const {
    std::vector<std::string> out;
    // Lists each command as "id:operation".
    for (const auto& c : commands) out.push_back(std::to_string(c.id) + ":" + std::string(bridgeOperationName(c.operation)));
    return out;
  }

  struct Handle final : BridgeWorkerHandle {
    explicit Handle(ScriptedWorker& w) : worker(w) {}
    void requestStop() override { worker.stoppedByForce = true; }
    ScriptedWorker& worker;
  };
};

// Builds an output with an optional request, an optional event and the id of the request it
// completes, if any.
BridgeWorkerOutput output(std::optional<std::uint64_t> request, std::optional<Kind> event,
                          std::optional<std::uint64_t> completed) {
  return BridgeWorkerOutput{request, std::move(event), completed};
}
// An event that ends its request.
BridgeWorkerOutput answer(std::uint64_t request, Kind event) { return output(request, std::move(event), request); }

// A RealtimeSamples event holding count default samples.
Kind samples(int count) {
  Kind::RealtimeSamples s;
  s.samples.resize(static_cast<std::size_t>(count));
  return s;
}

class ProxyTest : public ::testing::Test {
 public:
  // The availability callback reads the available field on every call, so flipping the field
  // changes isAvailable.
  ProxyTest() : worker(loop), proxy(worker.launcher(), [this] { return available; }) {
    // Exceptions thrown by subscribers end up here as failure text.
    loop.setErrorHook([this](std::exception_ptr e) { loopErrors.push_back(failureText(e)); });
    subscription = proxy.events().listen([this](const ServoEvent& e) { seen.push_back(text(e)); });
  }

  // Renders the id and the kind's name, plus the error message, the stopped servo id or the
  // connected flag where the kind has one.
  static std::string text(const ServoEvent& e) {
    std::string t = std::to_string(e.requestId) + " " + std::string(e.kind.name());
    if (auto* error = e.kind.as<Kind::Error>()) t += " " + error->message;
    if (auto* stopped = e.kind.as<Kind::RealtimeStopped>()) t += " " + std::to_string(stopped->servoId);
    if (auto* state = e.kind.as<Kind::ConnectionState>()) t += state->connected ? " true" : " false";
    return t;
  }

  // Connected and running, with the request ids used so far consumed.
  void running() {
    // Connect takes id 1 and launches the worker, ready sends the command, and the answer
    // completes the request and is acknowledged, so the next request gets id 2.
    proxy.connect("COM3", 1000000);
    worker.ready();
    worker.envelope({answer(1, Kind::Connected{"COM3", 1000000})});
    seen.clear();
  }

  async::ManualLoop loop;
  ScriptedWorker worker;
  bool available = true;
  BackgroundServoBridge proxy;
  std::vector<std::string> seen;
  std::vector<std::string> loopErrors;
  async::Subscription subscription;
};


TEST_F(ProxyTest, TheFirstRequestStartsTheWorkerAndEarlyCommandsGoOutInOrderOnReady) {
  EXPECT_EQ(worker.launches, 0);
  // The first request launches the worker.
  EXPECT_EQ(proxy.connect("COM3", 1000000), 1u);
  EXPECT_EQ(worker.launches, 1);
  ASSERT_TRUE(worker.bootstrap);
  // The bootstrap carries an 8 ms flush interval, 128-sample batches and a 4096-sample budget, the
  // values the publisher's tests work with.
  EXPECT_EQ(worker.bootstrap->flushInterval, 8ms);
  EXPECT_EQ(worker.bootstrap->maxBatchSamples, 128);
  EXPECT_EQ(worker.bootstrap->maxPendingSamples, 4096);

  std::vector<std::uint8_t> data = {0x12, 0x34};
  EXPECT_EQ(proxy.writeParameter(1, 0x2A, data), 2u);
  data[0] = 0xFF;  // the command holds its own copy
  EXPECT_EQ(proxy.readStatus(7), 3u);
  loop.runUntilIdle();
  // With no ready yet, the three commands wait in the proxy.
  EXPECT_TRUE(worker.commands.empty());

  worker.ready();
  // After ready, a new command goes out behind the three queued ones, without a second launch.
  EXPECT_EQ(proxy.refreshPorts(), 4u);
  loop.runUntilIdle();
  EXPECT_EQ(worker.launches, 1);
  EXPECT_EQ(worker.commandTexts(),
            (std::vector<std::string>{"1:connect", "2:writeParameter", "3:readStatus", "4:refreshPorts"}));
  EXPECT_EQ(std::get<std::string>(worker.commands[0].args[0]), "COM3");
  EXPECT_EQ(std::get<std::int64_t>(worker.commands[0].args[1]), 1000000);
  // The bytes travel as int64 values and still read 0x12, 0x34 after the caller changed its
  // buffer.
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(worker.commands[1].args[2]), (std::vector<std::int64_t>{0x12, 0x34}));
  EXPECT_EQ(std::get<std::int64_t>(worker.commands[2].args[0]), 7);
  // None has been answered, so all four are still pending.
  EXPECT_EQ(proxy.pendingCount(), 4u);
  EXPECT_TRUE(proxy.isAvailable());
  available = false;
  EXPECT_FALSE(proxy.isAvailable());
}

TEST_F(ProxyTest, FirmwareCommandsCarryTheBytesAsAMovedBufferAndAnAbsentTargetWhenForced) {
  running();
  proxy.loadFirmware({1, 2, 3}, "a.sfw");
  proxy.startFirmwareUpdate({4, 5}, "a.sfw", 7, false, true);
  proxy.startFirmwareUpdate({6}, "a.sfw", std::nullopt, true, false);
  proxy.cancelFirmwareUpdate();
  loop.runUntilIdle();
  EXPECT_EQ(worker.commandTexts(), (std::vector<std::string>{"1:connect", "2:loadFirmware", "3:startFirmwareUpdate",
                                                             "4:startFirmwareUpdate", "5:cancelFirmwareUpdate"}));
  // loadFirmware sends the bytes and the file name. startFirmwareUpdate sends five arguments: the
  // bytes, the name, the target and the two flags in call order.
  auto& load = worker.commands[1].args;
  EXPECT_EQ(std::get<TransferableBytes>(load[0]).bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::get<std::string>(load[1]), "a.sfw");
  auto& normal = worker.commands[2].args;
  ASSERT_EQ(normal.size(), 5u);
  EXPECT_EQ(std::get<std::int64_t>(normal[2]), 7);
  EXPECT_FALSE(std::get<bool>(normal[3]));
  EXPECT_TRUE(std::get<bool>(normal[4]));
  auto& forced = worker.commands[3].args;
  // A nullopt target is sent as monostate.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(forced[2]));
  EXPECT_TRUE(std::get<bool>(forced[3]));
  // cancelFirmwareUpdate carries no arguments.
  EXPECT_TRUE(worker.commands[4].args.empty());
}

TEST_F(ProxyTest, AnEnvelopeIsDeliveredInOrderAndAcknowledgedAfterItsLastOutput) {
  running();
  proxy.readStatus(1);     // 2
  proxy.startScan();       // 3
  proxy.checkConnection(); // 4
  loop.runUntilIdle();
  std::vector<std::string> atAck;
  auto watcher = proxy.events().listen([&](const ServoEvent&) { atAck.push_back(std::to_string(worker.acks.size())); });
  const auto sequence = worker.envelope({
      answer(2, Kind::Status{}),
      output(3, Kind::ScanStarted{}, std::nullopt),
      output(std::nullopt, Kind::ConnectionState{false, std::nullopt, std::nullopt}, std::nullopt),  // unsolicited
      output(std::nullopt, std::nullopt, 3),  // ends the scan without an event
      output(99, Kind::Status{}, 99),         // not pending: delivered all the same
  });
  // The output that completes 3 carries no event, so nothing is delivered for it. The unsolicited
  // event gets id 5, the next from the counter, and the unknown 99 is still delivered.
  EXPECT_EQ(seen, (std::vector<std::string>{"2 status", "3 scanStarted", "5 connectionState false", "99 status"}));
  // Every event reached the subscribers before the acknowledgement went out.
  EXPECT_EQ(atAck, (std::vector<std::string>{"1", "1", "1", "1"}));
  EXPECT_EQ(worker.acks.back(), sequence);
  // 2 was answered, 3 was ended by the event-less output and 99 was never pending, so only 4
  // remains.
  EXPECT_EQ(proxy.pendingCount(), 1u);  // only the connection check
  // The unsolicited event took its id from the request counter.
  EXPECT_EQ(proxy.cancelScan(), 6u);
}

TEST_F(ProxyTest, BeyondTheLimitOnlyStopsAndCancelsAreSentAndARefusalUsesUpAnId) {
  running();
  // With ids 2 to 257 open, 256 requests are pending and the next ordinary request is refused.
  for (int i = 0; i < 256; ++i) proxy.readStatus(1);  // ids 2..257
  loop.runUntilIdle();
  ASSERT_EQ(proxy.pendingCount(), 256u);
  // A refused request still takes the next id, 258, and its error event arrives only once the loop
  // runs.
  const auto refused = proxy.readStatus(1);
  EXPECT_EQ(refused, 258u);
  EXPECT_TRUE(seen.empty());  // never before the caller has the id
  const auto refusedToo = proxy.writeParameter(1, 5, {1});
  // Starting and stopping realtime, cancelling a scan and disconnecting are sent despite the full
  // table, and they take ids 260 to 263.
  const std::vector<ServoRequestId> exempt = {proxy.startRealtime(1, 100), proxy.stopRealtime(259), proxy.cancelScan(),
                                              proxy.disconnect()};
  loop.runUntilIdle();
  EXPECT_EQ(refusedToo, 259u);
  EXPECT_EQ(exempt, (std::vector<ServoRequestId>{260, 261, 262, 263}));
  EXPECT_EQ(seen, (std::vector<std::string>{"258 error 待处理串口命令过多，请稍后重试",
                                            "259 error 待处理串口命令过多，请稍后重试"}));
  const auto sent = worker.commandTexts();
  // One connect, 256 reads and the four exempt commands; the two refused requests are never sent.
  ASSERT_EQ(sent.size(), 1u + 256u + 4u);
  EXPECT_EQ(std::vector<std::string>(sent.end() - 5, sent.end()),
            (std::vector<std::string>{"257:readStatus", "260:startRealtime", "261:stopRealtime", "262:cancelScan",
                                      "263:disconnect"}));
  // stopRealtime sends the request id it was given, 259, as its first argument.
  EXPECT_EQ(std::get<std::int64_t>(worker.commands[worker.commands.size() - 3].args[0]), 259);
}

TEST_F(ProxyTest, WithoutASubscriberTheEnvelopeWaitsUnacknowledged) {
  running();
  // With no subscriber left, delivery of the next envelope cannot start.
  subscription.cancel();
  loop.runUntilIdle();
  proxy.readStatus(1);
  loop.runUntilIdle();
  const auto sequence = worker.envelope({answer(2, Kind::Status{})});
  EXPECT_EQ(worker.acks.size(), 1u);  // the connect's only
  subscription = proxy.events().listen([this](const ServoEvent& e) { seen.push_back(text(e)); });
  EXPECT_TRUE(seen.empty());  // the delivery runs in a microtask, not inside listen
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"2 status"}));
  EXPECT_EQ(worker.acks.back(), sequence);
}

TEST_F(ProxyTest, APausedSubscriberHoldsEveryoneAndResumingGoesOnWithTheNextOutput) {
  running();
  std::vector<std::string> other;
  async::Subscription second;
  second = proxy.events().listen([&](const ServoEvent& e) {
    other.push_back(text(e));
    if (other.size() == 1) second.pause();  // pausing inside the handler
  });
  loop.runUntilIdle();
  proxy.readStatus(1);
  proxy.readStatus(2);
  loop.runUntilIdle();
  worker.envelope({answer(2, Kind::Status{}), answer(3, Kind::Status{})});
  EXPECT_EQ(seen, (std::vector<std::string>{"2 status"}));  // the first subscriber still got the first event
  EXPECT_EQ(other, (std::vector<std::string>{"2 status"}));
  // The second event is held, so this envelope is not acknowledged; the only ack is the connect's.
  EXPECT_EQ(worker.acks.size(), 1u);
  // A local error bypasses the gate: the other subscriber has it now, the paused one once it resumes.
  for (int i = 0; i < 256; ++i) proxy.readStatus(1);  // 3 is still pending: 4..258 fill the table, 259 is refused
  loop.runUntilIdle();
  // The unpaused subscriber gets the local error at once, while the envelope's second event stays
  // held.
  EXPECT_EQ(seen, (std::vector<std::string>{"2 status", "259 error 待处理串口命令过多，请稍后重试"}));
  second.resume();
  loop.runUntilIdle();
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other[1], "259 error 待处理串口命令过多，请稍后重试");
  // On resume, the paused subscriber first gets the held error, then the envelope goes on with 3
  // for both subscribers, and only then is it acknowledged.
  EXPECT_EQ(other[2], "3 status");
  EXPECT_EQ(seen.back(), "3 status");
  EXPECT_EQ(worker.acks.size(), 2u);
}

TEST_F(ProxyTest, APausedSubscriberThatCancelsReleasesTheFlow) {
  running();
  auto stalled = proxy.events().listen([](const ServoEvent&) {});
  // Paused before any event, so this subscriber holds back the whole envelope.
  stalled.pause();
  proxy.readStatus(1);
  loop.runUntilIdle();
  const auto sequence = worker.envelope({answer(2, Kind::Status{})});
  EXPECT_TRUE(seen.empty());
  // Cancelling the paused subscriber lets delivery go on without it.
  stalled.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"2 status"}));
  EXPECT_EQ(worker.acks.back(), sequence);
}

TEST_F(ProxyTest, ASubscriberThatThrowsIsReportedAndTheFlowGoesOn) {
  running();
  auto thrower = proxy.events().listen([](const ServoEvent& e) {
    // Throws on request 2 only; the loop's error hook gets the exception, and the other subscriber
    // still receives both events.
    if (e.requestId == 2) throw StateError("handler broke");
  });
  loop.runUntilIdle();
  proxy.readStatus(1);
  proxy.readStatus(2);
  loop.runUntilIdle();
  const auto sequence = worker.envelope({answer(2, Kind::Status{}), answer(3, Kind::Status{})});
  EXPECT_EQ(seen, (std::vector<std::string>{"2 status", "3 status"}));
  // The StateError's text arrives with the "Bad state: " prefix.
  EXPECT_EQ(loopErrors, (std::vector<std::string>{"Bad state: handler broke"}));
  EXPECT_EQ(worker.acks.back(), sequence);
  EXPECT_EQ(proxy.pendingCount(), 0u);
}

TEST_F(ProxyTest, OnlyTheActiveRealtimeRequestsSamplesArePassedOn) {
  running();
  EXPECT_FALSE(proxy.hasActiveRealtimeRequest());
  // Starting realtime marks its request active at once, before any command is sent.
  const auto first = proxy.startRealtime(1, 100);  // 2
  EXPECT_TRUE(proxy.hasActiveRealtimeRequest());
  loop.runUntilIdle();
  // The samples and the realtime error of the active request are both passed on.
  worker.envelope({output(first, samples(3), std::nullopt), output(first, Kind::RealtimeError{}, std::nullopt)});
  proxy.stopRealtime(first);                       // 3: stopped from here, its samples are dropped now
  const auto second = proxy.startRealtime(2, 100); // 4
  const auto third = proxy.startRealtime(3, 100);  // 5 replaces 4
  loop.runUntilIdle();
  // Of this envelope, only request 2's stop answer and request 5's samples come through. 2's
  // samples are dropped because it was stopped, and 4's because 5 replaced it.
  worker.envelope({output(first, samples(2), std::nullopt), answer(first, Kind::RealtimeStopped{1}),
                   output(second, samples(1), std::nullopt), output(third, samples(1), std::nullopt)});
  EXPECT_EQ(seen, (std::vector<std::string>{"2 realtimeSamples", "2 realtimeError", "2 realtimeStopped 1",
                                            "5 realtimeSamples"}));
  EXPECT_TRUE(proxy.hasActiveRealtimeRequest());
  // A disconnect ends the active request here too.
  proxy.disconnect();
  // The disconnect clears the active request synchronously, before the command reaches the worker.
  EXPECT_FALSE(proxy.hasActiveRealtimeRequest());
  loop.runUntilIdle();
  worker.envelope({output(third, samples(1), std::nullopt)});
  // Samples for 5 that arrive after the disconnect are dropped.
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(ProxyTest, AFirmwareUpdateEndsTheActiveRealtimeRequestHere) {
  running();
  const auto realtime = proxy.startRealtime(4, 100);  // 2
  // Starting a firmware update clears the active realtime request at once.
  proxy.startFirmwareUpdate({1}, "a.sfw", 4, false, false);  // 3
  EXPECT_FALSE(proxy.hasActiveRealtimeRequest());
  loop.runUntilIdle();
  worker.envelope({output(realtime, samples(2), std::nullopt), output(realtime, Kind::RealtimeError{}, std::nullopt)});
  // Both the samples and the realtime error of the request that was let go are dropped.
  EXPECT_TRUE(seen.empty());
  // A failure now owes no realtimeStopped: the session was already let go.
  worker.errors.send(worker::WorkerError{"lost"});
  loop.runUntilIdle();
  // The open requests 2 and 3 fail with the worker's message in id order, then the connection
  // state follows under the next id, 4.
  EXPECT_EQ(seen, (std::vector<std::string>{"2 error 后台串口异常: [lost]", "3 error 后台串口异常: [lost]",
                                            "4 connectionState false"}));
  EXPECT_TRUE(proxy.hasFailed());
}

TEST_F(ProxyTest, NoReadyInTenSecondsFailsAndEndsTheWorkerByForce) {
  proxy.connect("COM3", 1000000);
  proxy.readStatus(1);
  // The ready deadline is 10 s after launch, so at 9999 ms nothing has failed yet.
  loop.advance(9999ms);
  EXPECT_TRUE(seen.empty());
  loop.advance(1ms);
  // Both waiting requests fail with the startup timeout, and the worker is stopped through its
  // handle.
  EXPECT_EQ(seen, (std::vector<std::string>{"1 error 后台串口启动超时", "2 error 后台串口启动超时"}));
  EXPECT_TRUE(worker.stoppedByForce);
  // Its ports are closed: a late ready changes nothing, and no command is ever sent.
  worker.ready();
  // The next request fails with the failed-proxy text, and the worker is not launched again.
  EXPECT_EQ(proxy.readStatus(1), 3u);
  loop.runUntilIdle();
  EXPECT_TRUE(worker.commands.empty());
  EXPECT_EQ(worker.launches, 1);
  EXPECT_EQ(seen.back(), std::string("3 error ") + kFailedText);
}

TEST_F(ProxyTest, AWorkerThatCannotStartFailsTheFirstRequest) {
  // The launch fails with this text on the first request.
  worker.launchFailure = "no threads left";
  EXPECT_EQ(proxy.refreshPorts(), 1u);
  EXPECT_EQ(proxy.refreshPorts(), 2u);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"1 error 后台串口启动失败: no threads left",
                                            std::string("2 error ") + kFailedText}));
  EXPECT_EQ(worker.launches, 1);
  EXPECT_EQ(loop.pendingCount(), 0u);  // no ready timer left behind
}

// The process-wide proxy outlives the application's loop: once shut down, nothing the worker still sends
// may reach that loop, whether the worker was running or still starting.
TEST_F(ProxyTest, AfterShutDownTheWorkerEndsAndNothingItSendsReachesTheLoop) {
  // Each pass uses its own scripted worker and proxy on the shared loop.
  for (const bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "running" : "starting");
    ScriptedWorker scripted(loop);
    BackgroundServoBridge bridge(scripted.launcher(), [] { return true; });
    bridge.readStatus(1);
    if (ready) scripted.ready();
    bridge.shutDown();
    // Once the proxy is shut down, sends on the reply, error and exit ports all return false.
    EXPECT_FALSE(scripted.bootstrap->replyPort.send(BridgeWorkerClosed{}));
    EXPECT_FALSE(scripted.errors.send(worker::WorkerError{"late"}));
    EXPECT_FALSE(scripted.exits.send(worker::WorkerExit{}));
    loop.runUntilIdle();
    EXPECT_EQ(scripted.shutdowns, ready ? 1 : 0);  // a running worker closes the connection itself
    // A worker that is still starting is stopped through its handle instead.
    EXPECT_EQ(scripted.stoppedByForce, !ready);
    EXPECT_EQ(loop.pendingCount(), 0u);  // no ready timer either
    EXPECT_TRUE(bridge.hasFailed());
    EXPECT_EQ(scripted.launches, 1);
  }
}

// The causes of failure of a running worker. Each is tried with a connection open, a real-time request
// active and two more requests pending.
struct FailureCase {
  const char* name;
  std::function<void(ProxyTest&)> cause;
  std::string message;
  bool workerGone = false;  // the exit notice has come: the ports are closed
};

class ProxyFailureTest : public ProxyTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProxyFailureTest, FailsOpenRequestsInOrderThenTheRealtimeRequestAndTheConnection) {
  running();
  proxy.startRealtime(4, 100);  // 2
  proxy.readStatus(1);          // 3
  proxy.writeParameter(1, 5, {1});  // 4
  loop.runUntilIdle();
  GetParam().cause(*this);
  EXPECT_TRUE(proxy.hasFailed());
  EXPECT_EQ(proxy.pendingCount(), 0u);
  // After the failure no request is pending, and a new request, id 6, fails with the failed-proxy
  // text.
  EXPECT_EQ(proxy.readStatus(1), 6u);
  loop.runUntilIdle();
  const auto& m = GetParam().message;
  // The open requests fail in id order with the cause's message. The active realtime request then
  // gets a realtimeStopped for servo 4 under id 2, and the connection closes under the fresh id 5.
  EXPECT_EQ(seen, (std::vector<std::string>{"2 error " + m, "3 error " + m, "4 error " + m, "2 realtimeStopped 4",
                                            "5 connectionState false", std::string("6 error ") + kFailedText}));
  EXPECT_EQ(worker.shutdowns, 1);
  EXPECT_FALSE(worker.stoppedByForce);  // it had commands: it is asked to shut down instead

  // With the exit notice already in, no worker is left to answer.
  if (GetParam().workerGone) return;
  // Envelopes after the failure are acknowledged unread; the worker's close ends it quietly.
  const auto late = worker.envelope({answer(3, Kind::Status{})});
  EXPECT_EQ(worker.acks.back(), late);
  // After that, the worker's closed message and its exit add no event and no second shutdown.
  worker.reply(BridgeWorkerClosed{});
  worker.exits.send(worker::WorkerExit{});
  loop.runUntilIdle();
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(worker.shutdowns, 1);
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Causes, ProxyFailureTest,
    ::testing::Values(
        FailureCase{"SecondEnvelopeBeforeTheAck",
                    [](ProxyTest& t) {
                      // Pausing holds the first envelope unacknowledged, so the second arrives
                      // with no credit and fails the proxy.
                      t.subscription.pause();
                      t.worker.envelope({answer(3, Kind::Status{})});
                      t.worker.envelope({answer(4, Kind::OperationComplete{"writeParameter"})});
                      t.subscription.resume();
                    },
                    "后台包违反单 credit 约束"},
        FailureCase{"WorkerError",
                    [](ProxyTest& t) {
                      // An error notice from the worker.
                      t.worker.errors.send(worker::WorkerError{"Bad state: lost"});
                      t.loop.runUntilIdle();
                    },
                    "后台串口异常: [Bad state: lost]"},
        FailureCase{"ExitWithoutClosed",
                    [](ProxyTest& t) {
                      // An exit notice with no closed message before it.
                      t.worker.exits.send(worker::WorkerExit{});
                      t.loop.runUntilIdle();
                    },
                    "后台串口意外退出；原生资源回收未经确认，请重启应用", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvantis::serial
