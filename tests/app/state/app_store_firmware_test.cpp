// The firmware file (open, load, facts, time-out, removal) and the upgrade batch (order, progress,
// results, cancel, finish).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state/file_reader_io.hpp"
#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using models::FirmwareServoResult;
using models::FirmwareUpgradeOutcome;
using Toasts = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::uint8_t> kImage{1, 2, 3, 4, 5};

// A reader task that yields the given bytes as soon as it is awaited.
async::Task<std::vector<std::uint8_t>> bytesOf(std::vector<std::uint8_t> bytes) { co_return bytes; }
async::Task<std::vector<std::uint8_t>> unreadable() {
  // The unreachable co_return makes this a coroutine, so the throw happens inside the task body,
  // unlike the lambda reader in AnUnreadableFileKeepsTheFileOnHand, which throws from a plain
  // call.
  throw StateError("Cannot open file: /x/fw.sfw");
  co_return std::vector<std::uint8_t>{};
}

class Firmware : public StoreTest {
 protected:
  // A connected store listing servos 9, 2 and 5 out of order, so the tests can show that batches
  // run in ascending id order.
  AppStore& start() {
    auto& s = make();
    Access::connected(s) = true;
    Access::setServos(s, {9, 2, 5});
    return s;
  }
  // Opens `name`; the load request's id.
  RequestId open(std::string name, bool dropped = false) {
    // Takes the id the bridge will give its next call, which is the loadFirmware request the open
    // is expected to send.
    const RequestId id = bridge.nextId();
    store->openFirmwareFile(std::move(name), "/x/fw.sfw", [] { return bytesOf(kImage); }, dropped);
    // Lets the reader task finish so the load request is actually sent before the id is returned.
    loop.runUntilIdle();
    return id;
  }
  void loaded(RequestId id) {
    // Worked example for AnUpperCaseSfwLoadsAndTheBridgeAnswerGivesTheFacts: file size 1310720 is
    // shown as "1.3 MB", firmware size 5000 as "5 KB", version "1.4" as "v1.4", 0x2a as
    // "0x0000002A" and the CRC in upper-case hex.
    deliver(id, Kind::FirmwareLoaded{"fw.sfw", 1310720, "1.4", 0x2a, 5000, 0xdeadbeef});
  }
  void openLoaded() { loaded(open("fw.sfw")); }
  // The message of every log line after the first `from`.
  std::vector<std::string> logsFrom(std::size_t from) const {
    std::vector<std::string> out;
    const auto& logs = *store->firmwareLogs();
    for (std::size_t i = from; i < logs.size(); ++i) out.push_back(logs[i].message);
    return out;
  }
  std::vector<std::string> levelsFrom(std::size_t from) const {
    std::vector<std::string> out;
    const auto& logs = *store->firmwareLogs();
    for (std::size_t i = from; i < logs.size(); ++i) out.push_back(logs[i].level);
    return out;
  }
  std::size_t logCount() const { return store->firmwareLogs()->size(); }
  // The targets of every startFirmwareUpdate so far (-1 for none).
  std::vector<std::int64_t> targets() const {
    std::vector<std::int64_t> out;
    for (const auto& call : bridge.callsOf("startFirmwareUpdate")) {
      // Argument 2 carries the target id as an int64; a forced batch passes something else, which
      // is recorded here as -1.
      const auto* id = std::get_if<std::int64_t>(&call.args[2]);
      out.push_back(id ? *id : -1);
    }
    return out;
  }
  // Events for the running target carry the id of the most recent startFirmwareUpdate call.
  RequestId lastUpdateId() const { return bridge.callsOf("startFirmwareUpdate").back().id; }
  void finish(bool ok, std::optional<std::string> error = std::nullopt) {
    deliver(lastUpdateId(), Kind::FirmwareFinished{ok, std::move(error)});
  }
  void progress(std::string stage, double percent) {
    deliver(lastUpdateId(), Kind::FirmwareProgress{std::move(stage), percent});
  }
  // Selects 5, 2, 9 and starts.
  void startThree() {
    // The selection order 5, 2, 9 differs from both the listing order and the run order, so the
    // ascending sort is what decides the run.
    openLoaded();
    for (auto id : {5, 2, 9}) store->selectFirmwareServo(id);
    store->startUpgrade();
  }
};

