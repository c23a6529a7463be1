// The bridge end to end on Linux: the Linux serial link on one end of a socat pseudo-terminal pair, the
// virtual servo bus (tools/servo_sim) on the other, the bridge on a real-clock loop.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backend/serial/linux_serial_link.hpp"
#include "app/backend/serial/serial_servo_bridge.hpp"
#include "platform/async/task.hpp"
#include "tests/app/backend/serial/socat_pair.hpp"
#include "tests/integration/servo_sim_process.hpp"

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
  out->steps.push_back(std::to_string(before.kind.as<Kind::Parameters>()->snapshot.positionP));
  auto written = co_await waiter->next(bridge->writeParameter(5, 21, std::vector<std::uint8_t>(1, 77)), any);
  out->steps.push_back(written.kind.toString());
  auto after = co_await waiter->next(bridge->readAllParameters(5), any);
  out->steps.push_back(std::to_string(after.kind.as<Kind::Parameters>()->snapshot.positionP));
  loop->quit();
}

TEST(BridgeOverPty, ScansReadsAndWritesAVirtualBus) {
  testing::SocatPair pair;
  corvantis::testing::ServoSimProcess sim(pair.endB(), {"--ids", "1,5,17"});
  async::ThreadLoop loop;
  Outcome outcome;
  {
    SerialServoBridge bridge(std::make_shared<LinuxSerialLink>(), SerialHostClock(loop, {}));
    EventWaiter waiter(bridge);
    // A stuck scenario must not hang the suite.
    auto guard = loop.setTimeout(60s, [&] {
      ADD_FAILURE() << "scenario did not finish";
      loop.quit();
    });
    loop.post([&] { async::spawn(scenario(&bridge, &waiter, &outcome, &loop, pair.endA())); });
    loop.run();
  }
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

}  // namespace
}  // namespace corvantis::serial
