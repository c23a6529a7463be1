/*
 * Checks SerialHostClock, which pairs an epoch anchor in milliseconds with a source of elapsed
 * time and takes each from the current loop unless one is given. Copies of a clock share its
 * starting point. The file also checks how SerialReceivedChunk derives its millisecond stamp,
 * compares and prints, and how a serial OS error puts its code into the message and reads as a
 * StateError.
 */
#include "app/backend/serial/link/serial_clock.hpp"

#include <gtest/gtest.h>

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;

TEST(SerialHostClock, DefaultClockRunsOnTheLoopsClocks) {
  // The loop starts at 1,700,000,000,123,456 µs. After the 7 ms advance the anchor is
  // 1,700,000,000,130,456 µs, cut down to 1,700,000,000,130 ms.
  async::ManualLoop loop(1'700'000'000'123'456);
  loop.advance(7ms);  // the loop's own start is not the clock's
  SerialHostClock clock;
  EXPECT_EQ(clock.epochAnchorMs(), 1'700'000'000'130);
  EXPECT_EQ(clock.elapsed(), 0us);
  loop.advanceClock(1500us);
  EXPECT_EQ(clock.elapsed(), 1500us);
  // The copy keeps the original's start: 1500 µs already elapsed plus the 1 ms advance gives 2500
  // µs.
  SerialHostClock copy = clock;  // a copy shares the start
  loop.advance(1ms);
  EXPECT_EQ(copy.elapsed(), 2500us);
}

TEST(SerialHostClock, TakesTheGivenSources) {
  async::ManualLoop loop;
  async::Duration now = 42us;
  SerialHostClock both({.elapsed = [&] { return now; }, .epochAnchorMs = 5});
  EXPECT_EQ(both.epochAnchorMs(), 5);
  EXPECT_EQ(both.elapsed(), 42us);
  now = 50us;
  EXPECT_EQ(both.elapsed(), 50us);

  SerialHostClock anchorOnly({.epochAnchorMs = -3});
  EXPECT_EQ(anchorOnly.epochAnchorMs(), -3);
  loop.advance(2ms);
  // With no elapsed source given, the clock follows the loop, so advancing the loop by 2 ms shows
  // up here.
  EXPECT_EQ(anchorOnly.elapsed(), 2ms);

  SerialHostClock elapsedOnly({.elapsed = [] { return 9us; }});
  // With no anchor given, it is taken from the loop as it stands after the 2 ms advance above.
  EXPECT_EQ(elapsedOnly.epochAnchorMs(), 1'700'000'000'002);
}

TEST(SerialReceivedChunk, MillisecondsAreTheMicrosecondsRoundedTowardZero) {
  const auto chunk = SerialReceivedChunk::stampedAt({1, 2}, 1'700'000'000'123'999);
  EXPECT_EQ(chunk.receivedAtMs, 1'700'000'000'123);
  EXPECT_EQ(chunk.receivedAtEpochUs, 1'700'000'000'123'999);
  // -1999 µs gives -1 ms: the value is truncated toward zero, where rounding down would give -2.
  EXPECT_EQ(SerialReceivedChunk::stampedAt({}, -1999).receivedAtMs, -1);
  EXPECT_EQ(chunk, (SerialReceivedChunk{{1, 2}, 1'700'000'000'123, 1'700'000'000'123'999}));
  // The optional microsecond stamp takes part in equality, so a missing stamp makes two chunks
  // unequal.
  EXPECT_NE(chunk, (SerialReceivedChunk{{1, 2}, 1'700'000'000'123, std::nullopt}));
  EXPECT_EQ((SerialReceivedChunk{{7}, 12, std::nullopt}).toString(),
            "SerialReceivedChunk(bytes: 1, receivedAtMs: 12, receivedAtEpochUs: null)");
}

TEST(SerialErrorText, PutsTheCodeInFullWidthParentheses) {
  EXPECT_EQ(serialErrorText("串口读取失败", 995), "串口读取失败（错误码 995）");
  EXPECT_EQ(serialErrorText("x", 0), "x（错误码 0）");
}

TEST(SerialOsError, CarriesTheCodeAndReadsAsAStateError) {
  const SerialOsError error("串口读取失败", 995);
  EXPECT_EQ(error.code(), 995);
  EXPECT_EQ(error.message(), "串口读取失败（错误码 995）");
  EXPECT_EQ(failureText(error), failureText(StateError(error.message())));
}

}  // namespace
}  // namespace corvantis::serial
