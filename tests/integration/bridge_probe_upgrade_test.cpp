// tools/bridge_probe upgrades a simulated servo on tools/servo_sim over a socat pair: the whole road from
// the worker's command through the bridge, the driver and the boot-loader client to the simulator's flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/socat_pair.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/upgrade_fixture.hpp"

namespace corvantis {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::kUpgradeFixtures;
using testing::readFileBytes;

struct ProbeRun {
  int exitCode = -1;
  std::string output;
};

ProbeRun runProbe(const std::string& port, const std::string& extra) {
  const std::string command = std::string(BRIDGE_PROBE) + " --port " + port + " --keys " + kUpgradeFixtures +
                              " --upgrade " + kUpgradeFixtures + "/upgrade_64k.sfw --servo 1 --timeout-s 90 " + extra;
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class BridgeProbeUpgrade : public ::testing::Test {
 protected:
  void startSim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--ids", "1", "--iap-hardware-id", "0x0203", "--iap-image", image};
    args.insert(args.end(), extra.begin(), extra.end());
    sim.emplace(pair.endB(), args);
  }
  void TearDown() override {
    if (sim) sim->stop();
    std::filesystem::remove(image);
  }

  serial::testing::SocatPair pair;
  std::string image = ::testing::TempDir() + "bridge_probe_image_" + std::to_string(::getpid()) + ".bin";
  std::optional<testing::ServoSimProcess> sim;
};

TEST_F(BridgeProbeUpgrade, SignedFileEndsUpInTheServosFlash) {
  startSim();
  const auto run = runProbe(pair.endA(), "");
  std::printf("%s", run.output.c_str());  // the timings, for the record
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.output, HasSubstr("firmwareBaudNegotiated(requested: 1000000, effective: 1000000)"));
  EXPECT_THAT(run.output, HasSubstr("firmwareFinished(success: true, error: null)"));
  sim->stop();
  sim.reset();
  EXPECT_EQ(readFileBytes(image), readFileBytes(kUpgradeFixtures + "/upgrade_64k.data"));
}

TEST_F(BridgeProbeUpgrade, CancelInTheHandshakeIsTakenOneAfterTheEraseIsRefused) {
  // A boot loader that never answers the handshake keeps the upgrade there however late a loaded machine
  // brings the cancel.
  startSim({"--iap-fault", "silence:1"});
  const auto cancelled = runProbe(pair.endA(), "--cancel-at handshake");
  EXPECT_EQ(cancelled.exitCode, 1);
  EXPECT_THAT(cancelled.output, HasSubstr("firmwareFinished(success: false, error: 操作已取消)"));
  EXPECT_THAT(cancelled.output, Not(HasSubstr("firmwareCancelRejected")));
  EXPECT_THAT(cancelled.output, Not(HasSubstr("stage: erase")));

  sim->stop();
  startSim();
  const auto refused = runProbe(pair.endA(), "--cancel-at erase");
  EXPECT_EQ(refused.exitCode, 0);
  EXPECT_THAT(refused.output, HasSubstr("firmwareCancelRejected(reason: 当前阶段无法取消，固件写入已开始)"));
  EXPECT_THAT(refused.output, HasSubstr("firmwareFinished(success: true, error: null)"));
}

TEST_F(BridgeProbeUpgrade, BootLoaderSilentInTheWriteEndsInAFailedResult) {
  startSim({"--iap-fault", "silence:3"});
  const auto run = runProbe(pair.endA(), "");
  EXPECT_EQ(run.exitCode, 1);
  // Every attempt finds the boot loader again and fails in the write; the line is restored at the end.
  EXPECT_THAT(run.output, HasSubstr("firmwareProgress(stage: retry, percent: 3.0)"));
  EXPECT_THAT(run.output, HasSubstr("firmwareFinished(success: false, error: 固件更新失败，已重试 3 次：写入块最终失败"));
  EXPECT_THAT(run.output, HasSubstr("closed"));
}

}  // namespace
}  // namespace corvantis
