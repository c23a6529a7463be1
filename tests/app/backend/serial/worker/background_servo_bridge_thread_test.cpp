// The proxy with the real bridge worker on a thread of its own, over the scripted link and bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/backend/serial/worker/background_servo_bridge.hpp"
#include "tests/support/threaded_bridge_worker.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
TEST(BackgroundServoBridgeThread, RequestsGoToTheRealWorkerAndEveryAnswerComesBackUnderItsId) {
  async::ThreadLoop loop;
  std::unique_ptr<BackgroundServoBridge> proxy;
  async::Subscription subscription;
  std::vector<std::string> seen;
  ServoRequestId last = 0;

  loop.post([&] {
    proxy = std::make_unique<BackgroundServoBridge>(threadBridgeWorkerLauncher(testing::runScriptedBridgeWorker), [] { return true; });
    subscription = proxy->events().listen([&](const ServoEvent& e) {
      seen.push_back(std::to_string(e.requestId) + " " + std::string(e.kind.name()));
      if (e.requestId == last) loop.quit();
    });
    proxy->refreshPorts();
    proxy->connect("COM3", 1000000);
    proxy->readStatus(1);
    proxy->readAllParameters(1);
    proxy->writeParameter(1, 0x2A, {0x00, 0x08});
    proxy->readStatus(9);  // nobody answers: a status with the failed read
    last = proxy->checkConnection();
  });
  auto guard = loop.setTimeout(30s, [&] {
    ADD_FAILURE() << "no answer to the last request";
    loop.quit();
  });
  loop.run();

  EXPECT_EQ(seen, (std::vector<std::string>{"1 ports", "2 connected", "3 status", "4 parameters", "5 operationComplete",
                                            "6 status", "7 connectionState"}));
  EXPECT_FALSE(proxy->hasFailed());
  EXPECT_EQ(proxy->pendingCount(), 0u);
  subscription.cancel();
  proxy.reset();  // ends the worker and waits for it
}

}  // namespace
}  // namespace corvantis::serial