// Below 1024 the size is in bytes; below 1048576 it is whole KB rounded half up (1535 gives 1,
// 1536 gives 2, 1048575 gives 1024 KB); from there MB with one decimal, e.g. 1415578 / 1048576 ≈
// 1.35 gives 1.4.
TEST(FirmwareSizeText, UnitsAndRounding) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1 KB"},          {1535, "1 KB"},
      {1536, "2 KB"},       {1048575, "1024 KB"},    {1048576, "1.0 MB"},     {1310720, "1.3 MB"},
      {1415578, "1.4 MB"},  {10485760, "10.0 MB"},
  };
  // Streaming bytes appends the input size to any failure message.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(detail::firmwareSizeText(bytes), text) << bytes;
}

TEST_F(Firmware, AnUpperCaseSfwLoadsAndTheBridgeAnswerGivesTheFacts) {
  auto& s = start();
  const auto before = logCount();
  // The upper-case name checks that the extension test ignores case.
  const RequestId id = open("FW.SFW");
  ASSERT_EQ(bridge.countOf("loadFirmware"), 1u);
  EXPECT_TRUE(s.firmwareFileLoading());
  EXPECT_EQ(s.firmwareFileName(), "FW.SFW");
  EXPECT_EQ(*s.firmwareFileBytes(), kImage);
  // Before the bridge answers, the name and bytes are already kept but the file is not parsed and
  // loading stays on.
  EXPECT_FALSE(s.firmwareFileParsed());
  loaded(id);
  EXPECT_FALSE(s.firmwareFileLoading());
  EXPECT_TRUE(s.firmwareFileParsed());
  EXPECT_EQ(s.firmwareFileSizeText(), "1.3 MB");
  EXPECT_EQ(s.firmwareFileInfo(),
            (AppStore::FileInfo{{"固件版本", "v1.4"}, {"固件大小", "5 KB"},
                                {"CRC32", "0xDEADBEEF"}}));
  EXPECT_THAT(logsFrom(before), ElementsAre("选择了固件文件: FW.SFW", "正在解析固件文件...", "✓ 固件解析成功",
                                            "版本: v1.4", "硬件版本: 0x0000002A", "固件大小: 5 KB",
                                            "CRC32: 0xDEADBEEF"));
  EXPECT_THAT(toasts(), IsEmpty());
}

TEST_F(Firmware, ADroppedFileSaysSo) {
  start();
  const auto before = logCount();
  open("fw.sfw", true);
  EXPECT_EQ(logsFrom(before).front(), "拖拽上传固件文件: fw.sfw");
}

// The dialog fake hands back a name and path and the reader fake holds the bytes at that path, so
// the load's bytes prove the file was read through the reader.
TEST_F(Firmware, APickedFileIsReadFromItsPath) {
  // A path that is already absolute where the test runs, so the store keeps it as it is.
#ifdef _WIN32
  const std::string path = "C:\\x\\picked.sfw";
#else
  const std::string path = "/x/picked.sfw";
#endif
  auto& s = start();
  reader.files[path] = kImage;
  dialog.picked = PickedFile{"picked.sfw", path};
  s.pickFirmwareFile();
  loop.runUntilIdle();
  EXPECT_EQ(s.firmwareFileName(), "picked.sfw");
  EXPECT_EQ(s.firmwareFilePath(), path);
  EXPECT_EQ(dialog.titles, std::vector<std::string>{"请选择 .sfw 固件文件"});
  ASSERT_EQ(bridge.countOf("loadFirmware"), 1u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bridge.callsOf("loadFirmware")[0].args[0]), kImage);
}

