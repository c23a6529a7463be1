// tools/store_harness with --port: the store over the real proxy, worker and serial link, with
// tools/servo_sim on the far end of a socat pair. The store starts the bridge with its port list.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/socat_pair.hpp"
#include "tests/support/servo_sim_process.hpp"

namespace corvantis {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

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

}  // namespace
}  // namespace corvantis
