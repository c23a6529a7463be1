// Boot-loader commands against the scripted boot loader on the manual clock.
#include "app/backend/serial/bootloader/iap_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/boot_loader_link_test.hpp"
#include "tests/support/fake_boot_loader.hpp"
#include "tests/support/recorded.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::BootLoaderRequest;
using corvantis::testing::FakeBootLoader;
using corvantis::testing::lastOf;
using ::testing::ElementsAre;

// Returns the four little-endian bytes the client writes for a word, so recorded request payloads
// can be compared.
SerialBytes u32(std::uint32_t value) {
  SerialBytes bytes;
  detail::appendU32Le(bytes, value);
  return bytes;
}

class IapClientTest : public testing::BootLoaderLinkTest {
 protected:
  // The link fails at the next read or write after the next frame written.
  void dropPortAfterNextWrite() {
    // The old hook runs first, so the fake loader still sees the frame and can schedule its reply
    // before the port drops.
    auto inner = link.onWrite;
    link.onWrite = [this, inner](const SerialBytes& bytes) {
      if (inner) inner(bytes);
      link.dropPort();
    };
  }

  // The loader is set up with 0x1234, the hardware id most tests pass to the handshake.
  FakeBootLoader loader{link, 0x1234};
};

// Turns an attempt into one string: the rejection's message, "ok", or "no response" for the
// remaining alternative.
std::string rejection(const IapHandshakeAttempt& attempt) {
  if (auto* rejected = std::get_if<IapHandshakeRejected>(&attempt)) return rejected->failure.message();
  return std::holds_alternative<IapHandshakeOk>(attempt) ? "ok" : "no response";
}

