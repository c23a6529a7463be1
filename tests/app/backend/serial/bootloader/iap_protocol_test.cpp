// Boot-loader frames: CRC, request builder, reply parser, and the reply search on the scripted link.
#include "app/backend/serial/bootloader/iap_protocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/boot_loader_link_test.hpp"
#include "tests/support/fake_boot_loader.hpp"
#include "tests/support/recorded.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::FakeBootLoader;
using corvantis::testing::lastOf;
using ::testing::ElementsAre;

SerialBytes ascii(std::string_view text) { return SerialBytes(text.begin(), text.end()); }

// Takes the first vector by value so the caller's copy stays unchanged while the second is
// appended to it.
SerialBytes concat(SerialBytes a, const SerialBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The reply without its header, as the parser takes it.
SerialBytes body(SerialBytes reply) { return SerialBytes(reply.begin() + 2, reply.end()); }

// "123456789" is the usual check input for CRC-16/Modbus, and 0x4B37 is its published check value.
// An empty input returns the starting register, 0xFFFF, untouched.
TEST(ModbusCrc16, MatchesTheCheckValueAndHandWorkedValues) {
  EXPECT_EQ(modbusCrc16(ascii("123456789")), 0x4B37);
  EXPECT_EQ(modbusCrc16({}), 0xFFFF);
  // FFFF ^ 01 = FFFE, then eight shifts with 0xA001 on every odd bit: 807E.
  EXPECT_EQ(modbusCrc16(SerialBytes{0x01}), 0x807E);
}

// Each expected frame is 0x55 0xAA, then the command byte, then the data length as two bytes low
// byte first, then the data, then two check bytes. For example, the 4-byte data of command 1 gives
// the length bytes 04 00.
TEST(BuildIapRequest, FramesWorkedOutByHand) {
  struct Case {
    std::uint8_t command;
    SerialBytes data;
    SerialBytes frame;
  };
  const Case cases[] = {
      {6, {}, {0x55, 0xAA, 0x06, 0x00, 0x00, 0x91, 0xC1}},
      {7, {}, {0x55, 0xAA, 0x07, 0x00, 0x00, 0xC0, 0x01}},
      {1, {0x34, 0x12, 0x00, 0x00}, {0x55, 0xAA, 0x01, 0x04, 0x00, 0x34, 0x12, 0x00, 0x00, 0xA4, 0x71}},
      // 230400 = 0x00038400
      {8, {0x00, 0x84, 0x03, 0x00}, {0x55, 0xAA, 0x08, 0x04, 0x00, 0x00, 0x84, 0x03, 0x00, 0xD3, 0x9D}},
      // erase 0x08004000, 0x1000 bytes, flag 1
      {2,
       {0x00, 0x40, 0x00, 0x08, 0x00, 0x10, 0x00, 0x00, 0x01},
       {0x55, 0xAA, 0x02, 0x09, 0x00, 0x00, 0x40, 0x00, 0x08, 0x00, 0x10, 0x00, 0x00, 0x01, 0x73, 0x21}},
  };
  // SCOPED_TRACE labels a failing case with its command; the int() cast makes the uint8_t print as
  // a number rather than a character.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.command));
    EXPECT_EQ(buildIapRequest(c.command, c.data), c.frame);
  }
}

// 65535 is the largest length the two length bytes can hold, so both read 0xFF and the frame is
// the data plus 7 bytes: 2 header, 1 command, 2 length and 2 check. One byte more cannot be
// encoded, and the builder throws instead.
TEST(BuildIapRequest, TakesAtMost65535DataBytes) {
  const auto largest = buildIapRequest(3, SerialBytes(65535, 0xEE));
  EXPECT_EQ(largest.size(), 65535u + 7);
  EXPECT_EQ(largest[3], 0xFF);
  EXPECT_EQ(largest[4], 0xFF);
  // A try/catch is used rather than EXPECT_THROW so that the exception's exact text can be checked
  // too.
  try {
    (void)buildIapRequest(3, SerialBytes(65536, 0xEE));
    FAIL() << "no failure";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "IAP请求数据过大: 65536 > 65535");
  }
}

