// The Win32 link on real COM ports: under Wine, two ends of a socat pseudo-terminal pair registered as
// COM ports by wine_com_port_test.sh, which names them in CORVANTIS_TEST_COM_A and CORVANTIS_TEST_COM_B.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/backend/serial/link/win32_serial_link.hpp"
#include "tests/support/run_now.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using testing::runNow;
using testing::osErrorOf;

std::string portFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? value : "";
}

// Wine's serial reads wait out their whole time-out rather than returning at the first byte (see
// AReadHandsOverWhatHasArrived), so reads here are short and repeated.
SerialBytes readUpTo(Win32SerialLink& link, std::size_t count) {
  SerialBytes all;
  for (int idle = 0; all.size() < count && idle < 10;) {
    auto chunk = runNow(link.nextChunk(100ms));
    if (!chunk) {
      ++idle;
      continue;
    }
    EXPECT_FALSE(chunk->empty());
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  return all;
}

class Win32ComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (portA.empty() || portB.empty()) {
      FAIL() << "run through wine_com_port_test.sh, which sets CORVANTIS_TEST_COM_A and CORVANTIS_TEST_COM_B";
    }
  }

  std::string portA = portFromEnvironment("CORVANTIS_TEST_COM_A");
  std::string portB = portFromEnvironment("CORVANTIS_TEST_COM_B");
  Win32SerialLink a;
  Win32SerialLink b;
};

TEST_F(Win32ComPort, ListsTheRegisteredPortsInOrder) {
  EXPECT_TRUE(runNow(a.isSupported()));
  const auto names = runNow(a.availablePortNames());
  EXPECT_THAT(names, ::testing::IsSupersetOf({portA, portB})) << ::testing::PrintToString(names);
  const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
  EXPECT_LT(at(portA), at(portB));
}

TEST_F(Win32ComPort, OpensWritesAndReadsBack) {
  runNow(a.open(1000000, portA));
  runNow(b.open(1000000, portB));
  EXPECT_TRUE(a.isOpen());
  EXPECT_EQ(a.portName(), portA);
  EXPECT_EQ(a.baudRate(), 1000000);

  const SerialBytes frame = {0xFF, 0xFF, 0x01, 0x04, 0x02, 0x38, 0x02, 0xBE};
  runNow(a.write(frame));
  EXPECT_EQ(readUpTo(b, frame.size()), frame);
  SerialBytes reply(600);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i);
  runNow(b.write(reply));
  EXPECT_EQ(readUpTo(a, reply.size()), reply);

  runNow(a.setBaudRate(115200));
  EXPECT_EQ(a.baudRate(), 115200);
  EXPECT_EQ(runNow(a.nextChunk(20ms)), std::nullopt);
  runNow(a.close());
  EXPECT_FALSE(a.isOpen());
  runNow(a.open(115200, portA));  // a closed port opens again
  EXPECT_TRUE(a.isOpen());
}

// Under the link's time-outs (interval and multiplier MAXDWORD, a total constant) Windows ends a read as
// soon as a byte is there. Wine 8 ends a synchronous read only when its 4096-byte buffer is full or the
// constant has passed: its ntdll takes an interval of MAXDWORD for "no interval limit" and has no case
// for this combination. So every read that gets a reply still lasts its whole time-out under Wine, which
// is what slows the bridge's transactions there. The bytes are what this test checks; the wait is only
// printed, and tells which of the two behaviours ran.
TEST_F(Win32ComPort, AReadHandsOverWhatHasArrived) {
  runNow(a.open(1000000, portA));
  runNow(b.open(1000000, portB));
  const SerialBytes sent = {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC};
  runNow(b.write(sent));

  const auto started = std::chrono::steady_clock::now();
  const auto chunk = runNow(a.nextChunk(400ms));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(chunk.has_value());
  ASSERT_FALSE(chunk->empty());
  SerialBytes received = *chunk;
  const auto rest = readUpTo(a, sent.size() - std::min(sent.size(), received.size()));
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_EQ(received, sent);
  std::printf("a read returned %zu bytes after %lld ms of its 400 ms\n", chunk->size(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

TEST_F(Win32ComPort, DiscardInputDropsUnreadBytes) {
  runNow(a.open(115200, portA));
  runNow(b.open(115200, portB));
  runNow(b.write({9, 9, 9}));
  runNow(a.nextChunk(1ms));  // whatever Wine has moved so far ...
  a.discardInput();          // ... and the rest go
  runNow(b.write({1}));
  const auto after = readUpTo(a, 1);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), 1);
}

TEST_F(Win32ComPort, APortThatIsNotThereFailsWithTheSystemCode) {
  EXPECT_EQ(osErrorOf([&] { runNow(a.open(115200, "COM250")); }), "无法打开串口 COM250（错误码 2）");
  EXPECT_FALSE(a.isOpen());
}

}  // namespace
}  // namespace corvantis::serial