// Three opens: one closed without a choice, one with an empty path, one failing dialog; they yield
// only two log lines and no load.
TEST_F(Firmware, APickWithoutChoiceOrPathOrDialog) {
  auto& s = start();
  const auto before = logCount();
  s.pickFirmwareFile();  // closed without a choice
  loop.runUntilIdle();
  dialog.picked = PickedFile{"x.sfw", ""};
  s.pickFirmwareFile();
  loop.runUntilIdle();
  dialog.fails = true;
  s.pickFirmwareFile();
  loop.runUntilIdle();
  EXPECT_EQ(dialog.opened, 3);
  EXPECT_THAT(logsFrom(before), ElementsAre("没有检测到文件", "打开文件对话框失败"));
  EXPECT_THAT(levelsFrom(before), ElementsAre("warning", "error"));
  EXPECT_EQ(bridge.countOf("loadFirmware"), 0u);
}

TEST_F(Firmware, ARelativePathIsMadeAbsolute) {
  auto& s = start();
  s.openFirmwareFile("fw.sfw", "sub/fw.sfw", [] { return bytesOf(kImage); });
  loop.runUntilIdle();
  // The relative path is resolved with absoluteFilePath, the same function the test calls, so both
  // sides agree wherever the test runs.
  EXPECT_EQ(s.firmwareFilePath(), absoluteFilePath(std::string("sub/fw.sfw")));
  EXPECT_NE(s.firmwareFilePath(), "sub/fw.sfw");
}

// A wrong extension is refused before any read, so neither name nor load exists, and the same
// warning goes to both the log and a toast.
TEST_F(Firmware, AnotherExtensionIsRefusedWithAWarning) {
  auto& s = start();
  const auto before = logCount();
  open("fw.bin");
  EXPECT_EQ(bridge.countOf("loadFirmware"), 0u);
  EXPECT_FALSE(s.firmwareFileLoading());
  EXPECT_FALSE(s.firmwareFileName());
  EXPECT_THAT(logsFrom(before), ElementsAre("不支持的文件格式，请选择 .sfw 格式的固件文件"));
  EXPECT_THAT(levelsFrom(before), ElementsAre("warning"));
  EXPECT_EQ(toasts(), (Toasts{{"warning", "不支持的文件格式，请选择 .sfw 格式的固件文件"}}));
}

TEST_F(Firmware, ALoadTimeOutForgetsTheFileAndALateAnswerChangesNothing) {
  auto& s = start();
  const RequestId id = open("fw.sfw");
  const auto before = logCount();
  // The load times out exactly at 5000 ms: 4999 ms keeps it loading and one more millisecond
  // clears it.
  advanceMs(4999);
  EXPECT_TRUE(s.firmwareFileLoading());
  advanceMs(1);
  EXPECT_FALSE(s.firmwareFileLoading());
  EXPECT_FALSE(s.firmwareFileName());
  EXPECT_FALSE(s.firmwareFileBytes());
  EXPECT_THAT(logsFrom(before), ElementsAre("✗ 固件解析失败: 串口操作超时"));
  EXPECT_EQ(toasts(), (Toasts{{"error", "无法解析固件文件: 串口操作超时"}}));
  // The revision counter lets the test check that the late answer below changes nothing.
  const auto revision = s.firmwareRevision.value();
  loaded(id);
  EXPECT_FALSE(s.firmwareFileParsed());
  EXPECT_FALSE(s.firmwareFileName());
  EXPECT_THAT(s.firmwareFileInfo(), IsEmpty());
  EXPECT_EQ(s.firmwareRevision.value(), revision);
}

TEST_F(Firmware, ABridgeParseErrorForgetsTheFile) {
  auto& s = start();
  const RequestId id = open("fw.sfw");
  // A bridge error for the load's own id ends the load the same way the time-out does, with the
  // bridge text after the toast prefix.
  deliver(id, Kind::Error{"bad signature"});
  EXPECT_FALSE(s.firmwareFileLoading());
  EXPECT_FALSE(s.firmwareFileName());
  EXPECT_EQ(toasts(), (Toasts{{"error", "无法解析固件文件: bad signature"}}));
}

