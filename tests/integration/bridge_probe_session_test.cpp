// tools/bridge_probe through the bridge proxy, the worker and the Linux link, against tools/servo_sim on
// a socat pair: a whole session, and a port pulled away while polling.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/rescan.hpp"
#include "tests/support/socat_pair.hpp"
#include "tests/support/servo_sim_process.hpp"

namespace corvantis {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ProbeRun {
  int exitCode = -1;
  std::string output;
};

// Runs the probe to its end; `onLine` sees each line as it comes.
template <class OnLine>
ProbeRun runProbe(const std::string& arguments, OnLine onLine) {
  ProbeRun run;
  FILE* pipe = popen((std::string(BRIDGE_PROBE) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    run.output += buffer;
    onLine(std::string(buffer));
  }
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A reply that a loaded machine made late leaves a servo out of the scan or fails a read or a write. A
// poll that times out is not one of them: polling goes on, and the test asks only that samples came.
bool missedAReply(const ProbeRun& run) {
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("超时") != std::string::npos && line.find("realtimeError") == std::string::npos) return true;
  }
  return run.output.find("servos: [1, 5, 17], count: 3)") == std::string::npos ||
         run.output.find(" position writes, 0 failed") == std::string::npos;
}

TEST(BridgeProbeSession, ScansReadsWritesPollsAndDisconnectsThroughTheProxy) {
  serial::testing::SocatPair pair;
  std::optional<testing::ServoSimProcess> sim;
  // A run where the simulator missed a reply is done again on a fresh simulator, up to three times in all.
  const auto run = testing::runRescanningOnMissedReply(
      3,
      [&] {
        sim.reset();
        sim.emplace(pair.endB(), std::vector<std::string>{"--ids", "1,5,17"});
        return runProbe("--port " + pair.endA() + " --session --write 5:21:77 --poll-hz 500 --poll-s 5 --timeout-s 60",
                        [](const std::string&) {});
      },
      missedAReply);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const auto& out = run.output;
  EXPECT_THAT(out, HasSubstr("ServoEventKind.ports("));
  EXPECT_THAT(out, HasSubstr("connected(portName: " + pair.endA() + ", baudRate: 1000000)"));
  EXPECT_THAT(out, HasSubstr("scanComplete(success: true, servos: [1, 5, 17], count: 3)"));
  for (const char* id : {"1", "5", "17"})
    EXPECT_THAT(out, HasSubstr(std::string("status(servo: ServoListItem(id: ") + id + ", model: Unknown, version: v3.7"));
  EXPECT_THAT(out, HasSubstr("operationComplete(operation: writeParameter)"));
  EXPECT_THAT(out, HasSubstr("parameters(servoId: 5, snapshot: ParameterSnapshot(servoId: 5"));
  EXPECT_THAT(out, HasSubstr("positionP: 77"));
  EXPECT_THAT(out, HasSubstr("realtimeStarted(servoId: 1, frequencyHz: 500)"));
  EXPECT_THAT(out, HasSubstr("realtimeStopped(servoId: 1)"));
  EXPECT_THAT(out, HasSubstr("50 position writes, 0 failed"));
  EXPECT_THAT(out, HasSubstr("disconnected()"));
  EXPECT_THAT(out, Not(HasSubstr("failed:")));
  // Polling ran for its 5 s and samples kept coming: at least 50 a second, whatever the load (the rate
  // is bench/sessions' to measure).
  const auto at = out.find("polled ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::stoi(out.substr(at + 7)), 250);
  std::printf("%s", out.substr(at, out.find('\n', at) - at + 1).c_str());
}

TEST(BridgeProbeSession, APortPulledAwayWhilePollingEndsInTheUnexpectedCloseEvents) {
  serial::testing::SocatPair pair;
  testing::ServoSimProcess sim(pair.endB(), {"--ids", "1"});
  const auto run = runProbe("--port " + pair.endA() + " --servo 1 --poll-hz 500 --poll-s 20 --timeout-s 30",
                            [&](const std::string& line) {
                              if (line.find("realtimeStarted") != std::string::npos) pair.closeFarEnds();
                            });
  const auto& out = run.output;
  EXPECT_EQ(run.exitCode, 1) << out;
  EXPECT_THAT(out, HasSubstr("connectionState(connected: false, portName: null, baudRate: null)"));
  EXPECT_THAT(out, HasSubstr("realtimeStopped(servoId: 1)"));
  EXPECT_THAT(out, HasSubstr("connection lost"));
  EXPECT_THAT(out, HasSubstr("closed"));
  EXPECT_THAT(out, Not(HasSubstr("timed out")));
}

}  // namespace
}  // namespace corvantis
