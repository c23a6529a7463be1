// The upgrade driver on the manual clock against the scripted link and boot loader.
#include "app/backend/serial/firmware/firmware_updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/backend/serial/bootloader/iap_client.hpp"
#include "platform/core/failure.hpp"
#include "tests/support/fake_boot_loader.hpp"
#include "tests/support/fake_serial_link.hpp"
#include "tests/support/recorded.hpp"
#include "tests/support/run_to_end.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::FakeBootLoader;
using corvantis::testing::FakeSerialLink;
using corvantis::testing::firstOf;
using corvantis::testing::lastOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kWorkRate = 1000000;
constexpr std::uint32_t kFlash = 0x08004000;

FirmwareInfo image(std::size_t size = 1000, std::uint32_t hardware = 0x1234) {
  FirmwareInfo info;
  for (std::size_t i = 0; i < size; ++i) info.data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  info.dataSize = static_cast<std::uint32_t>(size);
  info.header.originalSize = info.dataSize;
  info.header.hardwareVersion = hardware;
  info.hardwareVersion = hardware;
  info.flashAddress = kFlash;
  info.crc32 = 0xC0FFEE;
  info.nvsAddress = 0x0801F000;
  info.nvsSize = 0x1000;
  return info;
}

struct Report {
  std::string stage;
  double percent;
  async::Duration at;
};

class FirmwareUpdaterTest : public ::testing::Test {
 protected:
  FirmwareUpdaterTest() {
    link.echo = false;
    corvantis::testing::runToEnd(loop, link.open(kWorkRate, "COM3"));
    loader.inBootLoader = false;  // the servo runs its firmware until the reboot frame
    options.servoId = 1;
    options.link = &link;
    options.workBaudRate = kWorkRate;
    options.onProgress = [this](FirmwareStage stage, double percent) {
      const std::string name(firmwareStageName(stage));
      reports.push_back({name, percent, loop.now()});
      if (onStage) onStage(name, percent);
    };
    options.onBaudNegotiated = [this](int maximum, int rate) { negotiated.emplace_back(maximum, rate); };
    options.isCancelled = [this] { return cancel; };
    link.onWrite = [this, heard = link.onWrite](const SerialBytes& bytes) {
      written.emplace_back(loop.now(), bytes);
      heard(bytes);
    };
  }

  FirmwareUpdateResult update(FirmwareInfo info = image()) {
    auto result = corvantis::testing::runToEnd(loop, runPreparedFirmwareUpdate(std::move(info), options));
    // Whatever happened, the bridge gets its link back at its own speed.
    EXPECT_EQ(link.baudRate(), kWorkRate);
    return result;
  }

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.stage + " " + std::to_string(static_cast<int>(r.percent)));
    return out;
  }
  std::optional<async::Duration> timeOf(const std::string& stage, double percent) const {
    for (const auto& r : reports)
      if (r.stage == stage && r.percent == percent) return r.at;
    return std::nullopt;
  }
  // The ids of the reboot frames written, in order.
  std::vector<int> rebootTargets() const {
    std::vector<int> out;
    for (const auto& w : link.writes)
      if (w.size() == 6 && w[0] == 0xFF && w[1] == 0xFF && w[4] == 8) out.push_back(w[2]);
    return out;
  }
  // The rates of the handshakes heard or not: every rate the link was set to after each reboot frame.
  std::size_t handshakesAt(int rate) const {
    return static_cast<std::size_t>(std::count_if(loader.requests.begin(), loader.requests.end(), [rate](auto& r) {
      return r.command == 1 && r.baudRate == rate;
    }));
  }

  // The time from each boot-loader request with `command` to the next frame written.
  std::vector<async::Duration> gapsAfter(std::uint8_t command) const {
    std::vector<async::Duration> gaps;
    for (std::size_t i = 0; i + 1 < written.size(); ++i) {
      const SerialBytes& w = written[i].second;
      if (w.size() > 2 && w[0] == 0x55 && w[1] == 0xAA && w[2] == command) {
        gaps.push_back(written[i + 1].first - written[i].first);
      }
    }
    return gaps;
  }

  async::ManualLoop loop;
  FakeSerialLink link{loop};
  std::vector<std::pair<async::Duration, SerialBytes>> written;  // every frame, when it was written
  FakeBootLoader loader{link, 0x1234};
  FirmwareUpdateOptions options;
  std::vector<Report> reports;
  std::vector<std::pair<int, int>> negotiated;
  std::function<void(const std::string&, double)> onStage;
  bool cancel = false;
};