TEST_F(Firmware, AnUnreadableFileKeepsTheFileOnHand) {
  // A read that fails once it runs, and a reader that throws before it hands out its read.
  const std::pair<const char*, AppStore::ReadBytes> readers[] = {
      {"failing read", [] { return unreadable(); }},
      {"throwing reader",
       []() -> async::Task<std::vector<std::uint8_t>> { throw StateError("Cannot open file: /x/fw.sfw"); }},
  };
  // Each reader runs on a fresh store with an already parsed fw.sfw, checking that a failed read
  // of other.sfw keeps the old file and sends no load.
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    auto& s = start();
    openLoaded();
    const auto before = logCount();
    const auto loads = bridge.countOf("loadFirmware");
    s.openFirmwareFile("other.sfw", "/x/other.sfw", read);
    loop.runUntilIdle();
    EXPECT_EQ(bridge.countOf("loadFirmware"), loads);
    EXPECT_FALSE(s.firmwareFileLoading());
    EXPECT_EQ(s.firmwareFileName(), "fw.sfw");
    EXPECT_TRUE(s.firmwareFileParsed());
    EXPECT_THAT(logsFrom(before), ElementsAre("✗ 固件解析失败: Cannot open file: /x/fw.sfw"));
    EXPECT_EQ(toasts(), (Toasts{{"error", "无法解析固件文件: Cannot open file: /x/fw.sfw"}}));
    // Tears down this store so the next reader starts from start() again.
    destroy();
  }
}

// Suspends until the given future completes, so a read can be held open for as long as the test
// needs.
async::Task<std::vector<std::uint8_t>> waitFor(async::Future<std::vector<std::uint8_t>> bytes) {
  auto read = co_await bytes;
  co_return read;
}

TEST_F(Firmware, DisposalEndsAReadOrALoadInProgress) {
  // One pass holds the read open via slowRead; the other finishes the read and leaves the bridge
  // load unanswered.
  for (bool duringLoad : {false, true}) {
    SCOPED_TRACE(duringLoad ? "load" : "read");
    auto& s = start();
    async::Completer<std::vector<std::uint8_t>> slowRead;
    if (duringLoad) {
      open("fw.sfw");
    } else {
      s.openFirmwareFile("fw.sfw", "/x/fw.sfw", [future = slowRead.future()] { return waitFor(future); });
    }
    loop.runUntilIdle();
    EXPECT_TRUE(s.firmwareFileLoading());
    EXPECT_EQ(s.runningOperations(), 1u);
    s.dispose();
    loop.runUntilIdle();
    EXPECT_EQ(s.runningOperations(), 0u);
    // No timer is left pending, so the load's time-out was cancelled along with the operation.
    EXPECT_EQ(loop.pendingCount(), 0u);  // the load's 5 s time-out is gone too
    destroy();
    // Completes the held read after the store is destroyed, so a late reader answer must not touch
    // the gone store.
    slowRead.complete(kImage);  // a reader that answers after the store is gone
    loop.runUntilIdle();
  }
}

TEST_F(Firmware, RemovingForgetsTheFileOnce) {
  auto& s = start();
  openLoaded();
  const auto before = logCount();
  s.removeFirmwareFile();
  // The second removal finds nothing to remove, so only one log line is written.
  s.removeFirmwareFile();
  EXPECT_FALSE(s.firmwareFileName());
  EXPECT_FALSE(s.firmwareFileParsed());
  EXPECT_THAT(s.firmwareFileInfo(), IsEmpty());
  EXPECT_EQ(s.firmwareFileSizeText(), "");
  EXPECT_THAT(logsFrom(before), ElementsAre("已移除固件文件"));
}

