// tools/store_harness with --port: the store over the real proxy, worker and serial link, with
// tools/servo_sim on the far end of a socat pair. The store starts the bridge with its port list.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/socat_pair.hpp"
#include "tests/support/rescan.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/upgrade_fixture.hpp"

namespace corvantis {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// Runs `script` through `harness` on `port` and returns its output lines.
std::vector<std::string> runOnPort(const std::string& port, const std::string& name, const std::string& script,
                                   const std::string& harness = STORE_HARNESS) {
  const std::string file = ::testing::TempDir() + name;
  std::ofstream(file) << script;
  std::vector<std::string> lines;
  FILE* pipe = popen((harness + " --port " + port + " < " + file + " 2>&1").c_str(), "r");
  if (!pipe) return lines;
  char buffer[1 << 16];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  const int status = pclose(pipe);
  lines.push_back(WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "exit abnormal");
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The printed values named `name`, in order.
std::vector<Json> printed(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<Json> values;
  for (const auto& line : lines) {
    const auto json = Json::parse(line, nullptr, false);
    if (json.is_object() && json.size() == 1 && json.contains(name)) values.push_back(json[name]);
  }
  return values;
}

// Whether the printed servo list lacks one of `servos` servos or shows one whose status read timed out.
bool missedAReply(const std::vector<Json>& printedServos, std::size_t servos) {
  if (printedServos.empty() || printedServos.back().size() < servos) return true;
  return std::ranges::any_of(printedServos.back(), [](const Json& servo) { return servo["status"] != "正常"; });
}

// Connects at `port` and scans the whole bus; a loaded machine slows the scan of 254 ids (about 9 s) down.
std::string connectAndScan(const std::string& port) {
  return "call setSerialPort \"" + port + "\"\n" + "until currentPort \"" + port + "\" 5000\n" +
         "call toggleConnect\nuntil connected true 10000\n" +
         "call startScan\nuntil scanning true 10000\nuntil scanning false 60000\n";
}

TEST(StoreHarnessOnPort, StartsTheRealBridgeAndGetsItsPortList) {
  serial::testing::SocatPair pair;
  testing::ServoSimProcess sim(pair.endB(), {"--ids", "1"});
  const std::string script = ::testing::TempDir() + "port_script.txt";
  std::ofstream(script) << "advance 1500\nprint connected\ndispose\n";
  FILE* pipe = popen((std::string(STORE_HARNESS) + " --port " + pair.endA() + " < " + script + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[16384];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_THAT(out, HasSubstr("{\"request\":{\"id\":1,\"op\":\"refreshPorts\",\"args\":[]}}"));
  // The worker answered the first request with the system's port list.
  EXPECT_THAT(out, HasSubstr("{\"event\":{\"id\":1,\"kind\":\"ports\",\"ports\":["));
  EXPECT_THAT(out, HasSubstr("{\"connected\":false}"));
  EXPECT_THAT(out, Not(HasSubstr("\"error\"")));
  const auto at = out.find("\"kind\":\"ports\"");
  if (at != std::string::npos) std::printf("%s\n", out.substr(at, out.find('\n', at) - at).c_str());
}

// The port sits where the bridge lists serial adapters, and goes away with its pseudo-terminal as an
// adapter pulled from its socket would.
TEST(StoreHarnessOnPort, ConnectsScansAndReconnectsOnceThePulledPortIsBack) {
  char pattern[] = "/tmp/corvantis-devices-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/serial/by-id");
  const std::string port = root + "/serial/by-id/usb-bus-adapter";
  const std::vector<std::string> ids = {"--ids", "1,5,17"};
  // Each wait has a wide margin: a loaded machine slows the scan of 254 ids (about 9 s) down.
  const std::string script = ::testing::TempDir() + "port_reconnect_script.txt";
  std::ofstream(script) << "call setSerialPort \"" << port << "\"\n"
                        << "until currentPort \"" << port << "\" 5000\n"
                        << "call toggleConnect\n"
                        << "until connected true 10000\n"
                        << "call startScan\n"
                        << "until scanning true 10000\n"
                        << "until scanning false 60000\n"
                        << "print servos\n"
                        << "until reconnecting true 20000\n"
                        << "until connected true 20000\n"
                        << "print connected reconnecting currentPort baudRate\n";
  int status = -1;
  const auto run = [&] {
    auto pair = std::make_unique<serial::testing::SocatPair>(port);
    auto sim = std::make_unique<testing::ServoSimProcess>(pair->endB(), ids);
    std::vector<std::string> lines;
    FILE* pipe = popen((std::string(STORE_HARNESS) + " --port " + port + " --device-root " + root + " < " + script +
                        " 2>&1").c_str(), "r");
    if (!pipe) return lines;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
      if (line.starts_with("{\"servos\":")) {
        // Pulled: the simulator and the pseudo-terminal pair go, and with them the device's name.
        sim.reset();
        pair.reset();
      } else if (line.find("串口连接已意外断开") != std::string::npos) {
        pair = std::make_unique<serial::testing::SocatPair>(port);
        sim = std::make_unique<testing::ServoSimProcess>(pair->endB(), ids);
      }
    }
    status = pclose(pipe);
    return lines;
  };
  // A run where a servo missed a reply during the scan is done again, up to three times in all.
  const auto lines = testing::runRescanningOnMissedReply(
      3, run, [](const std::vector<std::string>& r) { return missedAReply(printed(r, "servos"), 3); });
  const auto out = joined(lines);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_THAT(out, Not(HasSubstr("\"reached\":false")));

  std::vector<Json> servos;
  std::vector<Json> connects;
  for (const auto& line : lines) {
    const auto json = Json::parse(line, nullptr, false);
    if (json.contains("servos")) servos = json["servos"].get<std::vector<Json>>();
    if (json.contains("request") && json["request"]["op"] == "connect") connects.push_back(json["request"]["args"]);
  }
  ASSERT_EQ(servos.size(), 3u) << out;
  for (std::size_t i = 0; i < servos.size(); ++i) {
    EXPECT_EQ(servos[i]["id"], std::vector<int>({1, 5, 17})[i]);
    EXPECT_EQ(servos[i]["position"], 2048);
    EXPECT_EQ(servos[i]["status"], "正常");
  }
  // The user's connect, then the store's own at the remembered port and rate.
  EXPECT_EQ(connects, (std::vector<Json>{Json::array({port, 1000000}), Json::array({port, 1000000})})) << out;
  EXPECT_THAT(out, HasSubstr("{\"toast\":{\"level\":\"warning\",\"text\":\"串口连接已意外断开，正在等待设备重新连接\"}}"));
  EXPECT_THAT(out, HasSubstr("{\"connected\":true}\n{\"reconnecting\":false}\n{\"currentPort\":\"" + port + "\"}"));
  std::filesystem::remove_all(root);
}

// Values written through the parameter page are on the servo: another servo's read replaces them in the
// page, and reading the first servo again brings them back. A new id moves the servo in the list.
TEST(StoreHarnessOnPort, WritesParametersThatReadBackAndFollowsAServosNewId) {
  serial::testing::SocatPair pair;
  std::optional<testing::ServoSimProcess> sim;
  const std::string read = "call readAllParams\nuntil parameterBusy false 20000\n";
  // A run where the simulator missed a reply is done again on a fresh simulator, up to three times in all.
  const auto lines = testing::runRescanningOnMissedReply(3, [&] {
    sim.reset();
    sim.emplace(pair.endB(), std::vector<std::string>{"--ids", "5,17"});
    return runOnPort(
      pair.endA(), "port_parameters_script.txt",
      connectAndScan(pair.endA()) + "call activateServo 5\n" + read +
          "call setParameter \"positionP\" 40\ncall setParameter \"positionI\" 3\n"
          "call setParameter \"positionD\" 15\n"
          "call writeParams \"positionLoopParams\"\nuntil parameterBusy false 20000\n"
          "call activateServo 17\n" + read + "print parameters\n" +
          "call activateServo 5\n" + read + "print parameters\n" +
          "call activateServo 17\n" + read + "call setParameter \"servoId\" 18\n"
          "call writeParams \"basicSettings\"\nuntil parameterBusy false 20000\n"
          "until selectedServoId 18 10000\nprint servos selectedServoId\n");
  }, [](const std::vector<std::string>& run) { return joined(run).find("等待响应超时") != std::string::npos; });
  const auto out = joined(lines);
  ASSERT_EQ(lines.back(), "exit 0") << out;
  EXPECT_THAT(out, Not(HasSubstr("\"reached\":false")));
  EXPECT_THAT(out, Not(HasSubstr("\"level\":\"error\"")));

  const auto parameters = printed(lines, "parameters");
  ASSERT_EQ(parameters.size(), 2u) << out;
  // Servo 17 keeps the simulator's P, I and D; servo 5 has the written ones.
  EXPECT_EQ(parameters[0]["servoId"], 17);
  EXPECT_EQ(parameters[0]["positionP"], 32);
  EXPECT_EQ(parameters[0]["positionI"], 0);
  EXPECT_EQ(parameters[0]["positionD"], 10);
  EXPECT_EQ(parameters[1]["servoId"], 5);
  EXPECT_EQ(parameters[1]["positionP"], 40);
  EXPECT_EQ(parameters[1]["positionI"], 3);
  EXPECT_EQ(parameters[1]["positionD"], 15);

  const auto servos = printed(lines, "servos");
  ASSERT_EQ(servos.size(), 1u) << out;
  std::vector<Json> ids;
  for (const auto& servo : servos[0]) ids.push_back(servo["id"]);
  EXPECT_EQ(ids, (std::vector<Json>{5, 18})) << out;
  EXPECT_EQ(printed(lines, "selectedServoId"), std::vector<Json>{18}) << out;
}

// The target positions that the simulator's log shows written to `servoId`, in order.
std::vector<int> positionWrites(const std::string& logPath, int servoId) {
  std::vector<int> positions;
  std::ifstream log(logPath);
  for (std::string line; std::getline(log, line);) {
    std::istringstream in(line);
    std::vector<int> bytes;
    for (std::string hex; in >> hex;) bytes.push_back(std::stoi(hex, nullptr, 16));
    // ff ff id length instruction address data... checksum; a write (3) or staged write (4).
    if (bytes.size() < 8 || bytes[2] != servoId || (bytes[4] != 3 && bytes[4] != 4)) continue;
    const int address = bytes[5];
    const int dataEnd = static_cast<int>(bytes.size()) - 1;
    const int low = 6 + 42 - address;
    if (address > 42 || low + 1 >= dataEnd) continue;
    const int raw = bytes[low] | (bytes[low + 1] << 8);
    positions.push_back(raw & 0x8000 ? -(raw & 0x7FFF) : raw);
  }
  return positions;
}

// On the real-time page at 1000 Hz the samples keep landing on one time line; slider
// moves during the session reach the servo in order, the last one last.
TEST(StoreHarnessOnPort, KeepsLiveSamplesComingAndSendsSliderMovesInOrder) {
  serial::testing::SocatPair pair;
  const std::string simLog = ::testing::TempDir() + "port_live_sim.log";
  testing::ServoSimProcess sim(pair.endB(), {"--ids", "5,17", "--log", simLog});
  std::vector<int> moves;
  std::string script = connectAndScan(pair.endA()) +
                       "call activateServo 5\nuntil selectedServoId 5 1000\ncall setServoDebugFreq 1000\n"
                       "call setCurrentView \"realtime-plot\"\nuntil debugRunning true 10000\nadvance 10000\n"
                       "print chartSamples\n";
  for (int i = 0; i < 20; ++i) {
    moves.push_back(1000 + 100 * i);
    script += "call setPositionSlider " + std::to_string(moves.back()) + "\nadvance 40\n";
  }
  // Wide: the last write's round trip takes about a millisecond.
  script += "advance 2000\nprint debugRunning\n";
  const auto lines = runOnPort(pair.endA(), "port_live_script.txt", script);
  sim.stop();  // its log is complete
  const auto out = joined(lines);
  ASSERT_EQ(lines.back(), "exit 0") << out;
  EXPECT_THAT(out, Not(HasSubstr("\"reached\":false")));
  EXPECT_EQ(printed(lines, "debugRunning"), std::vector<Json>{true}) << out;

  // Live data at any load: at least 50 Hz over the held span, never more than asked for, on a time line
  // that only goes forward and spans the 10 s on the page. The rate is bench/sessions' to measure.
  const auto samples = printed(lines, "chartSamples");
  ASSERT_EQ(samples.size(), 1u) << out;
  const auto& chart = samples[0];
  std::printf("chartSamples %s\n", chart.dump().c_str());
  EXPECT_TRUE(chart["monotonic"].get<bool>()) << chart;
  ASSERT_GE(chart["count"].get<int>(), 2) << chart;
  const double first = chart["firstT"], last = chart["lastT"];
  const double rate = (chart["count"].get<int>() - 1) / (last - first);
  EXPECT_GE(chart["count"].get<int>(), 500) << chart;
  EXPECT_GE(rate, 50) << chart;
  EXPECT_LE(rate, 1010) << chart;
  EXPECT_GE(last, 8.0) << chart;
  EXPECT_LE(last, 30.0) << chart;

  // What the store sent: slider positions in the order of the moves, ending with the last one; each
  // answered, and the simulator got exactly those.
  std::vector<int> sent;
  std::vector<Json> sentIds;
  for (const auto& line : lines) {
    const auto json = Json::parse(line, nullptr, false);
    if (json.contains("request") && json["request"]["op"] == "writePosition") {
      sent.push_back(json["request"]["args"][5]);
      sentIds.push_back(json["request"]["id"]);
    }
  }
  std::printf("sent %zu of %zu slider moves\n", sent.size(), moves.size());
  ASSERT_FALSE(sent.empty()) << out;
  EXPECT_TRUE(std::includes(moves.begin(), moves.end(), sent.begin(), sent.end())) << out;
  EXPECT_EQ(sent.back(), moves.back()) << out;
  for (const auto& id : sentIds) {
    EXPECT_THAT(out, HasSubstr("{\"event\":{\"id\":" + id.dump() +
                               ",\"kind\":\"operationComplete\",\"operation\":\"writePosition\"}}"));
  }
  EXPECT_EQ(positionWrites(simLog, 5), sent);
}

// The signed file loaded through the firmware page, two of three servos selected and upgraded one after
// the other: each one's boot loader ends up holding the file's data, the third is left alone.
TEST(StoreHarnessOnPort, UpgradesTheTwoSelectedServosFromASignedFile) {
  serial::testing::SocatPair pair;
  const std::string images = ::testing::TempDir() + "port_upgrade_";
  auto image = [&](int id) { return images + std::to_string(id) + ".bin"; };
  for (int id : {1, 5, 17}) std::filesystem::remove(image(id));
  testing::ServoSimProcess sim(pair.endB(), {"--ids", "1,5,17", "--iap-hardware-id", "0x0203", "--iap-image",
                                             images + "{id}.bin"});
  const testing::ProgramBesideKeys harness(STORE_HARNESS);
  const std::string file = testing::kUpgradeFixtures + "/upgrade_64k.sfw";
  // Wide waits: one upgrade over the pseudo-terminal takes a few seconds, far more on a loaded machine.
  // A run where a servo missed a reply during the scan is done again, up to three times in all.
  const auto lines = testing::runRescanningOnMissedReply(
      3,
      [&] {
        return runOnPort(pair.endA(), "port_upgrade_script.txt",
                         connectAndScan(pair.endA()) + "print servos\ncall openFirmwareFile \"upgrade_64k.sfw\" \"" +
                             file + "\"\nuntil firmwareFileParsed true 20000\n"
                             "call selectFirmwareServo 1\ncall selectFirmwareServo 5\ncall startUpgrade\n"
                             "until firmwareUpgrading true 5000\nuntil firmwareUpgrading false 240000\n"
                             "print firmwareReport firmwareStatusText\n",
                         harness.program());
      },
      [](const std::vector<std::string>& run) { return missedAReply(printed(run, "servos"), 3); });
  sim.stop();  // writes the images
  const auto out = joined(lines);
  ASSERT_EQ(lines.back(), "exit 0") << out;
  EXPECT_THAT(out, Not(HasSubstr("\"reached\":false")));

  const auto reports = printed(lines, "firmwareReport");
  ASSERT_EQ(reports.size(), 1u) << out;
  EXPECT_EQ(reports[0]["results"], Json::parse(R"([{"servoId": 1, "outcome": "success", "message": null},
                                                   {"servoId": 5, "outcome": "success", "message": null}])"))
      << out;
  std::printf("%s\n", printed(lines, "firmwareStatusText").at(0).dump().c_str());
  const auto data = testing::readFileBytes(testing::kUpgradeFixtures + "/upgrade_64k.data");
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(testing::readFileBytes(image(1)), data);
  EXPECT_EQ(testing::readFileBytes(image(5)), data);
  EXPECT_FALSE(std::filesystem::exists(image(17)));
  for (int id : {1, 5}) std::filesystem::remove(image(id));
}

}  // namespace
}  // namespace corvantis