TEST_F(FirmwareUpdaterTest, UpgradesAServoFromRebootToRestoredLine) {
  loader.maxBaudRate = 3000000;
  options.eraseNvs = true;
  const auto info = image(1000);
  EXPECT_EQ(update(info), FirmwareUpdateResult::succeeded());

  EXPECT_EQ(loader.flashFrom(kFlash), info.data);
  EXPECT_THAT(loader.erases, ElementsAre(std::pair{kFlash, 1000u}, std::pair{0x0801F000u, 0x1000u}));
  EXPECT_THAT(rebootTargets(), ElementsAre(1));
  EXPECT_THAT(negotiated, ElementsAre(std::pair{3000000, 3000000}));
  EXPECT_THAT(stages(), ElementsAre("connect 0", "connect 100", "handshake 0", "handshake 100", "erase 0", "erase 100",
                                    "write 0", "write 25", "write 51", "write 76", "write 100", "verify 0",
                                    "verify 100", "execute 0", "execute 100", "reconnect 0", "completed 100"));
  // The line goes back to the work rate 1 s after the boot loader was told to run the new firmware.
  EXPECT_EQ(lastOf(loader.commands()), 5);
  EXPECT_EQ(lastOf(link.baudRates), kWorkRate);
}

TEST_F(FirmwareUpdaterTest, ReadsTheFileFirstAndWordsItsFailure) {
  FirmwareFileReader good = [](std::span<const std::uint8_t> bytes) {
    EXPECT_EQ(bytes.size(), 3u);
    return image(64);
  };
  auto result = corvantis::testing::runToEnd(loop, runFirmwareUpdate({1, 2, 3}, good, options));
  EXPECT_TRUE(result.success);
  ASSERT_THAT(stages(), ::testing::IsSupersetOf({"parse 0", "parse 100"}));
  EXPECT_EQ(firstOf(stages()), "parse 0");
  EXPECT_EQ(stages()[1], "parse 100");

  struct Case {
    FirmwareFileReader reader;
    std::string message;
  };
  const Case cases[] = {
      {[](std::span<const std::uint8_t>) -> FirmwareInfo { throw FormatException("Invalid data size"); },
       "解析固件文件失败: FormatException: Invalid data size"},
      {[](std::span<const std::uint8_t>) -> FirmwareInfo { throw StateError("无法读取固件密钥配置: /x"); },
       "解析固件文件失败: Bad state: 无法读取固件密钥配置: /x"},
      {nullptr, "解析固件文件失败: Bad state: 没有可用的固件文件读取器"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    reports.clear();
    const auto writes = link.writes.size();
    auto failed = corvantis::testing::runToEnd(loop, runFirmwareUpdate({1}, c.reader, options));
    EXPECT_EQ(failed, FirmwareUpdateResult::failed(c.message));
    EXPECT_THAT(stages(), ElementsAre("parse 0"));
    EXPECT_EQ(link.writes.size(), writes);
  }
}

TEST_F(FirmwareUpdaterTest, ChecksBeforeTouchingTheLine) {
  struct Case {
    FirmwareInfo info;
    std::optional<int> servoId;
    bool force;
    bool cancelled;
    std::string message;
  };
  const Case cases[] = {
      {image(), 1, false, true, "操作已取消"},
      {image(16, 0), 1, false, false, "固件缺少有效硬件 ID，无法开始更新"},
      {image(), std::nullopt, false, false, "普通更新需要有效的单播舵机 ID"},
      {image(), 254, false, false, "普通更新需要有效的单播舵机 ID"},
      {image(), -1, false, false, "普通更新需要有效的单播舵机 ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    options.servoId = c.servoId;
    options.forceUpgrade = c.force;
    cancel = c.cancelled;
    EXPECT_EQ(update(c.info), FirmwareUpdateResult::failed(c.message));
  }
  EXPECT_TRUE(reports.empty());  // not even "reconnect"
  EXPECT_TRUE(link.writes.empty());
}

TEST_F(FirmwareUpdaterTest, ServoThatNeverAnswersGetsFourAttemptsThenTheResetProbe) {
  loader.servoId = 9;  // deaf to the reboot frame for servo 1
  const auto result = update();

  EXPECT_THAT(rebootTargets(), ElementsAre(1, 1, 1, 1));
  // Attempt 0 tries 230400 only; the others 230400 then 6000000; 60 handshakes per 300 ms window.
  // The boot loader never hears them (it is not running), so count the link's rates instead.
  std::vector<int> afterReboot;
  for (int rate : link.baudRates)
    if (rate != kWorkRate) afterReboot.push_back(rate);
  EXPECT_THAT(afterReboot, ElementsAre(230400, 230400, 6000000, 230400, 6000000, 230400, 6000000,
                                       /* reset probe */ 6000000, 230400));
  // No pauses: each attempt follows the previous one's last window at once.
  EXPECT_EQ(*timeOf("retry", 1), 300ms);
  EXPECT_EQ(*timeOf("retry", 2), 900ms);
  EXPECT_EQ(*timeOf("retry", 3), 1500ms);
  EXPECT_EQ(*timeOf("reconnect", 0), 2100ms + 2 * 50ms);  // two reset probes of 50 ms
  EXPECT_EQ(loop.now(), 3200ms);

  const std::string trace230 =
      "[波特率=230400，串口配置=0.0ms，重启写入=0.0ms，重启写入返回→首握手调用=0.0ms，握手发送=60 次/写入累计0.0ms，"
      "无数据=60 次，无效帧=0 次，末次接收=读取帧头失败]";
  const std::string trace6m =
      "[波特率=6000000，串口配置=0.0ms，重启写入=0.0ms，重启写入返回→首握手调用=300.0ms，握手发送=60 次/"
      "写入累计0.0ms，无数据=60 次，无效帧=0 次，末次接收=读取帧头失败]";
  EXPECT_EQ(result, FirmwareUpdateResult::failed("固件更新失败，已重试 3 次：握手失败：300ms 窗口内未收到有效握手应答；" +
                                                 trace230 + "；" + trace6m));
}

TEST_F(FirmwareUpdaterTest, WindowCountsInvalidRepliesAndStopsAtARejection) {
  // Garbage before every answer: the handshake reply is still found behind it.
  loader.noise = {0x07, 0x55, 0x12};
  EXPECT_TRUE(update().success);

  // A wrong hardware id ends the attempt at once, without trying another speed.
  reports.clear();
  loader.inBootLoader = false;
  loader.noise.clear();
  loader.hardwareWord = 0x4321;
  loader.requests.clear();
  const auto result = update();
  EXPECT_EQ(result, FirmwareUpdateResult::failed(
                        "固件更新失败，已重试 3 次：握手失败：设备硬件版本不匹配，期望 0x00001234，实际 0x00004321"));
  EXPECT_EQ(handshakesAt(230400), 4u + 2u);  // one per attempt, then the reset probe and its handshake
  EXPECT_EQ(handshakesAt(6000000), 0u);
  // The reset probe addresses the boot loader by the id it reported and sends it back to its firmware.
  EXPECT_EQ(lastOf(loader.commands()), 6);
  EXPECT_EQ(lastOf(loader.requests, 1).data, (SerialBytes{0x21, 0x43, 0, 0}));
  EXPECT_FALSE(loader.inBootLoader);

  // A window full of broken replies says so in its trace.
  loader.hardwareWord = 0x1234;
  loader.badCrcCommands = {1};
  loader.inBootLoader = false;
  const auto broken = update();
  ASSERT_TRUE(broken.message);
  // Each broken reply comes 1 ms after its handshake, so the window holds 300 of them.
  EXPECT_THAT(*broken.message, HasSubstr("握手发送=300 次/写入累计0.0ms，无数据=0 次，无效帧=300 次，无效帧原因=CRC校验失败"));
}

TEST_F(FirmwareUpdaterTest, NoReplyThatEverChecksOutFailsTheRunWithItsReason) {
  for (int command = 1; command <= 9; ++command) loader.badCrcCommands.insert(command);
  const auto result = update();
  ASSERT_TRUE(result.message);
  EXPECT_THAT(*result.message, StartsWith("固件更新失败，已重试 3 次：握手失败：300ms 窗口内未收到有效握手应答"));
  EXPECT_THAT(*result.message, HasSubstr("无效帧原因=CRC校验失败"));
  EXPECT_TRUE(loader.erases.empty());
  EXPECT_EQ(lastOf(stages()), "reconnect 0");
}

TEST_F(FirmwareUpdaterTest, FailureAfterAGoodHandshakePausesBeforeTheNextAttempt) {
  loader.errorCodes[IapCommand::queryWriteLength] = 5;
  const auto result = update();
  ASSERT_TRUE(result.message);
  EXPECT_THAT(*result.message, StartsWith("固件更新失败，已重试 3 次：获取设备写入包长失败"));
  // handshake 100, then the 10 ms flush and the 1 ms reply, then 500 ms.
  const auto gap = *timeOf("retry", 1) - *timeOf("handshake", 100);
  EXPECT_GE(gap, 500ms);
  EXPECT_LT(gap, 520ms);
  // No erase began: the boot loader that was reached is reset at the end.
  EXPECT_TRUE(loader.erases.empty());
  EXPECT_EQ(lastOf(loader.commands()), 6);
}

// The 500 ms pause after a failed attempt needs all four: the handshake passed, no erase began, another
// attempt follows, no cancel is pending. A reply comes 1 ms after its request.
TEST_F(FirmwareUpdaterTest, PausesOnlyAfterAGoodHandshakeBeforeAnyEraseWithAnotherAttemptToCome) {
  using Gaps = std::vector<async::Duration>;
  {
    SCOPED_TRACE("the query fails in every attempt: a pause after attempts 0 to 2, none after attempt 3");
    loader.errorCodes[IapCommand::queryWriteLength] = 5;
    (void)update();
    const Gaps gaps = gapsAfter(IapCommand::queryWriteLength);
    ASSERT_EQ(gaps.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gaps[static_cast<std::size_t>(i)], 1ms + 500ms);
    EXPECT_EQ(gaps[3], 1ms);  // straight on to the reset probe
  }
  {
    SCOPED_TRACE("the same failure with a cancel pending");
    written.clear();
    loader.inBootLoader = false;
    const auto recorded = link.onWrite;
    link.onWrite = [this, recorded](const SerialBytes& bytes) {
      if (bytes.size() > 2 && bytes[0] == 0x55 && bytes[2] == IapCommand::queryWriteLength) cancel = true;
      recorded(bytes);
    };
    EXPECT_EQ(update(), FirmwareUpdateResult::failed("操作已取消"));
    EXPECT_EQ(gapsAfter(IapCommand::queryWriteLength), (Gaps{1ms}));
    link.onWrite = recorded;
    cancel = false;
  }
  loader.errorCodes.clear();
  {
    SCOPED_TRACE("the handshake never passed");
    written.clear();
    loader.inBootLoader = false;
    loader.servoId = 9;  // never answers
    (void)update();
    const Gaps gaps = gapsAfter(IapCommand::handshake);
    ASSERT_FALSE(gaps.empty());
    EXPECT_LT(*std::max_element(gaps.begin(), gaps.end()), 100ms);
  }
  {
    SCOPED_TRACE("the write failed after the erase");
    written.clear();
    loader.servoId = 1;
    loader.inBootLoader = false;
    loader.errorCodes[IapCommand::write] = 5;
    (void)update();
    const Gaps gaps = gapsAfter(IapCommand::write);
    ASSERT_EQ(gaps.size(), 3u);  // the write of attempt 3 is the last frame: no reset probe after an erase
    for (auto gap : gaps) EXPECT_LT(gap, 100ms);
  }
}

TEST_F(FirmwareUpdaterTest, AWorkRateThatCannotBeRestoredFailsTheAttemptAndIsReportedAtTheEnd) {
  // Every return to the work rate after a "reconnect" report fails once: the one ending each attempt
  // and the one after the last attempt.
  bool refuseNext = false;
  onStage = [&](const std::string& stage, double) {
    if (stage == "reconnect") refuseNext = true;
  };
  link.refuseBaudRate = [&](int rate) { return rate == kWorkRate && std::exchange(refuseNext, false); };
  const auto result = corvantis::testing::runToEnd(loop, runPreparedFirmwareUpdate(image(), options));
  const std::string refused = "恢复工作波特率失败: Bad state: 设置波特率 1000000 失败（错误码 22）";
  EXPECT_EQ(result, FirmwareUpdateResult::failed("固件更新失败，已重试 3 次：" + refused + "; " + refused));
  EXPECT_EQ(loader.restarts, 4);  // each attempt flashed the servo and was failed by its restore
}

TEST_F(FirmwareUpdaterTest, WriteFailureRetriesAtTheNegotiatedRateAndSkipsTheReset) {
  loader.maxBaudRate = 3000000;
  loader.silentCommands = {IapCommand::write};
  std::vector<std::size_t> ratesAtRetry;
  onStage = [&](const std::string& stage, double) {
    if (stage == "retry") ratesAtRetry.push_back(link.baudRates.size());
  };
  const auto result = update();
  ASSERT_TRUE(result.message);
  EXPECT_THAT(*result.message, StartsWith("固件更新失败，已重试 3 次：写入块最终失败: address=0x08004000"));
  ASSERT_EQ(ratesAtRetry.size(), 3u);
  for (auto index : ratesAtRetry) {
    // After each retry: back to the work rate for the reboot frame, then the rate of the failure first.
    ASSERT_GT(link.baudRates.size(), index + 1);
    EXPECT_EQ(link.baudRates[index], kWorkRate);
    EXPECT_EQ(link.baudRates[index + 1], 3000000);
  }
  EXPECT_THAT(negotiated, ElementsAre(std::pair{3000000, 3000000}, std::pair{3000000, 3000000},
                                      std::pair{3000000, 3000000}, std::pair{3000000, 3000000}));
  EXPECT_EQ(loader.restarts, 1);  // found again at 3000000 without restarting
  // An erase had begun: no reset probe after the last attempt (the servo has no firmware to go back to).
  const auto commands = loader.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), IapCommand::reset), 0);
  EXPECT_EQ(lastOf(stages()), "reconnect 0");
}