TEST_F(Firmware, TheBatchRunsInAscendingIdOrder) {
  auto& s = start();
  startThree();
  EXPECT_TRUE(s.firmwareUpgrading());
  EXPECT_EQ(s.firmwareBatchStatus(), "正在更新第 1/3 台 · ID: 2");
  EXPECT_THAT(targets(), ElementsAre(2));
  finish(true);
  EXPECT_THAT(targets(), ElementsAre(2, 5));
  EXPECT_EQ(s.firmwareBatchStatus(), "正在更新第 2/3 台 · ID: 5");
  // After one of three targets finishes, the batch is at 1/3.
  EXPECT_DOUBLE_EQ(s.firmwareBatchProgress(), 1.0 / 3);
  finish(true);
  // Taken after the second finish, so only the lines from the last target's finish are checked.
  const auto before = logCount();
  finish(true);
  EXPECT_THAT(targets(), ElementsAre(2, 5, 9));
  EXPECT_FALSE(s.firmwareUpgrading());
  EXPECT_EQ(s.firmwareBatchStatus(), "");
  EXPECT_DOUBLE_EQ(s.firmwareBatchProgress(), 1.0);
  EXPECT_EQ(s.firmwareStatusText(), "升级完成！");
  ASSERT_TRUE(s.firmwareReport());
  EXPECT_EQ(s.firmwareReport()->successCount(), 3);
  EXPECT_THAT(logsFrom(before), ElementsAre("舵机 ID: 9 · 成功", "升级完成！", "恢复自动刷新..."));
  // The bytes and name of the loaded file, no force, no erase.
  const auto call = bridge.callsOf("startFirmwareUpdate").front();
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(call.args[0]), kImage);
  EXPECT_EQ(std::get<std::string>(call.args[1]), "fw.sfw");
  EXPECT_EQ(std::get<bool>(call.args[3]), false);
  EXPECT_EQ(std::get<bool>(call.args[4]), false);
}

TEST_F(Firmware, ATargetStartLogsItsLines) {
  start();
  openLoaded();
  store->selectFirmwareServo(5);
  const auto before = logCount();
  store->startUpgrade();
  EXPECT_THAT(logsFrom(before),
              ElementsAre("正在更新第 1/1 台 · ID: 5", "开始升级舵机ID: 5...", "正在启动IAP升级流程..."));
  EXPECT_EQ(store->firmwareStatusText(), "准备升级...");
}

// Forcing clears the servo selection and runs one target with no id; a failure without a message
// is recorded with no id and the text "未知".
TEST_F(Firmware, AForcedBatchHasOneTargetWithoutIdAndPassesErase) {
  auto& s = start();
  openLoaded();
  s.selectFirmwareServo(5);
  s.setForceUpgrade(true);
  EXPECT_THAT(s.firmwareSelection(), IsEmpty());
  s.setEraseNvs(true);
  const auto before = logCount();
  s.startUpgrade();
  EXPECT_THAT(targets(), ElementsAre(-1));
  const auto call = bridge.callsOf("startFirmwareUpdate").front();
  EXPECT_EQ(std::get<bool>(call.args[3]), true);
  EXPECT_EQ(std::get<bool>(call.args[4]), true);
  EXPECT_THAT(logsFrom(before), ElementsAre("正在更新第 1/1 台 · ID: 强制升级", "开始升级舵机ID: 强制升级...",
                                            "擦除NVS: 是", "正在启动IAP升级流程..."));
  finish(false);
  ASSERT_TRUE(s.firmwareReport());
  EXPECT_EQ(s.firmwareReport()->results(),
            (std::vector<FirmwareServoResult>{{std::nullopt, FirmwareUpgradeOutcome::failed, "未知"}}));
  EXPECT_EQ(s.firmwareStatusText(), "成功 0 台，失败 1 台，未执行 0 台");
}

// Erase can only be set while force is on, and turning force off also clears it.
TEST_F(Firmware, EraseNeedsForceAndForceOffClearsIt) {
  auto& s = start();
  s.setEraseNvs(true);
  EXPECT_FALSE(s.eraseNvs());
  s.setForceUpgrade(true);
  s.setEraseNvs(true);
  EXPECT_TRUE(s.eraseNvs());
  s.setForceUpgrade(false);
  EXPECT_FALSE(s.eraseNvs());
}

