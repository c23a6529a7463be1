// The Linux link on real pseudo-terminals (socat pairs) and on a made-up /dev for the listing.

#include "app/backend/serial/link/linux_serial_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/backend/serial/link/linux_termios2.hpp"
#include "platform/async/timing.hpp"
#include "tests/support/run_now.hpp"
#include "tests/support/socat_pair.hpp"

namespace corvantis::serial {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::runNow;
using testing::SocatPair;
using testing::osErrorOf;
using testing::stateErrorOf;
using ::testing::ElementsAre;

// Reads from `link` until `count` bytes have come or a read finds nothing.
SerialBytes readUpTo(LinuxSerialLink& link, std::size_t count) {
  SerialBytes all;
  while (all.size() < count) {
    // Each read waits at most 500 ms. A nullopt ends the loop, so the result can be shorter than
    // count, and the caller's equality check then shows the bytes that never came.
    auto chunk = runNow(link.nextChunk(500ms));
    if (!chunk) break;
    EXPECT_FALSE(chunk->empty());
    // A single chunk must never be larger than kSerialChunkLimit, however much is waiting on the
    // tty.
    EXPECT_LE(chunk->size(), kSerialChunkLimit);
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  return all;
}

SerialBytes pattern(std::size_t size, std::uint8_t seed) {
  SerialBytes bytes(size);
  // i * 7 + seed wraps modulo 256, so seed 1 gives 1, 8, 15 and so on. Because 7 is odd, any 256
  // bytes in a row are all different, so a dropped or reordered byte changes the comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

// The speed the tty reports, seen through a descriptor of our own.
int speedOf(const std::string& path) {
  // The tty's speed belongs to the device, so a second descriptor sees what the link set.
  // O_NONBLOCK keeps the open from waiting, and O_NOCTTY keeps the tty from becoming this
  // process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const int rate = detail::ttyBaudRate(fd);
  ::close(fd);
  return rate;
}

// Waits without consuming until bytes are waiting on the tty at `path`.
bool waitForInput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  pollfd waitFor{fd, POLLIN, 0};
  // Waits up to 5000 ms for the descriptor to become readable. Nothing is read here, so the bytes
  // stay queued for the link.
  const bool ready = poll(&waitFor, 1, 5000) == 1;
  ::close(fd);
  return ready;
}

// Returns once thread `tid` of this process sits in poll(), so that a hang-up lands inside a read.
void waitUntilBlockedInPoll(pid_t tid) {
  // This /proc file begins with the number of the system call that the thread is currently inside.
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  // The number of tries is capped, so a thread that never reaches poll cannot hang the test. The
  // hang-up then simply comes earlier.
  for (int tries = 0; tries < 10'000'000; ++tries) {
    std::ifstream file(path);
    long number = -1;
    if (!(file >> number)) return;  // no way to tell: closing early ends the same way
    // Both poll and ppoll are accepted, because either one means the read is now blocked waiting.
    if (number == SYS_poll || number == SYS_ppoll) return;
    std::this_thread::yield();
  }
}

class LinuxSerialLinkPty : public ::testing::Test {
 protected:
  LinuxSerialLinkPty() {
    // Records each message, and whether the link still reports itself open while the callback
    // runs. The tests expect it to be closed by then.
    a.setOnUnexpectedClose([this](const std::string& message) {
      closeMessages.push_back(message);
      openDuringCallback = a.isOpen();
    });
  }

  // Members are destroyed in reverse order, so both links close before the socat pair is torn
  // down.
  SocatPair pair;
  LinuxSerialLink a;
  LinuxSerialLink b;
  std::vector<std::string> closeMessages;
  // Starts as true, so a callback that never runs fails the EXPECT_FALSE checks instead of passing
  // them silently.
  bool openDuringCallback = true;
};

TEST_F(LinuxSerialLinkPty, CarriesBytesBothWaysAt1000000Baud) {
  runNow(a.open(1000000, pair.endA()));
  runNow(b.open(1000000, pair.endB()));
  EXPECT_TRUE(a.isOpen());
  EXPECT_EQ(a.portName(), pair.endA());
  EXPECT_EQ(a.baudRate(), 1000000);
  // Checks the rate the tty itself reports, not only the value the link remembers.
  EXPECT_EQ(speedOf(pair.endA()), 1000000);

  const auto there = pattern(10000, 1);
  runNow(a.write(there));
  // readUpTo gathers the 10,000 bytes over as many chunks as they arrive in.
  EXPECT_EQ(readUpTo(b, there.size()), there);
  const auto back = pattern(300, 9);
  runNow(b.write(back));
  EXPECT_EQ(readUpTo(a, back.size()), back);
  EXPECT_TRUE(closeMessages.empty());
}

TEST_F(LinuxSerialLinkPty, RatesOutsideTheStandardTableGoThroughTermios2) {
  runNow(a.open(250000, pair.endA()));
  EXPECT_EQ(speedOf(pair.endA()), 250000);
  runNow(a.setBaudRate(1500000));
  EXPECT_EQ(speedOf(pair.endA()), 1500000);
  runNow(a.setBaudRate(123457));
  EXPECT_EQ(speedOf(pair.endA()), 123457);
  EXPECT_EQ(a.baudRate(), 123457);
  // A rate of 0 is refused with code 22 (EINVAL on Linux). The link stays open at its previous
  // rate.
  EXPECT_EQ(osErrorOf([&] { runNow(a.setBaudRate(0)); }), "设置波特率 0 失败（错误码 22）");
  EXPECT_TRUE(a.isOpen());
}

TEST_F(LinuxSerialLinkPty, ReadTimesOutWithinAFewMillisecondsOfTheRequest) {
  runNow(a.open(1000000, pair.endA()));
  async::ThreadLoop realClock;  // only its monotonic clock is used
  // A busy machine only ever makes a read late; a time-out kept in coarse units (the terminal's tenths
  // of a second) makes every read late. So every try must wait at least the time asked for, and the
  // quickest of a few must end within 10 ms of it.
  for (auto requested : {1ms, 20ms, 100ms}) {
    // Starts at the largest duration so the first attempt always replaces it.
    auto quickest = async::Duration::max();
    for (int attempt = 0; attempt < 5; ++attempt) {
      async::Stopwatch watch(realClock);
      watch.start();
      EXPECT_EQ(runNow(a.nextChunk(requested)), std::nullopt);
      const auto took = watch.elapsed();
      EXPECT_GE(took, requested);
      quickest = std::min(quickest, took);
    }
    // For example, with 20 ms requested, attempts of 27, 22 and 35 ms pass, because the quickest
    // (22 ms) is under 30 ms.
    EXPECT_LT(quickest, requested + 10ms) << requested.count() << " ms";
  }
  EXPECT_TRUE(a.isOpen());
}

TEST_F(LinuxSerialLinkPty, ReadReturnsAsSoonAsAByteHasArrived) {
  runNow(a.open(1000000, pair.endA()));
  runNow(b.open(1000000, pair.endB()));
  runNow(b.write({0x42}));
  async::ThreadLoop realClock;
  async::Stopwatch watch(realClock);
  watch.start();
  EXPECT_EQ(runNow(a.nextChunk(2s)), SerialBytes{0x42});
  // One second is well under the 2 s time-out, so this shows the read returned because the byte
  // arrived, not because the time ran out.
  EXPECT_LT(watch.elapsed(), 1s);
}

TEST_F(LinuxSerialLinkPty, FarEndClosingMidReadClosesTheLinkAndReportsOnce) {
  runNow(a.open(1000000, pair.endA()));
  // Passes the test thread's own id, so the helper closes the far ends only once that thread is
  // blocked inside nextChunk.
  std::thread farEnd([this, reader = gettid()] {
    waitUntilBlockedInPoll(reader);
    pair.closeFarEnds();
  });
  async::ThreadLoop realClock;
  async::Stopwatch watch(realClock);
  watch.start();
  const std::string message = osErrorOf([&] { runNow(a.nextChunk(5s)); });
  farEnd.join();
  // Code 5 is EIO, which is what reading a pty returns after the other side has hung up.
  EXPECT_EQ(message, "串口读取失败（错误码 5）");
  EXPECT_LT(watch.elapsed(), 4s);  // woken by the hang-up, not by the time-out
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(a.portName(), std::nullopt);
  EXPECT_EQ(a.baudRate(), std::nullopt);
  EXPECT_THAT(closeMessages, ElementsAre(message));
  EXPECT_FALSE(openDuringCallback);
  // Once the link is closed, a read fails with a state error rather than an OS error, and the next
  // line shows the callback did not run a second time.
  EXPECT_EQ(stateErrorOf([&] { runNow(a.nextChunk(1ms)); }), "串口未连接");
  EXPECT_EQ(closeMessages.size(), 1u);
}

TEST_F(LinuxSerialLinkPty, BytesThatCameBeforeAHangUpAreStillHandedOver) {
  runNow(a.open(1000000, pair.endA()));
  runNow(b.open(1000000, pair.endB()));
  runNow(b.write({1, 2, 3}));
  EXPECT_EQ(readUpTo(a, 3), (SerialBytes{1, 2, 3}));
  runNow(b.write({4, 5}));
  // Let socat move the bytes before it goes: a read with a time-out waits for them.
  EXPECT_EQ(runNow(a.nextChunk(1s)), (SerialBytes{4, 5}));
  // The hang-up comes only after {4, 5} have been delivered, so the next read is the one that
  // meets it.
  pair.closeFarEnds();
  EXPECT_EQ(osErrorOf([&] { runNow(a.nextChunk(1s)); }), "串口读取失败（错误码 5）");
  EXPECT_EQ(closeMessages.size(), 1u);
}

TEST_F(LinuxSerialLinkPty, WriteToAHungUpPortFailsAndCloses) {
  runNow(a.open(1000000, pair.endA()));
  pair.closeFarEnds();
  // A write after the hang-up fails with EIO and closes the link, just as a failed read does.
  const std::string message = osErrorOf([&] { runNow(a.write({1, 2, 3})); });
  EXPECT_EQ(message, "串口写入失败（错误码 5）");
  EXPECT_FALSE(a.isOpen());
  EXPECT_THAT(closeMessages, ElementsAre(message));
}

TEST_F(LinuxSerialLinkPty, WriteThatStallsIsAFailedWriteNotASilentSuccess) {
  // Nobody reads the far end: the pty buffers and socat fill up and the write stops making progress.
  LinuxSerialLink::Options options;
  // A short stall limit keeps this test quick. Any value well under the time the buffers take to
  // drain would work here.
  options.writeStallTimeout = 50ms;
  LinuxSerialLink stalled(options);
  std::vector<std::string> messages;
  stalled.setOnUnexpectedClose([&](const std::string& m) { messages.push_back(m); });
  runNow(stalled.open(1000000, pair.endA()));
  // 8 << 20 is 8 MiB, far more than the pty and socat can hold while no one reads the other end.
  const std::string message = osErrorOf([&] { runNow(stalled.write(SerialBytes(8 << 20, 0x55))); });
  // Code 110 is ETIMEDOUT on Linux, which the link reports when the write stops making progress.
  EXPECT_EQ(message, "串口写入失败（错误码 110）");
  EXPECT_FALSE(stalled.isOpen());
  EXPECT_THAT(messages, ElementsAre(message));
}

TEST_F(LinuxSerialLinkPty, DiscardInputDropsWhatWasNotRead) {
  runNow(a.open(1000000, pair.endA()));
  runNow(b.open(1000000, pair.endB()));
  runNow(b.write({9, 9, 9}));
  // Makes sure the three bytes have arrived before discarding. Without this they could land after
  // discardInput and be read back as if they were new.
  ASSERT_TRUE(waitForInput(pair.endA()));
  a.discardInput();
  runNow(b.write({1}));
  EXPECT_EQ(runNow(a.nextChunk(1s)), SerialBytes{1});
}

TEST_F(LinuxSerialLinkPty, OpenIsExclusiveAndAClosedPortOpensAgain) {
  runNow(a.open(115200, pair.endA()));
  LinuxSerialLink second;
  // The second open of the same device fails with code 11 (EAGAIN on Linux), while the first link
  // keeps the port.
  EXPECT_EQ(osErrorOf([&] { runNow(second.open(115200, pair.endA())); }),
            "无法打开串口 " + pair.endA() + "（错误码 11）");
  EXPECT_FALSE(second.isOpen());
  // Calling open on a link that is already open is ignored: it neither fails nor switches to the
  // new port or rate.
  runNow(a.open(9600, pair.endB()));  // open on an open link keeps the first port and rate
  EXPECT_EQ(a.portName(), pair.endA());
  EXPECT_EQ(a.baudRate(), 115200);
  runNow(a.close());
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(a.baudRate(), std::nullopt);
  // After close the port is free again, so the link that was refused can now open it.
  runNow(second.open(115200, pair.endA()));
  EXPECT_TRUE(second.isOpen());
  EXPECT_TRUE(closeMessages.empty());
}

TEST(LinuxSerialLink, FailuresOfAClosedOrUnopenableLink) {
  LinuxSerialLink link;
  std::vector<std::string> messages;
  link.setOnUnexpectedClose([&](const std::string& m) { messages.push_back(m); });
  EXPECT_TRUE(runNow(link.isSupported()));
  // An empty port name is a state error, not an OS error with a code.
  EXPECT_EQ(stateErrorOf([&] { runNow(link.open(115200, "")); }), "未指定串口");
  EXPECT_EQ(osErrorOf([&] { runNow(link.open(115200, "/nonexistent/ttyUSB0")); }),
            "无法打开串口 /nonexistent/ttyUSB0（错误码 2）");
  const std::string file = ::testing::TempDir() + "/not-a-tty";
  std::ofstream(file) << "x";
  // A regular file opens fine, but tcgetattr fails with ENOTTY (25), and the link ends up not
  // open.
  EXPECT_EQ(osErrorOf([&] { runNow(link.open(115200, file)); }), "tcgetattr 失败（错误码 25）");
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.portName(), std::nullopt);
  EXPECT_EQ(stateErrorOf([&] { runNow(link.nextChunk(1ms)); }), "串口未连接");
  EXPECT_EQ(stateErrorOf([&] { runNow(link.write({1})); }), "串口未连接");
  // On a closed link, discardInput and close do nothing, and setBaudRate only records the rate for
  // the next open.
  link.discardInput();
  runNow(link.close());
  runNow(link.setBaudRate(115200));
  EXPECT_EQ(link.baudRate(), 115200);
  EXPECT_FALSE(link.isOpen());
  EXPECT_TRUE(messages.empty());
}

TEST(LinuxSerialLink, ListsSerialDevicesAndByIdLinksInNaturalOrder) {
  const fs::path root = fs::path(::testing::TempDir()) / "corvantis-dev";
  fs::remove_all(root);
  const fs::path dev = root / "dev";
  const fs::path sys = root / "sys";
  fs::create_directories(dev / "serial" / "by-id");
  // Only ttyUSB, ttyACM and ttyS followed by digits alone make it into the list. tty, tty0, ttyX1,
  // ttyUSB, console and ttyUSB1a are all left out.
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS5", "tty", "tty0", "ttyX1",
                           "ttyUSB", "console", "ttyUSB1a"}) {
    std::ofstream(dev / name).put('\0');
  }
  fs::create_symlink("../../ttyUSB2", dev / "serial" / "by-id" / "usb-Servo_Adapter_2-if00");
  fs::create_symlink("../../ttyUSB10", dev / "serial" / "by-id" / "usb-Servo_Adapter_10-if00");
  fs::create_directories(sys / "ttyS0");
  fs::create_directories(sys / "ttyS1");
  // ttyS0 (type 4) is listed and ttyS1 (type 0) is not. ttyS5 has no sysfs entry at all and is
  // still listed.
  std::ofstream(sys / "ttyS0" / "type") << "4\n";
  std::ofstream(sys / "ttyS1" / "type") << "0\n";  // no UART behind it

  LinuxSerialLink link({.deviceRoot = dev.string(), .sysfsTtyRoot = sys.string()});
  const std::string d = dev.string();
  // The by-id links come first, in natural order among themselves (2 before 10), followed by the
  // devices in natural order.
  EXPECT_THAT(runNow(link.availablePortNames()),
              ElementsAre(d + "/serial/by-id/usb-Servo_Adapter_2-if00", d + "/serial/by-id/usb-Servo_Adapter_10-if00",
                          d + "/ttyACM0", d + "/ttyS0", d + "/ttyS5", d + "/ttyUSB2", d + "/ttyUSB10"));

  LinuxSerialLink nowhere({.deviceRoot = (root / "missing").string(), .sysfsTtyRoot = sys.string()});
  // A device root that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(runNow(nowhere.availablePortNames()).empty());
  fs::remove_all(root);
}

TEST(NaturalOrder, ComparesDigitRunsByValue) {
  struct Case {
    std::string a;
    std::string b;
  };
  // "x01" sorts before "x1": the digit runs have the same value, and the longer run comes first.
  // "x1" sorts before "x02" because 1 < 2, regardless of the run lengths. A prefix sorts before
  // any longer string, as "ttyUSB" < "ttyUSB0" and "" < "a" show.
  for (const auto& c : std::vector<Case>{{"ttyUSB2", "ttyUSB10"}, {"ttyACM9", "ttyS0"}, {"COM2", "COM10"},
                                         {"a1b2", "a1b10"}, {"ttyUSB", "ttyUSB0"}, {"x01", "x1"}, {"x1", "x02"},
                                         {"", "a"}}) {
    EXPECT_TRUE(naturalLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(naturalLess(c.b, c.a)) << c.b << " < " << c.a;
  }
  // Equal strings are not less than each other, which a strict ordering for sorting requires.
  EXPECT_FALSE(naturalLess("ttyUSB3", "ttyUSB3"));
}

}  // namespace
}  // namespace corvantis::serial
