// The bridge's firmware jobs on the manual clock: the scripted boot loader behind the worker's link, which
// yields to the loop after every read and write as on the bridge worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/backend/serial/bootloader/iap_protocol.hpp"
#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#include "app/backend/serial/worker/worker_timestamped_link.hpp"
#include "platform/core/failure.hpp"
#include "tests/support/fake_boot_loader.hpp"
#include "tests/support/fake_serial_link.hpp"
#include "tests/support/recorded.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::FakeBootLoader;
using corvantis::testing::FakeSerialLink;
using corvantis::testing::firstOf;
using corvantis::testing::lastOf;
using ::testing::ElementsAre;
using Kind = ServoEventKind;

// Flash address of the test image; flashFrom reads back what the scripted loader stored there.
constexpr std::uint32_t kFlash = 0x08004000;

// The reported facts come from this image: firmwareSizeBytes is header.originalSize (590), not the
// 600 data bytes. hardwareVersion 0x1234 prints as 4660 and crc32 0xDEADBEEF as 3735928559.
FirmwareInfo image() {
  FirmwareInfo info;
  info.data.assign(600, 0x5A);
  info.dataSize = 600;
  info.header.originalSize = 590;
  info.header.versionMajor = 2;
  info.header.versionMinor = 10;
  info.hardwareVersion = info.header.hardwareVersion = 0x1234;
  info.flashAddress = kFlash;
  info.crc32 = 0xDEADBEEF;
  return info;
}

// Any file starting with 0 is broken.
FirmwareInfo readTestFile(std::span<const std::uint8_t> bytes) {
  // Only the first byte decides the outcome: empty input or a leading 0 throws, and anything else
  // yields image().
  if (bytes.empty() || bytes[0] == 0) throw FormatException("Invalid data size");
  return image();
}

// The fake link is owned by the worker link through a unique_ptr, and link keeps a raw pointer for
// the test. The loader is built with the same hardware version as image() and starts outside its
// boot loader.
class BridgeFirmwareTest : public ::testing::Test {
 protected:
  BridgeFirmwareTest() {
    auto fake = std::make_unique<FakeSerialLink>(loop);
    // With echo off, the fake returns no copy of each write.
    fake->echo = false;
    link = fake.get();
    loader = std::make_unique<FakeBootLoader>(*link, 0x1234);
    loader->inBootLoader = false;
    bridge = std::make_unique<SerialServoBridge>(
        std::make_shared<detail::WorkerTimestampedLink>(std::move(fake), [this] { return loop.now().count(); }),
        SerialHostClock(loop, {}));
    // The bridge parses firmware files through this reader.
    bridge->setFirmwareFileReader(readTestFile);
    // Every event is recorded, and onEvent, when set, runs inside delivery, so a test can act at
    // the exact moment a stage is reported.
    subscription = bridge->events().listen([this](const ServoEvent& e) {
      events.push_back(e);
      if (onEvent) onEvent(e);
    });
  }
  // onEvent is cleared first because its lambdas capture the test body's locals, which are gone by
  // now. Disconnecting and then advancing 60 s lets running jobs end while the fixture is still
  // alive.
  ~BridgeFirmwareTest() override {
    onEvent = nullptr;  // it refers to the test body's locals
    bridge->disconnect();
    loop.advance(60s);
  }

  // Clears the connect events so the tests see only their own.
  void connect() {
    bridge->connect("COM3", 1000000);
    loop.runUntilIdle();
    events.clear();
  }
  // Advances 1 s at a time while work or a timer is pending. The cap of 200 steps bounds a run
  // that never goes idle to 200 s of manual time.
  void runOut() {
    for (int i = 0; i < 200 && (loop.pendingCount() > 0 || loop.nextDelay()); ++i) loop.advance(1s);
  }
  std::vector<std::string> texts(ServoRequestId id) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.requestId == id) out.push_back(e.kind.toString());
    return out;
  }
  // A first byte of 1 makes readTestFile accept it.
  static std::vector<std::uint8_t> file() { return {1, 2, 3}; }

  async::ManualLoop loop;
  FakeSerialLink* link = nullptr;
  std::unique_ptr<FakeBootLoader> loader;
  std::unique_ptr<SerialServoBridge> bridge;
  std::vector<ServoEvent> events;
  std::function<void(const ServoEvent&)> onEvent;
  async::Subscription subscription;
};

