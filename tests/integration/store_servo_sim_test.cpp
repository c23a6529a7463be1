// The store's parameter writes over the real proxy, worker and serial link, with tools/servo_sim on the
// far end of a socat pair. The link is opened and the servos listed through the test's access to the
// store, not through its connection and scan operations. Each run is a child process that ends with
// _Exit: the process-wide bridge worker lives until the process ends.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/bridge_factory_io.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"
#include "tests/app/state/store_fixture.hpp"
#include "tests/support/rescan.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/socat_pair.hpp"

namespace corvantis::state {
namespace {

using namespace std::chrono_literals;
using Access = AppStoreTestAccess;

struct Outcome {
  std::vector<std::string> toasts;
  models::ParameterState afterWrite;
  models::ParameterState afterRead;
  std::optional<std::int64_t> selectedAfterIdChange;
  std::vector<std::int64_t> listAfterIdChange;
  models::ParameterState afterIdChange;
};

// Polls until the page is free again; far more than the operation's own limits allow.
async::Task<void> untilIdle(AppStore* store) {
  for (int i = 0; i < 1000 && store->parameterBusy(); ++i) co_await async::delay(20ms);
}

async::Task<void> scenario(std::string port, Outcome* out, async::ThreadLoop* loop) {
  auto& bridge = createSerialPlatformBridge();
  MemorySettingsStorage settings;
  NoFileDialog dialog;
  auto store = std::make_unique<AppStore>(
      AppStore::Deps{*loop, systemWallClock(), bridge, settings, dialog, systemFileReader()});
  auto toasts = store->toastsNotifier.addListener([&] {
    for (const auto& toast : *store->toastsNotifier.value()) {
      if (std::find(out->toasts.begin(), out->toasts.end(), toast->message) == out->toasts.end()) {
        out->toasts.push_back(toast->message);
      }
    }
  });
  auto opened = Access::waitForBridgeOperation(*store, bridge.connect(port, 1000000));
  co_await opened;
  Access::connected(*store) = true;
  Access::currentPort(*store) = port;
  Access::setServos(*store, {5, 17});

  Access::selectedServoId(*store) = 5;
  // A write goes only with values read from the servo it writes.
  store->readAllParams();
  co_await untilIdle(store.get());
  store->editParameterState().positionP = 40;
  store->editParameterState().positionI = 41;
  store->editParameterState().positionD = 42;
  store->markDirty("positionP");
  store->writeParams("positionLoopParams");
  co_await untilIdle(store.get());
  out->afterWrite = store->parameterState();
  store->editParameterState().positionP = 1;  // shown values go back to the servo's on a full read
  store->readAllParams();
  co_await untilIdle(store.get());
  out->afterRead = store->parameterState();

  Access::selectedServoId(*store) = 17;
  store->readAllParams();
  co_await untilIdle(store.get());
  store->editParameterState().servoId = 18;
  store->markDirty("servoId");
  store->writeParams("basicSettings");
  co_await untilIdle(store.get());
  out->selectedAfterIdChange = store->selectedServoId();
  for (const auto& servo : *store->servos()) out->listAfterIdChange.push_back(servo.id);
  // The servo answers at its new id.
  store->readAllParams();
  co_await untilIdle(store.get());
  out->afterIdChange = store->parameterState();

  toasts.cancel();
  store->dispose();
  co_await async::yieldNow();
  store.reset();
  loop->quit();
}

// The child's status when a reply came too late: the write or read timed out, and the late reply may
// then have been taken for the next request's.
constexpr int kMissedAReply = 2;

void runAndExit(const std::string& port) {
  async::ThreadLoop loop;
  Outcome out;
  loop.post([&] { async::spawn(scenario(port, &out, &loop)); });
  loop.run();
  std::vector<std::string> faults;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) faults.push_back(what);
  };
  const std::vector<std::string> expectedToasts{"成功连接到串口 " + port + "（波特率: 1000000）", "全部参数读取成功",
                                                 "位置闭环参数写入成功", "基本设置参数写入成功"};
  expect(out.toasts == expectedToasts, "toasts");
  expect(out.afterWrite.positionP == 40 && out.afterWrite.positionI == 41 && out.afterWrite.positionD == 42,
         "values after the write");
  expect(out.afterRead.positionP == 40 && out.afterRead.positionI == 41 && out.afterRead.positionD == 42,
         "values read back");
  expect(out.selectedAfterIdChange == 18, "selection after the id change");
  expect(out.listAfterIdChange == std::vector<std::int64_t>{5, 18}, "list after the id change");
  expect(out.afterIdChange.servoId == 18, "id read from the moved servo");
  for (const auto& toast : out.toasts) std::fprintf(stderr, "toast: %s\n", toast.c_str());
  for (const auto& fault : faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  std::fflush(stderr);
  const bool missed = std::ranges::any_of(
      out.toasts, [](const std::string& toast) { return toast.find("等待响应超时") != std::string::npos; });
  std::_Exit(faults.empty() ? 0 : missed ? kMissedAReply : 1);
}

// `runAndExit` in a child process; its exit status, or -1 when it did not exit.
int runInChild(const std::string& port) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) runAndExit(port);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StoreOnServoSim, WritesAGroupReadsItBackAndFollowsAnIdChange) {
  serial::testing::SocatPair pair;
  std::optional<corvantis::testing::ServoSimProcess> sim;
  // A run where the simulator missed a reply is done again on a fresh simulator, up to three times in all.
  const int status = corvantis::testing::runRescanningOnMissedReply(
      3,
      [&] {
        sim.reset();
        sim.emplace(pair.endB(), std::vector<std::string>{"--ids", "5,17"});
        return runInChild(pair.endA());
      },
      [](int s) { return s == kMissedAReply; });
  EXPECT_EQ(status, 0) << "the child's faults are on its standard error";
}

}  // namespace
}  // namespace corvantis::state