// The parser gets the 8 bytes after the header: command, error code, four data bytes and two check
// bytes. It returns either a frame or the failure text. Commands 0x10, 0x11 and 9 and codes 0, 2
// and 12 are accepted here.
TEST(ParseIapResponse, AcceptsOnlyKnownCommandsCodesAndTheRightCrc) {
  EXPECT_EQ(std::get<IapResponseFrame>(parseIapResponse(body(FakeBootLoader::reply(0x10, 0, 0x1234)))),
            (IapResponseFrame{0x10, 0, 0x1234}));
  // Hand-worked: 55 AA 11 02 00 00 00 00 7A 9A.
  EXPECT_EQ(std::get<IapResponseFrame>(parseIapResponse(SerialBytes{0x11, 0x02, 0, 0, 0, 0, 0x7A, 0x9A})),
            (IapResponseFrame{0x11, 2, 0}));
  EXPECT_EQ(std::get<IapResponseFrame>(parseIapResponse(body(FakeBootLoader::reply(9, 12, 0xFFFFFFFF)))),
            (IapResponseFrame{9, 12, 0xFFFFFFFF}));

  // Bytes 6 and 7 of the body are the received check, low byte first. Writing AB 00 there makes
  // the parser report a received value of 0x00ab against the computed 0x9f01.
  SerialBytes wrongCrc = body(FakeBootLoader::reply(4, 0, 0));  // its CRC is 0x9F01
  wrongCrc[6] = 0xAB;
  wrongCrc[7] = 0x00;
  struct Case {
    SerialBytes bytes;
    std::string error;
  };
  // The first case is one byte short of a body and fails as a data read. The 0x12/13 case shows
  // that an unknown command is reported even when the error code is also unknown.
  const Case cases[] = {
      {{0x10, 0, 0, 0, 0, 0, 0}, "读取响应数据失败"},
      {body(FakeBootLoader::reply(0x0A, 0, 0)), "未知命令: 0xa"},
      {body(FakeBootLoader::reply(0x00, 0, 0)), "未知命令: 0x0"},
      {body(FakeBootLoader::reply(0x12, 13, 0)), "未知命令: 0x12"},  // the command is checked first
      {body(FakeBootLoader::reply(0x10, 13, 0)), "未知错误码: 0xd"},
      {body(FakeBootLoader::reply(0x10, 0xFF, 0)), "未知错误码: 0xff"},
      {wrongCrc, "CRC校验失败: 接收=0x00ab, 计算=0x9f01"},
  };
  // The result is a variant; every case here must hold the string alternative, and the string must
  // match exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = parseIapResponse(c.bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.error);
  }
}

// Fixture on the scripted link. run() drives a receive on the manual loop, and iap keeps its own
// buffer of bytes read but not yet used, which carries over between receives.
class IapProtocolTest : public testing::BootLoaderLinkTest {
 protected:
  // The failure message of a receive, or "" when it found a frame.
  template <class E>
  std::string receiveFailure(async::Duration timeout = 20ms) {
    // Only an exception of type E is turned into its message. A successful receive returns "", and
    // any other exception propagates and fails the test.
    try {
      (void)run(iap.receiveResponse(timeout));
    } catch (const E& error) {
      return error.message();
    }
    return "";
  }
};

// The 10-byte reply lands at 21 ms, after the 20 ms deadline. The receive fails with IapNoResponse
// exactly at 20 ms and leaves all ten bytes on the link.
TEST_F(IapProtocolTest, SilenceIsNoResponseAtTheDeadline) {
  link.deliver(FakeBootLoader::reply(1, 0, 1), 21ms);  // one millisecond too late
  EXPECT_EQ(receiveFailure<IapNoResponse>(20ms), "读取帧头失败");
  EXPECT_EQ(loop.now(), 20ms);
  EXPECT_EQ(link.pendingBytes(), 10u);  // nothing read past the deadline
}

// The first read ends at 19 ms with nothing. The second read is given only the 1 ms left before
// the 20 ms deadline, and the reply arriving at 19.5 ms falls inside it.
TEST_F(IapProtocolTest, AReadThatEndsEarlyIsReadAgainUntilTheDeadline) {
  link.deliver(FakeBootLoader::reply(1, 0, 1), 19500us);
  link.shortReads = 1;  // the first read gives up at 19 ms
  EXPECT_EQ(run(iap.receiveResponse(20ms)), (IapResponseFrame{1, 0, 1}));
  EXPECT_THAT(link.readTimeouts, ElementsAre(20ms, 1ms));
}