TEST_F(FirmwareUpdaterTest, ForcedRunWithoutIdPollsFirstThenRebootsTheBroadcastId) {
  options.forceUpgrade = true;
  options.servoId.reset();
  loader.servoId = 7;
  EXPECT_TRUE(update().success);
  // Attempt 0: ten seconds of handshakes at 230400 and no reboot frame; attempt 1 reboots id 254.
  EXPECT_THAT(rebootTargets(), ElementsAre(254));
  EXPECT_GE(*timeOf("retry", 1), 10s);
  EXPECT_LT(*timeOf("retry", 1), 10s + 10ms);
  EXPECT_EQ(firstOf(link.writes)[0], 0x55);  // a handshake came first
  EXPECT_EQ(loader.restarts, 1);
}

TEST_F(FirmwareUpdaterTest, CancelDuringTheHandshakeEndsTheRunWithTheReset) {
  loader.servoId = 9;  // never answers
  // Pressed 100 ms into the first window (the blocking reads move the clock on their own).
  options.isCancelled = [this] { return loop.now() >= 100ms; };
  EXPECT_EQ(update(), FirmwareUpdateResult::failed("操作已取消"));
  EXPECT_EQ(rebootTargets().size(), 1u);                 // no further attempt
  EXPECT_EQ(lastOf(stages()), "reconnect 0");             // the line was restored
  const auto seen = stages();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "retry 1"), 0);
}

