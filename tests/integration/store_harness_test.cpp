// tools/store_harness: a scripted scenario over the recording bridge, compared line by line with its
// expected output, and bad script lines.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvantis {
namespace {

struct Run {
  int exitCode = -1;
  std::vector<std::string> lines;
};

Run runHarness(const std::string& arguments, const std::string& scriptFile) {
  Run run;
  FILE* pipe = popen((std::string(STORE_HARNESS) + " " + arguments + " < " + scriptFile + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[16384];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    run.lines.push_back(line);
  }
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kFixtures = std::string(CORVANTIS_SOURCE_DIR) + "/tests/integration/fixtures/store_harness/";

TEST(StoreHarness, RunsTheScenarioOverTheRecordingBridge) {
  const auto run = runHarness("", kFixtures + "scenario.txt");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, readLines(kFixtures + "scenario.expected"));
}

TEST(StoreHarness, ReportsEachBadLineAndGoesOn) {
  const std::string script = ::testing::TempDir() + "bad_script.txt";
  std::ofstream(script) << "frobnicate\n"
                           "call noSuchOperation\n"
                           "call setCurrentView 3\n"
                           "event {\"id\": 1, \"kind\": \"noSuchKind\"}\n"
                           "event {\"id\": -1, \"kind\": \"disconnected\"}\n"
                           "event {\"id\": 1, \"kind\": \"error\"\n"
                           "advance -5\n"
                           "print noSuchValue\n"
                           "print baudRate\n";
  const auto run = runHarness("", script);
  EXPECT_EQ(run.exitCode, 1);
  using ::testing::HasSubstr;
  std::ostringstream all;
  for (const auto& line : run.lines) all << line << "\n";
  for (int line = 1; line <= 8; ++line) {
    EXPECT_THAT(all.str(), HasSubstr("\"line\":" + std::to_string(line) + "}")) << all.str();
  }
  EXPECT_THAT(all.str(), HasSubstr("{\"baudRate\":1000000}"));
}

TEST(StoreHarness, RefusesABadCommandLine) {
  EXPECT_EQ(runHarness("--port", "/dev/null").exitCode, 2);
  EXPECT_EQ(runHarness("--colour red", "/dev/null").exitCode, 2);
}

}  // namespace
}  // namespace corvantis
