// The firmware batch on its own: the host's list bounds the targets, the host stops what must not run
// before the first target starts, and a target the bridge refuses to start fails alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/state/firmware_batch.hpp"
#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using models::FirmwareUpgradeOutcome;

class FakeFirmwareHost final : public FirmwareHost {
 public:
  explicit FakeFirmwareHost(const FakeServoBridge& bridge) : _bridge(bridge) {}
  const std::vector<std::int64_t>& firmwareServos() const override { return servos; }
  void upgradeStarting() override { startsSentWhenStarting.push_back(_bridge.countOf("startFirmwareUpdate")); }
  std::vector<std::int64_t> servos{9, 2, 5};
  std::vector<std::size_t> startsSentWhenStarting;

 private:
  const FakeServoBridge& _bridge;
};

async::Task<std::vector<std::uint8_t>> image() { co_return std::vector<std::uint8_t>{1, 2, 3}; }

class FirmwareBatchAlone : public ConcernTest {
 protected:
  FirmwareBatchAlone() {
    store.open = true;
    const auto load = bridge.nextId();
    batch.openFirmwareFile("fw.sfw", "/x/fw.sfw", [] { return image(); });
    loop.runUntilIdle();
    batch.handleLoaded(load, Kind::FirmwareLoaded{"fw.sfw", 3, "1.4", 0x2a, 3, 0xdeadbeef});
    waits.complete(load);
    loop.runUntilIdle();
  }
  ~FirmwareBatchAlone() override { EXPECT_EQ(operations.running(), 0u); }

  std::vector<std::int64_t> targets() const {
    std::vector<std::int64_t> out;
    for (const auto& call : bridge.callsOf("startFirmwareUpdate")) out.push_back(std::get<std::int64_t>(call.args[2]));
    return out;
  }
  void finishRunning(bool ok) {
    batch.handleTargetEvent(bridge.callsOf("startFirmwareUpdate").back().id, Kind::FirmwareFinished{ok, std::nullopt});
  }

  FixedWallClock wallClock;
  FakeFileDialog dialog;
  FakeFileReader reader;
  FakeFirmwareHost host{bridge};
  TaskScope operations;
  FirmwareBatch batch{bridge, store, toasts, waits, operations, changes, {wallClock, dialog, reader}, host};
};

// Only servos the host lists can be chosen; a chosen servo the host no longer lists is no target, even
// before the selection has been trimmed to the new list.
TEST_F(FirmwareBatchAlone, TheHostsListBoundsTheTargets) {
  ASSERT_TRUE(batch.firmwareFileParsed());
  batch.selectFirmwareServo(7);
  EXPECT_TRUE(batch.selectedFirmwareServos().empty());
  batch.selectAllFirmwareServos(true);
  EXPECT_EQ(batch.selectedFirmwareServos(), (std::set<std::int64_t>{2, 5, 9}));

  host.servos = {9, 5};
  batch.startUpgrade();
  EXPECT_EQ(host.startsSentWhenStarting, std::vector<std::size_t>{0});  // asked before the first target
  EXPECT_EQ(targets(), (std::vector<std::int64_t>{5}));
  finishRunning(true);
  EXPECT_EQ(targets(), (std::vector<std::int64_t>{5, 9}));
  finishRunning(true);
  EXPECT_FALSE(batch.firmwareUpgrading());
  ASSERT_TRUE(batch.firmwareReport().has_value());
  EXPECT_EQ(batch.firmwareReport()->successCount(), 2);

  EXPECT_TRUE(batch.keepListed(host.servos));
  EXPECT_EQ(batch.selectedFirmwareServos(), (std::set<std::int64_t>{5, 9}));
  EXPECT_FALSE(batch.keepListed(host.servos));
}

// A start the bridge refuses at once fails that target with the refusal's text; the batch goes on, and
// a port lost meanwhile skips the rest.
TEST_F(FirmwareBatchAlone, ARefusedStartFailsItsTargetAndTheBatchGoesOn) {
  bridge.onRequest = [](const BridgeCall& call) {
    if (call.op == "startFirmwareUpdate" && call.args[2] == BridgeArgument{std::int64_t{2}}) {
      throw std::runtime_error("queue full");
    }
  };
  batch.selectAllFirmwareServos(true);
  batch.startUpgrade();
  EXPECT_EQ(targets(), (std::vector<std::int64_t>{2, 5}));  // 2 refused, 5 running
  store.open = false;
  finishRunning(true);
  EXPECT_FALSE(batch.firmwareUpgrading());
  EXPECT_EQ(host.startsSentWhenStarting.size(), 1u);
  ASSERT_TRUE(batch.firmwareReport().has_value());
  const auto& results = batch.firmwareReport()->results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].outcome, FirmwareUpgradeOutcome::failed);
  ASSERT_TRUE(results[0].message.has_value());
  EXPECT_NE(results[0].message->find("queue full"), std::string::npos);
  EXPECT_EQ(results[1].outcome, FirmwareUpgradeOutcome::success);
  EXPECT_EQ(results[2].outcome, FirmwareUpgradeOutcome::skipped);
  EXPECT_EQ(results[2].message, store.tr("firmwareUpgrade.logs.upgradeNoConnection"));
}

}  // namespace
}  // namespace corvantis::state::testing
