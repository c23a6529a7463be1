// The application's window on the real store, bridge proxy, worker and Linux serial link, offscreen,
// against tools/servo_sim over a socat pair: tools/ui_snapshot --port picks the port in the connection
// panel, presses Connect and the dashboard's scan button as a user would, then dumps the widgets.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/rescan.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/socat_pair.hpp"

namespace corvantis {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// The visible widgets of class `name`, in the dump's order (the window's tree, children in order).
std::vector<Json> visibleOfClass(const Json& snapshot, const std::string& name) {
  std::vector<Json> found;
  for (const auto& widget : snapshot["widgets"]) {
    if (widget["class"] == name && widget["visible"].get<bool>()) found.push_back(widget);
  }
  return found;
}

// A servo left out of the scan or a card that shows its status read timed out.
bool missedAReply(const Json& snapshot, std::size_t servos) {
  const auto cards = visibleOfClass(snapshot, "corvantis::views::ServoCard");
  if (cards.size() < servos) return true;
  for (const auto& card : cards) {
    if (card["text"].get<std::string>().find("通信超时") != std::string::npos) return true;
  }
  return false;
}

TEST(AppOnServoSim, ConnectsScansAndShowsTheSimulatedServosOnTheDashboard) {
  char pattern[] = "/tmp/corvantis-app-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/serial/by-id");
  const std::string port = root + "/serial/by-id/usb-bus-adapter";
  serial::testing::SocatPair pair(port);
  const std::vector<int> ids{1, 5, 17}, positions{1000, 2048, 3000};
  testing::ServoSimProcess sim(pair.endB(), {"--ids", "1,5,17", "--position", "1=1000", "--position", "5=2048",
                                             "--position", "17=3000"});

  // A run where a servo missed a reply during the scan is done again, up to three times in all.
  const std::string out = root + "/out";
  const std::string command = "QT_QPA_PLATFORM=offscreen " + std::string(UI_SNAPSHOT) + " --port " + port +
                              " --device-root " + root + " --locale en-US --out " + out + " 2>&1";
  struct Run {
    std::string log;
    int status = -1;
    Json snapshot;
  };
  const auto run = testing::runRescanningOnMissedReply(
      3,
      [&] {
        Run r;
        std::filesystem::remove(out + "/live.json");
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return r;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) r.log += buffer;
        r.status = pclose(pipe);
        std::ifstream file(out + "/live.json");
        r.snapshot = Json::parse(file, nullptr, false);
        return r;
      },
      [&](const Run& r) { return r.snapshot.is_object() && missedAReply(r.snapshot, ids.size()); });
  const auto& [log, status, snapshot] = run;
  std::filesystem::remove_all(root);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  ASSERT_TRUE(snapshot.is_object()) << log;

  // Every step reached; the times are for the record (the scan of 254 ids takes about 9 s).
  std::vector<std::string> steps;
  for (const auto& step : snapshot["steps"]) {
    steps.push_back(step["step"]);
    EXPECT_TRUE(step["reached"].get<bool>()) << step;
  }
  std::printf("steps %s\n", snapshot["steps"].dump().c_str());
  EXPECT_EQ(steps, (std::vector<std::string>{"port listed", "port list open", "port chosen", "connected",
                                             "scan started", "scan finished", "cards shown"}));

  const auto cards = visibleOfClass(snapshot, "corvantis::views::ServoCard");
  ASSERT_EQ(cards.size(), ids.size()) << snapshot["widgets"].dump();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string text = cards[i]["text"];
    EXPECT_TRUE(text.starts_with("Servo ID: " + std::to_string(ids[i]) + " | ")) << text;
    EXPECT_THAT(text, HasSubstr(" | ID: " + std::to_string(ids[i]) + " | ")) << text;
    EXPECT_THAT(text, HasSubstr(" | Position: " + std::to_string(positions[i]) + " | ")) << text;
  }
  const auto link = visibleOfClass(snapshot, "corvantis::views::ConnectionStatusRow");
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0]["text"], "Connected (" + port + ")");
}

}  // namespace
}  // namespace corvantis