// Refusals are checked in order: no file, then no connection, then no target; selecting 5 again
// toggles it off.
TEST_F(Firmware, StartIsRefusedWithoutFileConnectionOrTarget) {
  auto& s = start();
  s.selectFirmwareServo(5);
  s.startUpgrade();
  EXPECT_EQ(toasts(), (Toasts{{"warning", "请先选择固件文件"}}));
  openLoaded();
  Access::connected(s) = false;
  s.startUpgrade();
  EXPECT_EQ(toasts().back(), (std::pair<std::string, std::string>{"warning", "❌ 升级失败：未连接串口"}));
  Access::connected(s) = true;
  s.selectFirmwareServo(5);  // off again
  s.startUpgrade();
  EXPECT_EQ(toasts().back(), (std::pair<std::string, std::string>{"warning", "请先选择舵机或勾选强制升级选项"}));
  EXPECT_EQ(bridge.countOf("startFirmwareUpdate"), 0u);
  EXPECT_FALSE(s.firmwareUpgrading());
}

TEST_F(Firmware, AFailureIsRecordedAndTheBatchGoesOn) {
  auto& s = start();
  startThree();
  // An Error event for the running target counts as that target's failure, with its message, and
  // the next target starts at once.
  deliver(lastUpdateId(), Kind::Error{"handshake failed"});
  EXPECT_THAT(targets(), ElementsAre(2, 5));
  finish(false, "verify failed");
  finish(true);
  ASSERT_TRUE(s.firmwareReport());
  EXPECT_EQ(s.firmwareReport()->results(),
            (std::vector<FirmwareServoResult>{{2, FirmwareUpgradeOutcome::failed, "handshake failed"},
                                              {5, FirmwareUpgradeOutcome::failed, "verify failed"},
                                              {9, FirmwareUpgradeOutcome::success, std::nullopt}}));
  EXPECT_EQ(s.firmwareStatusText(), "成功 1 台，失败 2 台，未执行 0 台");
  const auto& logs = *s.firmwareLogs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto& e) {
    return e.message == "已跳过失败的舵机 2，继续更新剩余舵机" && e.level == "warning";
  }));
  // The second-to-last line is the summary; its level is warning because at least one target
  // failed.
  EXPECT_EQ(logs[logs.size() - 2].level, "warning");  // the summary, as something failed
}

TEST_F(Firmware, ACancelDuringTheFirstSkipsAllThree) {
  auto& s = start();
  startThree();
  // The second cancel is ignored, so only one cancel request reaches the bridge.
  s.cancelFirmwareUpgrade();
  s.cancelFirmwareUpgrade();
  EXPECT_EQ(bridge.countOf("cancelFirmwareUpdate"), 1u);
  EXPECT_TRUE(s.firmwareUpgrading());
  // The batch stays running until the current target reports; that target's "cancelled by user"
  // finish is recorded as skipped, not failed.
  finish(false, "cancelled by user");
  EXPECT_THAT(targets(), ElementsAre(2));
  EXPECT_FALSE(s.firmwareUpgrading());
  ASSERT_TRUE(s.firmwareReport());
  EXPECT_EQ(s.firmwareReport()->results(),
            (std::vector<FirmwareServoResult>{{2, FirmwareUpgradeOutcome::skipped, "升级已取消"},
                                              {5, FirmwareUpgradeOutcome::skipped, "升级已取消"},
                                              {9, FirmwareUpgradeOutcome::skipped, "升级已取消"}}));
  EXPECT_EQ(s.firmwareStatusText(), "升级已取消");
}

