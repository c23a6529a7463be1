// The bridge end to end on Linux: the Linux serial link on one end of a socat pseudo-terminal pair, the
// virtual servo bus (tools/servo_sim) on the other, the bridge on a real-clock loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/link/linux_serial_link.hpp"
#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"
#include "tests/support/rescan.hpp"
#include "tests/support/socat_pair.hpp"
#include "tests/support/servo_sim_process.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using Kind = ServoEventKind;

// Waits on the loop for the first event of `id` that `done` accepts; collects everything meanwhile.
class EventWaiter {
 public:
  explicit EventWaiter(ServoBridge& bridge)
      : _subscription(bridge.events().listen([this](const ServoEvent& e) {
          all.push_back(e);
          if (_pending && e.requestId == _id && _done(e)) {
            auto completer = std::move(*_pending);
            _pending.reset();
            completer.complete(e);
          }
        })) {}

  async::Future<ServoEvent> next(ServoRequestId id, std::function<bool(const ServoEvent&)> done) {
    _id = id;
    _done = std::move(done);
    _pending.emplace();
    return _pending->future();
  }

  std::vector<ServoEvent> all;

 private:
  ServoRequestId _id = 0;
  std::function<bool(const ServoEvent&)> _done;
  std::optional<async::Completer<ServoEvent>> _pending;
  async::Subscription _subscription;
};

bool any(const ServoEvent&) { return true; }

struct Outcome {
  std::vector<std::string> steps;
  std::int64_t scanMs = 0;
};

// The position loop's P of a parameters answer; any other answer as it came.
std::string positionP(const ServoEvent& answer) {
  const auto* parameters = answer.kind.as<Kind::Parameters>();
  return parameters ? std::to_string(parameters->snapshot.positionP) : answer.kind.toString();
}

// Kept out of the coroutine: g++ 12 cannot lower initializer lists inside one.
std::vector<int> servoIds() { return {1, 5, 17}; }

async::Task<void> scenario(SerialServoBridge* bridge, EventWaiter* waiter, Outcome* out, async::ThreadLoop* loop,
                           std::string port) {
  auto connected = co_await waiter->next(bridge->connect(port, 1000000), any);
  out->steps.push_back(connected.kind.toString());

  const auto scanStart = loop->now();
  auto scan = co_await waiter->next(bridge->startScan(), [](const ServoEvent& e) {
    return e.kind.is<Kind::ScanComplete>() || e.kind.is<Kind::ScanCancelled>();
  });
  out->scanMs = std::chrono::duration_cast<std::chrono::milliseconds>(loop->now() - scanStart).count();
  out->steps.push_back(scan.kind.toString());

  const std::vector<int> ids = servoIds();
  for (int id : ids) {
    auto status = co_await waiter->next(bridge->readStatus(id), any);
    out->steps.push_back(status.kind.toString());
  }
  auto before = co_await waiter->next(bridge->readAllParameters(5), any);
  out->steps.push_back(positionP(before));
  auto written = co_await waiter->next(bridge->writeParameter(5, 21, std::vector<std::uint8_t>(1, 77)), any);
  out->steps.push_back(written.kind.toString());
  auto after = co_await waiter->next(bridge->readAllParameters(5), any);
  out->steps.push_back(positionP(after));
  loop->quit();
}

// A reply that a loaded machine made late leaves a servo out of the scan or times a read out; such a
// run is done again on a fresh simulator, up to three times in all.
bool missedAReply(const std::vector<std::string>& steps) {
  return std::ranges::any_of(steps, [](const std::string& step) {
    return step.find("超时") != std::string::npos ||
           (step.starts_with("ServoEventKind.scanComplete") && step.find("servos: [1, 5, 17]") == std::string::npos);
  });
}

// `scenario` on a fresh simulator (in `sim`, with `simArgs`) and bridge at the pair's end A, bounded so that
// a stuck one cannot hang the suite.
template <class Out, class Scenario>
Out runOnFreshBus(testing::SocatPair& pair, std::optional<corvantis::testing::ServoSimProcess>& sim,
                  const std::vector<std::string>& simArgs, Scenario scenario) {
  return corvantis::testing::runRescanningOnMissedReply(
      3,
      [&] {
        sim.reset();
        sim.emplace(pair.endB(), simArgs);
        async::ThreadLoop loop;
        Out out;
        SerialServoBridge bridge(std::make_shared<LinuxSerialLink>(), SerialHostClock(loop, {}));
        EventWaiter waiter(bridge);
        auto guard = loop.setTimeout(120s, [&] {
          ADD_FAILURE() << "scenario did not finish";
          loop.quit();
        });
        loop.post([&] { async::spawn(scenario(&bridge, &waiter, &out, &loop, pair.endA())); });
        loop.run();
        return out;
      },
      [](const Out& out) { return missedAReply(out.steps); });
}