TEST_F(IapClientTest, HandshakeAcceptanceRules) {
  struct Case {
    std::uint8_t replyCommand;
    std::uint8_t errorCode;
    std::uint32_t word;
    std::uint32_t hardwareId;
    std::string outcome;
  };
  // Reply commands 0x10, 0x01 and 0x11 are all accepted. Error code 12 passes, but 3 is rejected.
  // Only the word's low 16 bits are matched against the id. So id 0x10000 against word 0x10000
  // compares 0x10000 with 0, and the message shows 0x00000000.
  const Case cases[] = {
      {0x10, 0, 0x1234, 0x1234, "ok"},
      {0x10, 12, 0x1234, 0x1234, "ok"},
      {0x01, 0, 0x1234, 0x1234, "ok"},
      {0x11, 0, 0xBEEF1234, 0x1234, "ok"},  // the high half is free
      {0x10, 3, 0x1234, 0x1234, "设备返回错误，命令=0x10，错误码=0x3，数据=0x1234"},
      {0x02, 0, 0x1234, 0x1234, "收到非握手响应，命令=0x2，错误码=0x0，数据=0x1234"},
      {0x10, 0, 0x4321, 0x1234, "设备硬件版本不匹配，期望 0x00001234，实际 0x00004321"},
      {0x10, 0, 0x10000, 0x10000, "设备硬件版本不匹配，期望 0x00010000，实际 0x00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    loader.handshakeReplyCommand = c.replyCommand;
    loader.handshakeErrorCode = c.errorCode;
    loader.hardwareWord = c.word;
    EXPECT_EQ(rejection(run(handshakeOnce(iap, c.hardwareId))), c.outcome);
  }
  // The last handshake was command 1 with the id 0x10000 as little-endian bytes, sent at 230400
  // baud.
  EXPECT_EQ(lastOf(loader.requests), (BootLoaderRequest{1, u32(0x10000), 230400}));
}

TEST_F(IapClientTest, HandshakeWithoutAnswerOrWithBadBytes) {
  const auto writes = link.writes.size();
  // An id of 0 is refused before anything is written.
  EXPECT_EQ(rejection(run(handshakeOnce(iap, 0))), "握手必须提供有效的硬件 ID");
  EXPECT_EQ(link.writes.size(), writes);  // nothing sent

  loader.replyDelay = 6ms;
  // A reply 6 ms late misses the 5 ms read window. The flush below throws away that late reply, so
  // the next case does not read it.
  EXPECT_EQ(rejection(run(handshakeOnce(iap, 0x1234))), "no response");
  EXPECT_EQ(lastOf(link.readTimeouts), 5ms);
  run(iap.flush());

  loader.replyDelay = 1ms;
  loader.badCrcCommands = {1};
  EXPECT_THAT(rejection(run(handshakeOnce(iap, 0x1234))), ::testing::StartsWith("CRC校验失败"));
  loader.badCrcCommands.clear();

  IapHandshakeFailure failure("x");
  EXPECT_EQ(failureText(failure), "握手失败：x");

  // A send that fails is no answer; a read that fails is the link's failure.
  run(link.close());
  EXPECT_EQ(rejection(run(handshakeOnce(iap, 0x1234))), "no response");
  run(link.open(230400, "COM7"));
  dropPortAfterNextWrite();
  EXPECT_THROW((void)run(handshakeOnce(iap, 0x1234)), SerialOsError);
}

TEST_F(IapClientTest, HandshakeWithRetryKeepsTryingUntilAnAnswer) {
  // Answers take 7 ms: the first try times out and the second reads the first try's answer.
  loader.replyDelay = 7ms;
  EXPECT_TRUE(run(handshakeWithRetry(iap, 0x1234, {})));
  EXPECT_EQ(loader.commands(), (std::vector<std::uint8_t>{1, 1}));
  // The second try's answer is still coming; it must not pass for the write length.
  loader.replyDelay = 1ms;
  // 256 is the loader's answer to command 7. The handshake answer still in flight must not be read
  // in its place.
  EXPECT_EQ(run(getWriteMaxLength(iap)), 256);
}

TEST_F(IapClientTest, HandshakeWithRetryGivesUpAfterTenSecondsOrOnCancel) {
  loader.silentCommands = {1};
  EXPECT_FALSE(run(handshakeWithRetry(iap, 0x1234, {})));
  EXPECT_GE(loop.now(), 10s);
  EXPECT_LT(loop.now(), 10s + 6ms);
  // Silent tries of 5 ms each fit 2000 times into the 10 s limit. The clock stops within one more
  // window.
  EXPECT_EQ(loader.requests.size(), 2000u);

  int asked = 0;
  // The cancel check runs before each try. It returns false twice and true on its third call, so
  // exactly two more requests go out.
  EXPECT_FALSE(run(handshakeWithRetry(iap, 0x1234, [&] { return ++asked == 3; })));
  EXPECT_EQ(loader.requests.size(), 2002u);

  // A dead port neither spins nor hangs: each try still takes its reply window.
  run(link.close());
  const auto start = loop.now();
  EXPECT_FALSE(run(handshakeWithRetry(iap, 0x1234, {})));
  EXPECT_EQ(loop.now() - start, 10s);

  run(link.open(230400, "COM7"));
  loader.silentCommands.clear();
  // A hardware mismatch is not retried; it is thrown as IapHandshakeFailure with the prefixed
  // message.
  loader.hardwareWord = 0x9999;
  try {
    (void)run(handshakeWithRetry(iap, 0x1234, {}));
    FAIL() << "no failure";
  } catch (const IapHandshakeFailure& failure) {
    EXPECT_EQ(failureText(failure), "握手失败：设备硬件版本不匹配，期望 0x00001234，实际 0x00009999");
  }
}

TEST_F(IapClientTest, ALateDuplicateHandshakeAnswerIsNotTakenForTheWriteLength) {
  loader.duplicateHandshakeAfter = 6ms;
  EXPECT_EQ(rejection(run(handshakeOnce(iap, 0x1234))), "ok");
  EXPECT_EQ(run(getWriteMaxLength(iap)), 256);
  // The duplicate answer, 6 ms after the first, has been discarded; nothing is left unread on the
  // link.
  EXPECT_EQ(link.pendingBytes(), 0u);
}

TEST_F(IapClientTest, WriteLengthRules) {
  struct Case {
    std::optional<std::uint32_t> length;  // none: 0x11 error 2
    std::optional<std::uint8_t> errorCode;
    std::string outcome;
  };
  // When command 7 gets an error-2 reply on 0x11, the result is 1024. 65527 is in range but not a
  // multiple of 16. 65528 is reported as out of range rather than unaligned, so the range check
  // comes first. Other error codes fail, and their message carries the reply's command and data.
  const Case cases[] = {
      {65520, {}, "65520"},
      {16, {}, "16"},
      {std::nullopt, {}, "1024"},
      {65527, {}, "设备返回的写入包长未按 AES 块对齐: 65527"},
      {65528, {}, "设备返回的写入包长超出协议范围: 65528"},
      {0, {}, "设备返回的写入包长超出协议范围: 0"},
      {std::nullopt, 3, "获取设备写入包长失败: command=0x11, error_code=0x3, data=0x0"},
      {256, 1, "获取设备写入包长失败: command=0x10, error_code=0x1, data=0x100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    loader.writeLength = c.length;
    loader.errorCodes.clear();
    if (c.errorCode) loader.errorCodes[7] = *c.errorCode;
    std::string outcome;
    try {
      outcome = std::to_string(run(getWriteMaxLength(iap)));
    } catch (const IapCommandException& error) {
      outcome = error.message();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  loader.silentCommands = {7};
  // Silence throws IapNoResponse instead of a message.
  EXPECT_THROW((void)run(getWriteMaxLength(iap)), IapNoResponse);
}

TEST_F(IapClientTest, MaxBaudRateFallsBackToTheDefault) {
  EXPECT_EQ(run(getMaxBaudRate(iap)), 1000000);
  // Command 8 is sent with no data, at the default 230400.
  EXPECT_EQ(lastOf(loader.requests), (BootLoaderRequest{8, {}, 230400}));

  const auto fallsBack = [&] {
    const int discards = link.discards;
    const int rate = run(getMaxBaudRate(iap));
    return rate == 230400 && link.discards == discards + 2;  // after a flush
  };
  // Each of the following gives 230400 after a flush: a rate below the default, a bad CRC,
  // silence, and a value beyond an int. A dropped port does too, and it does not throw.
  loader.maxBaudRate = 115200;
  EXPECT_TRUE(fallsBack());
  loader.maxBaudRate = 3000000;
  loader.badCrcCommands = {8};
  EXPECT_TRUE(fallsBack());
  loader.badCrcCommands.clear();
  loader.silentCommands = {8};
  EXPECT_TRUE(fallsBack());
  loader.silentCommands.clear();
  loader.maxBaudRate = 0x80000000;  // beyond an int
  EXPECT_TRUE(fallsBack());
  dropPortAfterNextWrite();
  EXPECT_EQ(run(getMaxBaudRate(iap)), 230400);
}

TEST_F(IapClientTest, NegotiationMovesBothSides) {
  EXPECT_EQ(run(negotiateBaudRate(iap, link, 1000000)), 1000000);
  EXPECT_EQ(link.baudRate(), 1000000);
  EXPECT_EQ(loader.baudRate, 1000000);
  // First command 8 carries the target at the old rate, then command 9 confirms at the new rate.
  EXPECT_THAT(loader.requests,
              ElementsAre(BootLoaderRequest{8, u32(1000000), 230400}, BootLoaderRequest{9, {}, 1000000}));

  // Already there: nothing is said.
  EXPECT_EQ(run(negotiateBaudRate(iap, link, 1000000)), 1000000);
  EXPECT_EQ(loader.requests.size(), 2u);

  try {
    (void)run(negotiateBaudRate(iap, link, 0));
    FAIL() << "no failure";
  } catch (const IapCommandException& error) {
    EXPECT_EQ(error.message(), "目标波特率不能为0");
  }
}

TEST_F(IapClientTest, ARefusedRateEndsAtTheDefaultWithoutAChange) {
  loader.refuseBaudRate = true;
  const auto start = loop.now();
  EXPECT_EQ(run(negotiateBaudRate(iap, link, 2000000)), 230400);
  EXPECT_EQ(loader.commands(), (std::vector<std::uint8_t>{8}));  // the link never left 230400: no restore
  EXPECT_THAT(link.baudRates, ElementsAre(230400, 230400));
  // The time is the 1 ms answer plus the 350 ms and 10 ms pauses this path takes.
  EXPECT_EQ(loop.now() - start, 1ms + 350ms + 10ms);
}

TEST_F(IapClientTest, SilentConfirmationsEndInTheRestore) {
  loader.silentCommands = {9};
  const auto start = loop.now();
  EXPECT_EQ(run(negotiateBaudRate(iap, link, 1500000)), 230400);
  EXPECT_THAT(loader.requests,
              ElementsAre(BootLoaderRequest{8, u32(1500000), 230400}, BootLoaderRequest{9, {}, 1500000},
                          BootLoaderRequest{9, {}, 1500000}, BootLoaderRequest{8, u32(230400), 1500000}));
  EXPECT_THAT(link.baudRates, ElementsAre(230400, 1500000, 230400));
  EXPECT_EQ(loader.baudRate, 230400);
  // The restore's own answer went with the flush.
  EXPECT_EQ(link.pendingBytes(), 0u);
  EXPECT_EQ(loop.now() - start, 1ms + 2 * 120ms + 350ms + 10ms);
}

TEST_F(IapClientTest, ConfirmationGetsASecondTryOnlyForSilence) {
  // Command 8 is answered at once, a confirmation only after 130 ms: the second try reads the first's answer.
  link.onWrite = [&, inner = link.onWrite](const SerialBytes& bytes) {
    // bytes[2] is the command byte of the written frame. The 130 ms confirmation outlasts the
    // first 120 ms window.
    loader.replyDelay = bytes[2] == 9 ? 130ms : 1ms;
    inner(bytes);
  };
  EXPECT_EQ(run(negotiateBaudRate(iap, link, 921600)), 921600);
  EXPECT_EQ(loader.commands(), (std::vector<std::uint8_t>{8, 9, 9}));
}

TEST_F(IapClientTest, AWrongConfirmationIsNotTriedAgain) {
  link.onWrite = [&](const SerialBytes& bytes) {
    // The confirmation reports 230400 instead of 500000. A wrong answer gets no second try, and
    // the restore follows at once.
    if (bytes[2] == 8) link.deliver(FakeBootLoader::reply(0x10, 0, 500000), 1ms);
    if (bytes[2] == 9) link.deliver(FakeBootLoader::reply(0x10, 0, 230400), 1ms);
  };
  EXPECT_EQ(run(negotiateBaudRate(iap, link, 500000)), 230400);
  ASSERT_EQ(link.writes.size(), 3u);  // 8, one 9, the restore said at 500000
  EXPECT_EQ(link.writes[1], buildIapRequest(9, {}));
  EXPECT_EQ(link.writes[2], buildIapRequest(8, u32(230400)));
  EXPECT_THAT(link.baudRates, ElementsAre(230400, 500000, 230400));
}

TEST_F(IapClientTest, AVanishedPortDuringNegotiationEndsInTheFallBack) {
  dropPortAfterNextWrite();
  // The port drops after command 8; negotiation still returns the default, and the link ends
  // closed at 230400.
  EXPECT_EQ(run(negotiateBaudRate(iap, link, 1000000)), 230400);
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.baudRate(), 230400);
}

TEST_F(IapClientTest, EraseAnswersAndPauses) {
  const auto start = loop.now();
  EXPECT_TRUE(run(eraseFlash(iap, 0x08004000, 0x1000)));
  EXPECT_EQ(loop.now() - start, 1ms + 50ms);
  // The payload is the address and the length, each four bytes little-endian, followed by one 0x01
  // byte. The time is the 1 ms answer plus a 50 ms pause.
  EXPECT_EQ(lastOf(loader.requests).data, (SerialBytes{0x00, 0x40, 0x00, 0x08, 0x00, 0x10, 0x00, 0x00, 0x01}));

  // An error code, silence (after 2 s) and a bad CRC among noise all give false. Only the dropped
  // port throws.
  loader.errorCodes[2] = 4;
  EXPECT_FALSE(run(eraseFlash(iap, 0, 16)));
  loader.errorCodes.clear();
  loader.silentCommands = {2};
  const auto silentStart = loop.now();
  EXPECT_FALSE(run(eraseFlash(iap, 0, 16)));
  EXPECT_EQ(loop.now() - silentStart, 2s);
  loader.silentCommands.clear();
  loader.noise = {0x01, 0x02};
  loader.badCrcCommands = {2};
  EXPECT_FALSE(run(eraseFlash(iap, 0, 16)));

  dropPortAfterNextWrite();
  EXPECT_THROW((void)run(eraseFlash(iap, 0, 16)), SerialOsError);
}

TEST_F(IapClientTest, VerifyExecuteAndResetAnswerTrueOrFalse) {
  EXPECT_TRUE(run(verifyFirmware(iap, 0x08004000, 1000, 0xCAFEF00D)));
  EXPECT_EQ(lastOf(loader.requests).data,
            (SerialBytes{0x00, 0x40, 0x00, 0x08, 0xE8, 0x03, 0x00, 0x00, 0x0D, 0xF0, 0xFE, 0xCA}));
  loader.errorCodes[4] = 9;
  EXPECT_FALSE(run(verifyFirmware(iap, 0x08004000, 1000, 0)));
  dropPortAfterNextWrite();
  // Unlike erase, verification answers false even when the port drops.
  EXPECT_FALSE(run(verifyFirmware(iap, 0x08004000, 1000, 0)));
  run(link.open(230400, "COM7"));
  run(iap.flush());  // the answer that came before the port went
  // Clearing the hook detaches the old loader and its drop wrapper, so only the fresh loader
  // answers.
  link.onWrite = nullptr;
  FakeBootLoader fresh(link);

  EXPECT_TRUE(run(executeFirmware(iap, 0x08004000)));
  EXPECT_EQ(lastOf(fresh.requests), (BootLoaderRequest{5, u32(0x08004000), 230400}));
  fresh.inBootLoader = true;
  fresh.silentCommands = {5};
  const auto start = loop.now();
  EXPECT_FALSE(run(executeFirmware(iap, 0x08004000)));
  // A silent execute command fails after its 50 ms window.
  EXPECT_EQ(loop.now() - start, 50ms);

  EXPECT_TRUE(run(resetDevice(iap)));
  EXPECT_EQ(lastOf(fresh.requests), (BootLoaderRequest{6, {}, 230400}));
  EXPECT_FALSE(fresh.inBootLoader);
  // After the reset the fake is no longer in the boot loader, so a second reset gets no answer.
  EXPECT_FALSE(run(resetDevice(iap)));  // the application does not speak the boot-loader protocol
}

TEST_F(IapClientTest, WritesInChunksWithPercents) {
  SerialBytes image(1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::vector<int> percents;
  run(writeFirmwareData(
      iap, 0x08004000, image, 1000000, [&](int p) { percents.push_back(p); }, 256));
  // Percents are rounded down: 256/1000 gives 25, 512 gives 51, 768 gives 76 and 1000 gives 100.
  EXPECT_THAT(percents, ElementsAre(25, 51, 76, 100));
  std::vector<std::pair<std::uint32_t, std::size_t>> chunks;
  for (const auto& r : loader.requests) {
    // The first four payload bytes are the little-endian address. The chunk length is the payload
    // minus its first 8 bytes.
    chunks.emplace_back(r.data[0] | (r.data[1] << 8) | (r.data[2] << 16) | (std::uint32_t(r.data[3]) << 24),
                        r.data.size() - 8);
  }
  EXPECT_THAT(chunks, ElementsAre(std::pair{0x08004000u, 256u}, std::pair{0x08004100u, 256u},
                                  std::pair{0x08004200u, 256u}, std::pair{0x08004300u, 232u}));
  EXPECT_EQ(loader.flashFrom(0x08004000), image);
  // The address advances by 0x100 per chunk, and each of the 4 chunks is preceded by a flush that
  // counts as two discards.
  EXPECT_EQ(link.discards, 4 * 2);  // a flush before every chunk

  percents.clear();
  const auto writes = link.writes.size();
  run(writeFirmwareData(
      iap, 0, {}, 1000000, [&](int p) { percents.push_back(p); }, 256));
  // An empty image sends nothing and reports no percent; a chunk size of 0 throws
  // invalid_argument.
  EXPECT_TRUE(percents.empty());
  EXPECT_EQ(link.writes.size(), writes);
  EXPECT_THROW(run(writeFirmwareData(iap, 0, image, 1000000, {}, 0)), std::invalid_argument);
}

TEST_F(IapClientTest, TheLargestChunkFillsTheLargestFrame) {
  run(writeFlashChunk(iap, 0, SerialBytes(65527, 0xA5), 230400, 65527));
  // 65527 data bytes plus the 8 bytes before them make a 65535-byte request, and the frame adds 7
  // more bytes.
  EXPECT_EQ(lastOf(link.writes).size(), 65535u + 7);
  EXPECT_EQ(loader.flashFrom(0).size(), 65527u);
}

TEST_F(IapClientTest, ChunkFailuresNameTheChunk) {
  const auto failureOf = [&](SerialBytes chunk, int writeLength) {
    try {
      run(writeFlashChunk(iap, 0x08004000, std::move(chunk), 1000000, writeLength));
    } catch (const IapWriteChunkFailure& failure) {
      EXPECT_EQ(failureText(failure), failure.message());
      return failure.message();
    }
    return std::string();
  };
  // A chunk larger than the write length is rejected before sending; the message names the current
  // baud rate.
  EXPECT_EQ(failureOf(SerialBytes(300), 256), "数据块过大: 300 > 256（当前波特率 1000000）");
  // 65530 bytes plus 8 make 65538, over the 65535 request limit. Each of these failures names the
  // address, the length and one attempt, followed by the cause.
  EXPECT_EQ(failureOf(SerialBytes(65530), 65535),
            "写入块最终失败: address=0x08004000, length=65530, attempts=1: IAP请求数据过大: 65538 > 65535");
  loader.errorCodes[3] = 7;
  EXPECT_EQ(failureOf(SerialBytes(16), 256),
            "写入块最终失败: address=0x08004000, length=16, attempts=1: "
            "IAP命令执行失败: command=0x3, error_code=0x7, response_data=0x0");
  loader.silentCommands = {3};
  EXPECT_EQ(failureOf(SerialBytes(16), 256), "写入块最终失败: address=0x08004000, length=16, attempts=1: 读取帧头失败");
  loader.silentCommands.clear();
  dropPortAfterNextWrite();
  EXPECT_EQ(failureOf(SerialBytes(16), 256),
            "写入块最终失败: address=0x08004000, length=16, attempts=1: Bad state: 串口读取失败（错误码 5）");
}

}  // namespace
}  // namespace corvantis::serial