// fileSizeBytes is the length of the bytes passed in (300000); the other facts come from image().
// A reader failure gives a single error event with no operationComplete.
TEST_F(BridgeFirmwareTest, LoadReportsTheFileFactsOrTheReadersFailure) {
  const auto id = bridge->loadFirmware(std::vector<std::uint8_t>(300000, 1), "a.sfw");
  const auto bad = bridge->loadFirmware({0, 1}, "b.sfw");
  loop.runUntilIdle();
  EXPECT_THAT(texts(id), ElementsAre("ServoEventKind.firmwareLoaded(fileName: a.sfw, fileSizeBytes: 300000, "
                                     "firmwareVersion: 2.10, hardwareVersion: 4660, firmwareSizeBytes: 590, "
                                     "crc32: 3735928559)",
                                     "ServoEventKind.operationComplete(operation: loadFirmware)"));
  EXPECT_THAT(texts(bad),
              ElementsAre("ServoEventKind.error(message: 解析固件文件失败: FormatException: Invalid data size)"));

  // With no reader set, loading fails instead of being skipped.
  bridge->setFirmwareFileReader(nullptr);
  const auto none = bridge->loadFirmware(file(), "c.sfw");
  loop.runUntilIdle();
  EXPECT_THAT(texts(none),
              ElementsAre("ServoEventKind.error(message: 解析固件文件失败: Bad state: 没有可用的固件文件读取器)"));
}

// Starting the upgrade cancels the running scan under the scan's id. The status read queued after
// it waits until the upgrade has finished.
TEST_F(BridgeFirmwareTest, UpgradeIsOneJobEndingWithCompletedThenFinished) {
  connect();
  const auto scan = bridge->startScan();
  const auto id = bridge->startFirmwareUpdate(file(), "a.sfw", 1, false, false);
  const auto status = bridge->readStatus(1);  // waits behind the upgrade
  runOut();

  // The loader's flash must hold the image's 600 data bytes, written from kFlash.
  EXPECT_EQ(loader->flashFrom(kFlash), image().data);
  const auto seen = texts(id);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(firstOf(seen), "ServoEventKind.firmwareProgress(stage: parse, percent: 0.0)");
  // The final three events of the upgrade are two completed progress events followed by the
  // finished event.
  EXPECT_THAT(std::vector<std::string>(seen.end() - 3, seen.end()),
              ElementsAre("ServoEventKind.firmwareProgress(stage: completed, percent: 100.0)",
                          "ServoEventKind.firmwareProgress(stage: completed, percent: 100.0)",
                          "ServoEventKind.firmwareFinished(success: true, error: null)"));
  EXPECT_THAT(seen, ::testing::Contains("ServoEventKind.firmwareBaudNegotiated(requested: 1000000, effective: 1000000)"));
  EXPECT_THAT(texts(scan), ::testing::Contains("ServoEventKind.scanCancelled()"));
  // The status read ran after the upgrade had given the line back at the work rate.
  std::size_t finishedAt = 0, statusAt = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].requestId == id && events[i].kind.is<Kind::FirmwareFinished>()) finishedAt = i;
    if (events[i].requestId == status) statusAt = i;
  }
  EXPECT_LT(finishedAt, statusAt);
  // The negotiated rate was 1000000, and the link ends at the work rate of 1000000.
  EXPECT_EQ(link->baudRate(), 1000000);
}