TEST(BridgeOverPty, ScansReadsAndWritesAVirtualBus) {
  testing::SocatPair pair;
  std::optional<corvantis::testing::ServoSimProcess> sim;
  const auto outcome = runOnFreshBus<Outcome>(pair, sim, {"--ids", "1,5,17"}, scenario);
  const std::vector<std::string> expected = {
      "ServoEventKind.connected(portName: " + pair.endA() + ", baudRate: 1000000)",
      "ServoEventKind.scanComplete(success: true, servos: [1, 5, 17], count: 3)",
      "ServoEventKind.status(servo: ServoListItem(id: 1, model: Unknown, version: v3.7, position: 2048, "
      "temperature: 35.0, load: 0, status: 正常))",
      "ServoEventKind.status(servo: ServoListItem(id: 5, model: Unknown, version: v3.7, position: 2048, "
      "temperature: 35.0, load: 0, status: 正常))",
      "ServoEventKind.status(servo: ServoListItem(id: 17, model: Unknown, version: v3.7, position: 2048, "
      "temperature: 35.0, load: 0, status: 正常))",
      "32",
      "ServoEventKind.operationComplete(operation: writeParameter)",
      "77",
  };
  EXPECT_EQ(outcome.steps, expected);
  // The floor the deadlines set: 251 silent IDs x (30 ms + 5 ms).
  std::printf("scan of 254 IDs with 3 servos: %lld ms (floor %d ms)\n", static_cast<long long>(outcome.scanMs),
              251 * 35);
  EXPECT_GE(outcome.scanMs, 251 * 35);
}

// Polling and a synchronous write over the pty: what one servo gives at the top rate.
struct PollOutcome {
  std::vector<std::string> steps;
  std::vector<std::int64_t> sampleUs;  // reception times of the samples, in order
  std::size_t errors = 0;
  std::int64_t pollUs = 0;  // how long the session ran
};

std::vector<int> threeServos() { return {1, 5, 17}; }

bool isStopped(const ServoEvent& e) { return e.kind.is<Kind::RealtimeStopped>(); }

async::Task<void> pollScenario(SerialServoBridge* bridge, EventWaiter* waiter, PollOutcome* out,
                               async::ThreadLoop* loop, std::string port) {
  auto connected = co_await waiter->next(bridge->connect(port, 1000000), any);
  out->steps.push_back(connected.kind.toString());

  const std::vector<int> ids = threeServos();
  const auto move = bridge->writePosition(1, WriteMode::sync, false, 0, 0, 1500, 0, ids);
  auto moved = co_await waiter->next(move, any);
  out->steps.push_back(moved.kind.toString());
  for (int id : ids) {
    auto status = co_await waiter->next(bridge->readStatus(id), any);
    const auto* reply = status.kind.as<Kind::Status>();
    const bool answered = reply && reply->servo.status == "正常";
    out->steps.push_back(answered ? std::to_string(reply->servo.position) : status.kind.toString());
  }

  const auto start = bridge->startRealtime(5, 1000);
  const auto startedAt = loop->now();
  co_await async::delay(std::chrono::seconds(10));
  auto stopped = waiter->next(start, isStopped);
  bridge->stopRealtime(start);
  auto last = co_await stopped;
  out->pollUs = (loop->now() - startedAt).count();
  out->steps.push_back(last.kind.toString());
  for (const auto& e : waiter->all) {
    if (e.requestId != start) continue;
    if (const auto* samples = e.kind.as<Kind::RealtimeSamples>()) {
      for (const auto& sample : samples->samples) out->sampleUs.push_back(sample.timestampUs.value_or(0));
    }
    if (e.kind.is<Kind::RealtimeError>()) out->errors++;
  }
  loop->quit();
}

TEST(BridgeOverPty, PollsOneServoAtTheTopRateAndMovesThreeWithOneFrame) {
  testing::SocatPair pair;
  const std::string log = ::testing::TempDir() + "servo_sim_frames.log";
  std::optional<corvantis::testing::ServoSimProcess> sim;
  const auto outcome = runOnFreshBus<PollOutcome>(pair, sim, {"--ids", "1,5,17", "--log", log}, pollScenario);
  const std::vector<std::string> expected = {
      "ServoEventKind.connected(portName: " + pair.endA() + ", baudRate: 1000000)",
      "ServoEventKind.operationComplete(operation: writePosition)",
      "1500",
      "1500",
      "1500",
      "ServoEventKind.realtimeStopped(servoId: 5)",
  };
  EXPECT_EQ(outcome.steps, expected);

  // The simulator saw exactly one SYNC WRITE: FF FF FE len 83 ...
  sim->stop();
  std::ifstream frames(log);
  std::size_t syncWrites = 0;
  for (std::string line; std::getline(frames, line);)
    if (line.rfind("ff ff fe", 0) == 0 && line.size() > 14 && line.substr(12, 2) == "83") ++syncWrites;
  EXPECT_EQ(syncWrites, 1u);

  // Never more than one sample per period (no catch-up), and the session kept polling: a floor far
  // below what any load leaves (the rate is bench/sessions' to measure).
  const auto& at = outcome.sampleUs;
  EXPECT_LE(static_cast<std::int64_t>(at.size()), outcome.pollUs / 1000 + 2);
  ASSERT_GE(at.size(), 100u);
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  auto quantile = [&](double q) { return gaps[static_cast<std::size_t>(q * static_cast<double>(gaps.size() - 1))]; };
  // The bus limit: an 8-byte request and a 21-byte reply at 10 bits a byte take 290 us at 1 Mbaud.
  std::printf("polling servo 5 at 1000 Hz for %.3f s: %zu samples (%.1f Hz), %zu errors; interval us min %lld, "
              "p1 %lld, median %lld, p99 %lld, max %lld; bus limit %.0f Hz\n",
              static_cast<double>(outcome.pollUs) / 1e6, at.size(),
              static_cast<double>(at.size()) * 1e6 / static_cast<double>(outcome.pollUs), outcome.errors,
              static_cast<long long>(gaps.front()), static_cast<long long>(quantile(0.01)),
              static_cast<long long>(quantile(0.5)), static_cast<long long>(quantile(0.99)),
              static_cast<long long>(gaps.back()), 1e6 / 290.0);
}

}  // namespace
}  // namespace corvantis::serial