TEST_F(FirmwareUpdaterTest, CancelAfterTheHandshakeIsHeededOnlyBeforeTheErase) {
  // Pending when the transfer starts: refused to erase, no second attempt.
  onStage = [&](const std::string& stage, double percent) {
    if (stage == "handshake" && percent == 100) cancel = true;
  };
  EXPECT_EQ(update(), FirmwareUpdateResult::failed("操作已取消"));
  EXPECT_TRUE(loader.erases.empty());

  // Set after the erase began: the driver does not look again until the transfer is over.
  cancel = false;
  loader.inBootLoader = false;
  reports.clear();
  onStage = [&](const std::string& stage, double) {
    if (stage == "erase") cancel = true;
  };
  EXPECT_EQ(update(), FirmwareUpdateResult::failed("操作已取消"));
  EXPECT_EQ(loader.flashFrom(kFlash), image().data);
  EXPECT_EQ(lastOf(stages()), "reconnect 0");
}

TEST_F(FirmwareUpdaterTest, PortThatVanishesMidWriteEndsInAFailedResult) {
  int chunks = 0;
  onStage = [&](const std::string& stage, double percent) {
    if (stage == "write" && percent > 0 && ++chunks == 2) link.dropPort();
  };
  const auto result = update();
  ASSERT_TRUE(result.message);
  EXPECT_THAT(*result.message, StartsWith("固件更新失败，已重试 3 次："));
  EXPECT_THAT(*result.message, HasSubstr("Bad state: "));
  EXPECT_FALSE(link.isOpen());
}

TEST(FirmwareStageAllowsCancel, RefusesFromTheEraseToTheEnd) {
  using enum FirmwareStage;
  for (FirmwareStage stage : {erase, write, verify, execute, reconnect}) {
    EXPECT_FALSE(firmwareStageAllowsCancel(stage)) << firmwareStageName(stage);
  }
  for (FirmwareStage stage : {parse, connect, handshake, retry, completed}) {
    EXPECT_TRUE(firmwareStageAllowsCancel(stage)) << firmwareStageName(stage);
  }
}

}  // namespace
}  // namespace corvantis::serial
