// tools/store_harness: a scripted scenario over the recording bridge, compared line by line with its
// expected output, and bad script lines.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Runs the harness with `arguments`, feeding `scriptFile` on standard input and merging standard
// error into the output, then returns each output line without its newline. A line longer than the
// 16384-byte buffer comes back split across several entries, because fgets stops when the buffer
// is full. If popen fails, the result has no lines and an exit code of -1.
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
  // Termination by a signal maps to -1, so it can never be mistaken for the 0, 1 or 2 that the
  // tests expect.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Reads the expected lines of a fixture. getline drops each newline, so these compare equal to
// runHarness's lines. A missing file gives an empty vector, so the comparison fails instead of the
// test crashing.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The trailing slash lets each test append a bare fixture name.
const std::string kFixtures = std::string(CORVANTIS_SOURCE_DIR) + "/tests/integration/fixtures/store_harness/";

// Each whole output line is compared with the fixture in order, so any change in wording, order or
// request ids fails the test.
TEST(StoreHarness, RunsTheScenarioOverTheRecordingBridge) {
  const auto run = runHarness("", kFixtures + "scenario.txt");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, readLines(kFixtures + "scenario.expected"));
}

TEST(StoreHarness, ConnectsScansPollsAndReconnectsOverTheRecordingBridge) {
  const auto run = runHarness("", kFixtures + "connection.txt");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, readLines(kFixtures + "connection.expected"));
}

TEST(StoreHarness, ServoCommandsWithoutASelectedServoWarnAndSendNothing) {
  const auto run = runHarness("", kFixtures + "control.txt");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, readLines(kFixtures + "control.expected"));
}