// After a rejected cancel, the current target's own result stands (failed, with its message), but
// the remaining targets are still skipped.
TEST_F(Firmware, ARejectedCancelLetsTheTargetFinishAndSkipsTheRest) {
  auto& s = start();
  startThree();
  s.cancelFirmwareUpgrade();
  const RequestId cancelId = bridge.callsOf("cancelFirmwareUpdate").back().id;
  deliver(cancelId, Kind::FirmwareCancelRejected{"writing"});
  EXPECT_EQ(toasts(), (Toasts{{"warning", "当前阶段无法取消升级"}}));
  EXPECT_EQ(s.firmwareLogs()->back().message, "⚠️ 当前阶段无法取消升级");
  finish(false, "verify failed");
  EXPECT_THAT(targets(), ElementsAre(2));
  ASSERT_TRUE(s.firmwareReport());
  EXPECT_EQ(s.firmwareReport()->results(),
            (std::vector<FirmwareServoResult>{{2, FirmwareUpgradeOutcome::failed, "verify failed"},
                                              {5, FirmwareUpgradeOutcome::skipped, "升级已取消"},
                                              {9, FirmwareUpgradeOutcome::skipped, "升级已取消"}}));
  EXPECT_EQ(s.firmwareStatusText(), "升级已取消");
}

TEST_F(Firmware, WriteLinesEveryTenPercentWithTheCompletionFirst) {
  start();
  openLoaded();
  store->selectFirmwareServo(2);
  store->startUpgrade();
  const auto before = logCount();
  // 0 gives 0%, 7 no line, 12 rounds down to 10%, 55 to 50%; the first 100 logs the completion
  // line and then 100%, and the repeated 100 adds nothing.
  for (double percent : {0.0, 7.0, 12.0, 55.0, 100.0, 100.0}) progress("write", percent);
  EXPECT_THAT(logsFrom(before), ElementsAre("正在写入固件: 0%", "正在写入固件: 10%", "正在写入固件: 50%",
                                            "固件写入成功", "正在写入固件: 100%"));
  EXPECT_EQ(store->firmwareStatusText(), "正在写入固件: 100%");
}

TEST_F(Firmware, StagesLogTheirLinesAndProgressNeverGoesBack) {
  auto& s = start();
  startThree();
  const auto before = logCount();
  progress("handshake", 0);
  progress("handshake", 100);
  // Handshake at 100 counts as 20 percent of one target's share; with three targets that is 20 /
  // 300 of the whole bar.
  EXPECT_DOUBLE_EQ(s.firmwareBatchProgress(), 20.0 / 300);
  EXPECT_EQ(s.firmwareStatusText(), "握手通信");
  progress("connect", 50);  // maps lower: the bar stays
  EXPECT_DOUBLE_EQ(s.firmwareBatchProgress(), 20.0 / 300);
  progress("retry", 2);
  EXPECT_EQ(s.firmwareStatusText(), "更新失败，正在重新更新（重试 2/3）...");
  progress("handshake", 100);  // a new attempt logs the stage again
  // An unknown stage is shown as the status text unchanged and adds no log line.
  progress("odd", 5);
  EXPECT_EQ(s.firmwareStatusText(), "odd");
  EXPECT_THAT(logsFrom(before),
              ElementsAre("开始握手通信...", "握手成功！", "串口连接已建立", "更新失败，正在重新更新（重试 2/3）...",
                          "开始握手通信...", "握手成功！"));
}

TEST_F(Firmware, BaudLinesAndTheNvsEraseLineOfAForcedBatch) {
  auto& s = start();
  openLoaded();
  s.setForceUpgrade(true);
  s.setEraseNvs(true);
  s.startUpgrade();
  const auto before = logCount();
  // Equal requested and used rates log success; a different used rate logs the fall-back warning.
  deliver(lastUpdateId(), Kind::FirmwareBaudNegotiated{1000000, 1000000});
  deliver(lastUpdateId(), Kind::FirmwareBaudNegotiated{1000000, 115200});
  // The three erase reports give three lines; the NVS line appears only because this forced batch
  // has erase set.
  progress("erase", 40);
  progress("erase", 60);
  progress("erase", 100);
  EXPECT_THAT(logsFrom(before), ElementsAre("波特率协商成功，升级波特率: 1000000",
                                            "1000000 不可用，已回落到 115200 继续升级", "正在擦除Flash区域...",
                                            "NVS擦除成功", "Flash擦除完成"));
  EXPECT_THAT(levelsFrom(before), ElementsAre("success", "warning", "info", "success", "success"));
}

