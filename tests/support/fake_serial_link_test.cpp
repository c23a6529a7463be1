// The test kit's own contract: later tests trust its timing and its failure path.
#include "tests/support/fake_serial_link.hpp"

#include <gtest/gtest.h>

#include "platform/async/task.hpp"
#include "tests/support/fake_servo_bus.hpp"

namespace corvantis::testing {
namespace {

using std::chrono::milliseconds;

// Starts the task and expects it done already: on the manual loop a blocking read moves the clock
// instead of waiting, so each call here completes before startFuture returns.
template <class T>
T now(async::Task<T> task) {
  auto f = async::startFuture(std::move(task));
  EXPECT_TRUE(f.isCompleted());
  if constexpr (!std::is_void_v<T>) return f.get();
}

TEST(FakeSerialLink, ReadsBlockOnTheManualClockUntilBytesOrTimeOut) {
  async::ManualLoop loop;
  FakeSerialLink link(loop);
  now(link.open(115200, "COM3"));
  link.deliver({1, 2}, milliseconds(7));
  link.deliver({3}, milliseconds(7));
  // Both arrivals are due at 7 ms and come back as one chunk, with the clock moved just to 7 ms.
  auto first = now(link.nextTimestampedChunk(milliseconds(30)));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, (SerialBytes{1, 2, 3}));
  EXPECT_EQ(loop.now(), milliseconds(7));
  EXPECT_EQ(first->receivedAtEpochUs, loop.wallClockMicros());
  EXPECT_EQ(now(link.nextChunk(milliseconds(5))), std::nullopt);
  // Nothing is left, so the read blocks its whole 5 ms: 7 + 5 = 12.
  EXPECT_EQ(loop.now(), milliseconds(12));
}

TEST(FakeSerialLink, EchoesWritesAndDropsLikeAVanishedPort) {
  async::ManualLoop loop;
  FakeSerialLink link(loop);
  std::vector<std::string> closes;
  link.setOnUnexpectedClose([&](const std::string& m) { closes.push_back(m); });
  now(link.open(1000000, "COM3"));
  now(link.write({0xFF, 0xFF}));
  EXPECT_EQ(now(link.nextChunk(milliseconds(1))), (std::optional<SerialBytes>{{0xFF, 0xFF}}));
  link.dropPort(22);
  // The read after dropPort fails, closes the port and reports once to the handler.
  EXPECT_THROW(now(link.nextChunk(milliseconds(1))), serial::SerialOsError);
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.portName(), std::nullopt);
  EXPECT_EQ(closes, (std::vector<std::string>{"串口读取失败（错误码 22）"}));
}

TEST(FakeServoBus, AnswersReadsAfterItsDelayAndIgnoresBadChecksums) {
  async::ManualLoop loop;
  FakeSerialLink link(loop);
  link.echo = false;
  FakeServoBus bus(link, milliseconds(2));
  bus.add(5);
  now(link.open(1000000, "COM3"));
  auto read = FakeServoBus::frame(5, 2, {0, 2});
  now(link.write(read));
  auto reply = now(link.nextChunk(milliseconds(30)));
  EXPECT_EQ(reply, (std::optional<SerialBytes>{FakeServoBus::frame(5, 0, {3, 7})}));
  // The clock moved only by the bus's 2 ms reply delay.
  EXPECT_EQ(loop.now(), milliseconds(2));
  read.back() ^= 1;
  now(link.write(read));
  // With its last byte changed the request gets no answer, so nothing is scheduled.
  EXPECT_EQ(link.pendingBytes(), 0u);
}

}  // namespace
}  // namespace corvantis::testing