// The tiny file is opened with a display name in a different case from its path, and the name is
// printed as given. Over the recording bridge the load gets no answer, so after `advance 5000` the
// store forgets the file, and startUpgrade then warns that no file is chosen.
TEST(StoreHarness, OpensAFirmwareFileFromDiskAndForgetsItWhenTheLoadTimesOut) {
  const std::string dir = ::testing::TempDir();
  const std::string image = dir + "harness_fw.sfw";
  // The length is passed explicitly so exactly these three bytes are written, which is the size 3
  // that is then expected in firmwareFileBytes.
  std::ofstream(image, std::ios::binary).write("\x01\x02\xff", 3);
  const std::string script = dir + "harness_firmware.txt";
  std::ofstream(script) << "call openFirmwareFile \"harness_fw.SFW\" \"" << image << "\"\n"
                        << "until firmwareFileName \"harness_fw.SFW\" 2000\n"
                        << "print firmwareFilePath firmwareFileBytes firmwareFileLoading\n"
                        << "advance 5000\n"
                        << "print firmwareFileName firmwareFileLoading\n"
                        << "call startUpgrade\n";
  const auto run = runHarness("", script);
  EXPECT_EQ(run.exitCode, 0);
  // Checks only that some line contains `text`; the order of lines is not checked here.
  const auto has = [&](const std::string& text) {
    return std::any_of(run.lines.begin(), run.lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("\"op\":\"loadFirmware\"")) << ::testing::PrintToString(run.lines);
  EXPECT_TRUE(has("{\"until\":\"firmwareFileName\",\"reached\":true}"));
  EXPECT_TRUE(has("\"firmwareFilePath\":\"" + image + "\""));
  EXPECT_TRUE(has("\"firmwareFileBytes\":{\"size\":3}"));
  EXPECT_TRUE(has("无法解析固件文件: 串口操作超时"));
  EXPECT_TRUE(has("\"firmwareFileName\":null"));
  EXPECT_TRUE(has("请先选择固件文件"));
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
                           "until connected true\n"
                           "until noSuchValue 1 10\n"
                           "print baudRate\n";
  const auto run = runHarness("", script);
  EXPECT_EQ(run.exitCode, 1);
  using ::testing::HasSubstr;
  std::ostringstream all;
  for (const auto& line : run.lines) all << line << "\n";
  // The closing brace after the number keeps `"line":1` from being satisfied by `"line":10}`.
  for (int line = 1; line <= 10; ++line) {
    EXPECT_THAT(all.str(), HasSubstr("\"line\":" + std::to_string(line) + "}")) << all.str();
  }
  EXPECT_THAT(all.str(), HasSubstr("{\"baudRate\":1000000}"));
}

// Keeps every line except requests sent to the bridge (rfind at position 0 is a prefix test),
// leaving values, errors and toasts.
std::vector<std::string> valueLines(const Run& run) {
  std::vector<std::string> values;
  for (const auto& line : run.lines) {
    if (line.rfind("{\"request\"", 0) != 0) values.push_back(line);
  }
  return values;
}

TEST(StoreHarness, SettersReachTheSettingsFileAndTheNextRunReadsThem) {
  const std::string folder = ::testing::TempDir() + "harness_settings";
  // Removes the file left by an earlier run so its values cannot satisfy the second run. If the
  // file is missing, the failure is ignored.
  std::remove((folder + "/settings.json").c_str());
  const std::string change = ::testing::TempDir() + "settings_change.txt";
  std::ofstream(change) << "call setLineWidth 2.5\n"
                           "call setServoDebugFreq 50\n"
                           "call setAutoStepCount 4\n"
                           "call setSmoothing false\n"
                           "call setSmoothingFactor 0.5\n"
                           "call commit\n"
                           "call toggleLegend \"position\"\n"
                           "call setCurrentYAxisSeries \"load\"\n"
                           "call stepXDivByWheel -1\n"
                           "call setLineWidth \"wide\"\n"
                           "call setServoDebugFreq 2.5\n"
                           "advance 250\n";
  auto run = runHarness("--settings " + folder + " --locale en-US", change);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(valueLines(run), (std::vector<std::string>{"{\"error\":\"argument 1 must be a number\",\"line\":10}",
                                                       "{\"error\":\"argument 1 must be an integer\",\"line\":11}"}));

  const std::string check = ::testing::TempDir() + "settings_check.txt";
  std::ofstream(check) << "print lineWidth servoDebugFreq autoStepCount smoothing smoothingFactor locale\n"
                          "print legendPosition currentYAxisSeries xDivValue chartWindowSeconds\n"
                          "call isSeriesVisible \"load\"\n"
                          "call restoreDefaults\n"
                          "print lineWidth locale\n";
  run = runHarness("--settings " + folder, check);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(valueLines(run), (std::vector<std::string>{
                                 "{\"lineWidth\":2.5}", "{\"servoDebugFreq\":50}", "{\"autoStepCount\":4.0}",
                                 "{\"smoothing\":false}", "{\"smoothingFactor\":0.5}", "{\"locale\":\"en-US\"}",
                                 "{\"legendPosition\":false}", "{\"currentYAxisSeries\":\"load\"}",
                                 "{\"xDivValue\":\"2s\"}", "{\"chartWindowSeconds\":20.0}", "{\"isSeriesVisible\":true}",
                                 "{\"toast\":{\"level\":\"success\",\"text\":\"Settings restored to defaults\"}}",
                                 "{\"lineWidth\":1.5}", "{\"locale\":\"en-US\"}"}));
}

TEST(StoreHarness, EditsParametersAsThePageDoesAndRefusesAnUnknownField) {
  const std::string script = ::testing::TempDir() + "parameter_script.txt";
  std::ofstream(script) << "call setParameter \"positionP\" 40\n"
                           "call setParameter \"noSuchField\" 1\n"
                           "call setParameterAutoRead false\n"
                           "print dirtyParameterFields parameterAutoRead\n"
                           "call writeParams \"positionLoopParams\"\n"
                           "print parameterBusy\n";
  const auto run = runHarness("--locale en-US", script);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(valueLines(run), (std::vector<std::string>{
                                 "{\"error\":\"no parameter noSuchField\",\"line\":2}",
                                 "{\"dirtyParameterFields\":[\"positionP\"]}", "{\"parameterAutoRead\":false}",
                                 "{\"toast\":{\"level\":\"warning\",\"text\":\"Please select a servo in Dashboard first\"}}",
                                 "{\"parameterBusy\":false}"}));
}

// Exit code 2 is expected both for --port with no value and for an unknown option. /dev/null gives
// an empty script.
TEST(StoreHarness, RefusesABadCommandLine) {
  EXPECT_EQ(runHarness("--port", "/dev/null").exitCode, 2);
  EXPECT_EQ(runHarness("--colour red", "/dev/null").exitCode, 2);
}

}  // namespace
}  // namespace corvantis
