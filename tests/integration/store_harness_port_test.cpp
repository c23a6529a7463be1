// tools/store_harness with --port: the store over the real proxy, worker and serial link, with
// tools/servo_sim on the far end of a socat pair. The store starts the bridge with its port list.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/socat_pair.hpp"
#include "tests/support/servo_sim_process.hpp"

namespace corvantis {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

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
  auto pair = std::make_unique<serial::testing::SocatPair>(port);
  auto sim = std::make_unique<testing::ServoSimProcess>(pair->endB(), ids);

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
  FILE* pipe = popen((std::string(STORE_HARNESS) + " --port " + port + " --device-root " + root + " < " + script +
                      " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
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
  const int status = pclose(pipe);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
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

}  // namespace
}  // namespace corvantis