// With a 10 ms deadline: the first read waits 10 ms and gets the noise byte at 4 ms. The next
// waits the 6 ms left and gets the header and command at 9 ms. The last waits 1 ms, gets nothing,
// and fails as a short body at 10 ms.
TEST_F(IapProtocolTest, WaitsOnlyTheTimeLeftToTheDeadline) {
  link.deliver({0x07}, 4ms);
  link.deliver({0x55, 0xAA, 0x10}, 9ms);
  EXPECT_EQ(receiveFailure<IapInvalidResponse>(10ms), "读取响应数据失败");
  EXPECT_THAT(link.readTimeouts, ElementsAre(10ms, 6ms, 1ms));
  EXPECT_EQ(loop.now(), 10ms);
}

// The header and the frame are split across deliveries at 0, 2 and 3 ms. A pending count of zero
// afterwards shows the receive consumed exactly the noise and the one frame.
TEST_F(IapProtocolTest, FindsTheReplyBehindNoiseAndAcrossChunks) {
  const auto reply = FakeBootLoader::reply(0x10, 0, 0xABCD1234);
  // 0x55 0x12 is no header; 0x55 0x55 0xAA is one, started by the second 0x55.
  link.deliver({0x07, 0x55, 0x12, 0x55, 0x55});
  link.deliver(SerialBytes(reply.begin(), reply.begin() + 4), 2ms);
  link.deliver(SerialBytes(reply.begin() + 4, reply.end()), 3ms);
  EXPECT_EQ(run(iap.receiveResponse(20ms)), (IapResponseFrame{0x10, 0, 0xABCD1234}));
  EXPECT_EQ(iap.pendingByteCount(), 0u);
}

// Each case delivers its bytes and waits out the default 20 ms. The message gives how many bytes
// were scanned and, in decimal, the ones skipped. A trailing 0x55 is counted as scanned but not
// listed, since it may begin a header.
TEST_F(IapProtocolTest, ScanMessagesListTheSkippedBytes) {
  struct Case {
    SerialBytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {{0x07}, "扫描1字节仍未找到响应帧头，前导=[7]"},
      {{0x55, 0x12}, "扫描2字节仍未找到响应帧头，前导=[85, 18]"},
      {{0x55, 0x55, 0x01}, "扫描3字节仍未找到响应帧头，前导=[85, 85, 1]"},
      {{0x02, 0x55}, "扫描2字节仍未找到响应帧头，前导=[2]"},  // a last 0x55 is still held
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    link.deliver(c.bytes);
    EXPECT_EQ(receiveFailure<IapInvalidResponse>(), c.error);
  }
}

// 300 noise bytes and then a reply. The scan stops after 256 bytes and lists only the first 16 of
// them. The remaining 44 noise bytes plus the 10-byte reply stay buffered, which gives 54.
TEST_F(IapProtocolTest, GivesUpAfter256BytesAndKeepsTheRestPending) {
  SerialBytes noise;
  // i % 0x50 + 1 runs from 1 to 0x50, so no byte can be 0x55.
  for (int i = 0; i < 300; ++i) noise.push_back(static_cast<std::uint8_t>(i % 0x50 + 1));  // never 0x55
  link.deliver(concat(noise, FakeBootLoader::reply(2, 0, 0)));
  EXPECT_EQ(receiveFailure<IapInvalidResponse>(),
            "扫描256字节仍未找到响应帧头，前导=[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]");
  EXPECT_EQ(iap.pendingByteCount(), 44u + 10u);
  // The next receive of the conversation goes on where this one stopped.
  EXPECT_EQ(run(iap.receiveResponse(20ms)), (IapResponseFrame{2, 0, 0}));
}

TEST_F(IapProtocolTest, BadRepliesFailWithTheParserTextAndLeaveLaterBytesPending) {
  auto broken = FakeBootLoader::reply(3, 0, 0);
  // Index 9 is the last byte of the 10-byte reply, the high check byte, so only the check fails.
  // The good reply behind it is still read by the next receive.
  broken[9] ^= 0xFF;
  link.deliver(concat(broken, FakeBootLoader::reply(3, 0, 7)));
  EXPECT_THAT(receiveFailure<IapInvalidResponse>(), ::testing::StartsWith("CRC校验失败: 接收=0x"));
  EXPECT_EQ(run(iap.receiveResponse(20ms)), (IapResponseFrame{3, 0, 7}));

  link.deliver(FakeBootLoader::reply(0x0A, 0, 0));
  EXPECT_EQ(receiveFailure<IapInvalidResponse>(), "未知命令: 0xa");
  link.deliver(SerialBytes{0x55, 0xAA, 0x10, 0x00, 0x01});  // cut short
  EXPECT_EQ(receiveFailure<IapInvalidResponse>(), "读取响应数据失败");
}