TEST_F(Firmware, SelectionScanAndLogClearing) {
  auto& s = start();
  // An id that is not listed cannot be selected and logs nothing.
  s.selectFirmwareServo(7);  // not listed
  s.selectFirmwareServo(5);
  EXPECT_EQ(s.firmwareLogs()->back().message, "选择了舵机ID: 5");
  // Selecting 5 again toggles it off.
  s.selectFirmwareServo(5);
  EXPECT_THAT(s.selectedFirmwareServos(), IsEmpty());
  s.selectAllFirmwareServos(true);
  // Select-all takes the listed servos in ascending order, not the listing order 9, 2, 5.
  EXPECT_THAT(s.selectedFirmwareServos(), ElementsAre(2, 5, 9));
  s.selectAllFirmwareServos(false);
  EXPECT_THAT(s.selectedFirmwareServos(), IsEmpty());
  s.startFirmwareScan();
  EXPECT_EQ(bridge.countOf("startScan"), 1u);
  EXPECT_EQ(s.firmwareLogs()->back().message, "开始扫描舵机设备...");
  const auto revision = s.firmwareRevision.value();
  // Clearing bumps the revision and leaves a single line recording the clear.
  s.clearFirmwareLogs();
  EXPECT_GT(s.firmwareRevision.value(), revision);
  EXPECT_THAT(logsFrom(0), ElementsAre("日志已清空"));
}

TEST_F(Firmware, StartingABatchStopsTheScanAndTheSweeps) {
  auto& s = start();
  openLoaded();
  // The scan counts as running only once ScanStarted arrives with the stored scan request id.
  Access::scanRequestId(s) = 901;
  deliver(901, Kind::ScanStarted{});
  ASSERT_TRUE(s.scanning());
  Access::setServos(s, {2});
  s.selectFirmwareServo(2);
  Access::autoScanRunning(s) = true;
  Access::autoStepRunning(s) = true;
  s.startUpgrade();
  EXPECT_EQ(bridge.countOf("cancelScan"), 1u);
  EXPECT_EQ(bridge.countOf("stopAutoScan"), 1u);
  EXPECT_EQ(bridge.countOf("stopAutoStep"), 1u);
  EXPECT_FALSE(s.autoScanRunning());
  EXPECT_FALSE(s.autoStepRunning());
  const auto& logs = *s.firmwareLogs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                          [](const auto& e) { return e.message == "检测到正在扫描舵机，先取消扫描..."; }));
  // Options, files and scans are refused while the batch runs.
  s.setForceUpgrade(true);
  // Both calls are refused while the batch runs, so force stays off and the file stays.
  s.removeFirmwareFile();
  EXPECT_FALSE(s.forceUpgrade());
  EXPECT_TRUE(s.firmwareFileName());
}

TEST_F(Firmware, ALostConnectionSkipsTheRestAfterTheCurrentTarget) {
  auto& s = start();
  startThree();
  // The connection drops while target 2 runs; its success still counts, and the rest are skipped
  // with the not-connected message.
  Access::connected(s) = false;
  finish(true);
  ASSERT_TRUE(s.firmwareReport());
  EXPECT_EQ(s.firmwareReport()->results(),
            (std::vector<FirmwareServoResult>{{2, FirmwareUpgradeOutcome::success, std::nullopt},
                                              {5, FirmwareUpgradeOutcome::skipped, "❌ 升级失败：未连接串口"},
                                              {9, FirmwareUpgradeOutcome::skipped, "❌ 升级失败：未连接串口"}}));
  EXPECT_EQ(s.firmwareStatusText(), "成功 1 台，失败 0 台，未执行 2 台");
}

TEST_F(Firmware, EventsOfAnotherRequestAreIgnored) {
  auto& s = start();
  startThree();
  // An event with any other request id must neither finish the running target nor start the next
  // one.
  deliver(lastUpdateId() + 100, Kind::FirmwareFinished{true, std::nullopt});
  EXPECT_THAT(targets(), ElementsAre(2));
  EXPECT_TRUE(s.firmwareUpgrading());
}

}  // namespace
}  // namespace corvantis::state::testing