TEST_F(BridgeFirmwareTest, StartRefusedWhenClosedOrAlreadyRunning) {
  const auto closed = bridge->startFirmwareUpdate(file(), "a.sfw", 1, false, false);
  loop.runUntilIdle();
  // Without an open port the upgrade finishes at once with success false and no progress events.
  EXPECT_THAT(texts(closed), ElementsAre("ServoEventKind.firmwareFinished(success: false, error: 未连接串口)"));

  connect();
  const auto first = bridge->startFirmwareUpdate(file(), "a.sfw", 1, false, false);
  const auto second = bridge->startFirmwareUpdate(file(), "a.sfw", 1, false, false);
  loop.runUntilIdle();
  // Answered before the running upgrade is anywhere near its end.
  EXPECT_THAT(texts(second), ElementsAre("ServoEventKind.firmwareFinished(success: false, error: 固件升级已在进行中)"));
  runOut();
  EXPECT_EQ(lastOf(texts(first)), "ServoEventKind.firmwareFinished(success: true, error: null)");

  // The flags are clear by the time the finish arrives: a new upgrade may start from its handler.
  std::optional<ServoRequestId> next;
  events.clear();
  // {0} fails in readTestFile, so this run ends right after its parse stage.
  const auto third = bridge->startFirmwareUpdate({0}, "bad.sfw", 1, false, false);
  // A start made from inside the finish handler is accepted, which needs the running flag to be
  // cleared before the finish is delivered.
  onEvent = [&](const ServoEvent& e) {
    if (e.requestId == third && e.kind.is<Kind::FirmwareFinished>()) {
      next = bridge->startFirmwareUpdate(file(), "", 1, false, false);
    }
  };
  runOut();
  EXPECT_THAT(texts(third), ElementsAre("ServoEventKind.firmwareProgress(stage: parse, percent: 0.0)",
                                        "ServoEventKind.firmwareFinished(success: false, error: 解析固件文件失败: "
                                        "FormatException: Invalid data size)"));
  ASSERT_TRUE(next);
  EXPECT_EQ(lastOf(texts(*next)), "ServoEventKind.firmwareFinished(success: true, error: null)");
}

TEST_F(BridgeFirmwareTest, CancelIsAcceptedBeforeTheEraseAndRefusedFromItOn) {
  // A cancel with nothing running produces no event at all.
  const auto idle = bridge->cancelFirmwareUpdate();
  loop.runUntilIdle();
  EXPECT_TRUE(texts(idle).empty());

  connect();
  // The bridge asks for servo 1 and the loader answers only as 9, so the handshake never
  // completes.
  loader->servoId = 9;  // never answers: the run stays in the handshake
  std::optional<ServoRequestId> cancel;
  // The cancel is issued once, at the first handshake progress. Its own id gets no event, and the
  // run ends with the cancelled error without reaching a retry.
  onEvent = [&](const ServoEvent& e) {
    auto* progress = e.kind.as<Kind::FirmwareProgress>();
    if (progress && progress->stage == "handshake" && !cancel) cancel = bridge->cancelFirmwareUpdate();
  };
  const auto stopped = bridge->startFirmwareUpdate(file(), "a.sfw", 1, false, false);
  runOut();
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(texts(*cancel).empty());
  EXPECT_EQ(lastOf(texts(stopped)), "ServoEventKind.firmwareFinished(success: false, error: 操作已取消)");
  EXPECT_THAT(texts(stopped), ::testing::Not(::testing::Contains(
                                  "ServoEventKind.firmwareProgress(stage: retry, percent: 1.0)")));

  // From the erase on, refused whatever stage follows: here a retry after a failed first write.
  loader->servoId = 1;
  loader->silentCommands = {IapCommand::write};
  std::vector<ServoRequestId> cancels;
  onEvent = [&](const ServoEvent& e) {
    auto* progress = e.kind.as<Kind::FirmwareProgress>();
    if (!progress) return;
    if (progress->stage == "erase" && progress->percent == 0 && cancels.empty()) {
      cancels.push_back(bridge->cancelFirmwareUpdate());
    }
    if (progress->stage == "retry") {
      loader->silentCommands.clear();
      cancels.push_back(bridge->cancelFirmwareUpdate());
    }
  };
  const auto upgraded = bridge->startFirmwareUpdate(file(), "a.sfw", 1, false, false);
  runOut();
  ASSERT_EQ(cancels.size(), 2u);
  // Both the cancel at erase 0% and the one at retry are refused with the same reason, while the
  // upgrade itself still ends successfully.
  for (auto id : cancels) {
    EXPECT_THAT(texts(id), ElementsAre("ServoEventKind.firmwareCancelRejected(reason: 当前阶段无法取消，固件写入已开始)"));
  }
  EXPECT_EQ(lastOf(texts(upgraded)), "ServoEventKind.firmwareFinished(success: true, error: null)");
}

}  // namespace
}  // namespace corvantis::serial