// Both replies arrive in one chunk, so the second receive is served from iap's buffer, and the
// number of link reads is unchanged.
TEST_F(IapProtocolTest, TwoRepliesInOneChunkNeedOneRead) {
  link.deliver(concat(FakeBootLoader::reply(0x10, 0, 1), FakeBootLoader::reply(0x10, 0, 2)));
  EXPECT_EQ(run(iap.receiveResponse(20ms)).data, 1u);
  const auto reads = link.readTimeouts.size();
  EXPECT_EQ(run(iap.receiveResponse(20ms)).data, 2u);
  EXPECT_EQ(link.readTimeouts.size(), reads);
  // A new conversation starts empty.
  link.deliver(FakeBootLoader::reply(0x10, 0, 3));
  // A new IapProtocol has an empty buffer and reads the third reply from the link.
  IapProtocol fresh(link, loop);
  EXPECT_EQ(run(fresh.receiveResponse(20ms)).data, 3u);
}

// executeCommand sends the request and returns the reply frame. With code 0 it succeeds even when
// the reply's command differs from the request's, as with 0x11 for command 1.
TEST_F(IapProtocolTest, ExecuteCommandFailsOnAnErrorCodeAndIgnoresTheReplyCommand) {
  FakeBootLoader loader(link);
  EXPECT_EQ(run(iap.executeCommand(4, {1, 2, 3}, 20ms)), (IapResponseFrame{4, 0, 0}));
  ASSERT_EQ(loader.requests.size(), 1u);
  EXPECT_EQ(loader.requests[0].data, (SerialBytes{1, 2, 3}));

  loader.handshakeReplyCommand = 0x11;
  EXPECT_EQ(run(iap.executeCommand(1, {}, 20ms)).command, 0x11);

  // From here every write is answered 1 ms later by a reply with error code 5. executeCommand
  // turns that into IapCommandException, whose message gives the command, the code and the data in
  // hex.
  link.onWrite = [&](const SerialBytes&) { link.deliver(FakeBootLoader::reply(0x10, 5, 0x1234ABCD), 1ms); };
  try {
    (void)run(iap.executeCommand(3, {}, 20ms));
    FAIL() << "no failure";
  } catch (const IapCommandException& error) {
    EXPECT_EQ(error.message(), "IAP命令执行失败: command=0x3, error_code=0x5, response_data=0x1234abcd");
    EXPECT_EQ(failureText(error), error.message());
  }
}

// dropPort makes the next link operation fail. The port is reopened between the two checks so that
// the receive meets a fresh drop and not a closed port.
TEST_F(IapProtocolTest, LinkFailuresPassThrough) {
  link.dropPort();
  EXPECT_THROW(run(iap.sendRequest(1, {})), SerialOsError);
  run(link.open(230400, "COM7"));
  link.dropPort();
  EXPECT_THROW((void)run(iap.receiveResponse(20ms)), SerialOsError);
}

// The first receive takes one of the two buffered replies, leaving 10 bytes in iap. flush empties
// that buffer, discards on the link twice, then waits up to 10 ms. The 0x55 at 5 ms ends the wait
// and is dropped, while the 0xAA at 11 ms stays on the line.
TEST_F(IapProtocolTest, FlushDropsPendingBytesAndTheNext10Ms) {
  link.deliver(concat(FakeBootLoader::reply(1, 0, 1), FakeBootLoader::reply(1, 0, 2)));
  (void)run(iap.receiveResponse(20ms));
  ASSERT_EQ(iap.pendingByteCount(), 10u);
  link.deliver({0x55}, 5ms);
  link.deliver({0xAA}, 11ms);
  const auto start = loop.now();
  run(iap.flush());
  EXPECT_EQ(iap.pendingByteCount(), 0u);
  EXPECT_EQ(link.discards, 2);
  EXPECT_EQ(lastOf(link.readTimeouts), 10ms);
  EXPECT_EQ(loop.now() - start, 5ms);  // the wait ends with the first byte
  EXPECT_EQ(link.pendingBytes(), 1u);  // what comes later stays on the line

  // flush on a closed link must not throw.
  run(link.close());
  EXPECT_NO_THROW(run(iap.flush()));
}

}  // namespace
}  // namespace corvantis::serial
