// Servo control on the manual clock: the values each command sends, the slider's preview writes and
// the sweeps.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using namespace std::chrono_literals;
using I = std::int64_t;
using Args = std::vector<BridgeArgument>;
using Ids = std::vector<std::int64_t>;

class ControlTest : public StoreTest {
 protected:
  // Servos 1 and 2 listed, 1 selected.
  AppStore& ready() {
    // The store is marked connected with servos 1 and 2 listed and 1 selected, so commands pass
    // the servo checks.
    auto& s = make();
    Access::connected(s) = true;
    Access::setServos(s, {1, 2});
    Access::selectedServoId(s) = 1;
    return s;
  }
  std::vector<BridgeCall> commands() const {
    std::vector<BridgeCall> out;
    for (const auto& c : bridge.calls()) {
      // The periodic polling requests are filtered out, leaving only the commands a test causes.
      if (c.op != "refreshPorts" && c.op != "checkConnection" && c.op != "readStatus") out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> commandNames() const {
    std::vector<std::string> out;
    for (const auto& c : commands()) out.push_back(c.op);
    return out;
  }
  // Answers a request as a finished position write.
  void complete(RequestId id) { deliver(id, Kind::OperationComplete{"writePosition"}); }
};

TEST_F(ControlTest, ADragSendsTheFirstPositionAtOnceThenOnlyTheNewestAtLeastSixteenMillisecondsApart) {
  auto& s = ready();
  struct Sent {
    async::Duration at;
    std::int64_t position;
  };
  std::vector<Sent> sent;
  std::vector<async::Timer> answers;
  bridge.onRequest = [&](const BridgeCall& call) {
    if (call.op != "writePosition") return;
    // Only the position at index 5 varies; mode "normal", the listed ids {1, 2} and the other
    // fields stay fixed across the drag.
    EXPECT_EQ(call.args, (Args{I{1}, std::string("normal"), true, I{0}, I{0}, call.args[5], I{0}, Ids{1, 2}}));
    sent.push_back({loop.now(), std::get<std::int64_t>(call.args[5])});
    // The bridge answers each write 5 ms later.
    answers.push_back(loop.setTimeout(5ms, [this, id = call.id] {
      bridge.deliver(ServoEvent{id, Kind::OperationComplete{"writePosition"}});
    }));
  };
  const auto start = loop.now();
  for (int i = 0; i < 100; ++i) {
    s.setPositionSlider(1000 + i);
    // 100 moves 0.5 ms apart: the slider reaches 1000 + 2t at t ms, and the last move, 1099,
    // happens at 49.5 ms.
    loop.advance(500us);
  }
  advanceMs(200);

  std::vector<std::int64_t> at;
  for (const auto& w : sent) at.push_back((w.at - start) / 1ms);
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 16, 32, 48, 64}));
  // The value current at each send: intermediate positions are skipped and the last goes out once.
  std::vector<std::int64_t> positions;
  for (const auto& w : sent) positions.push_back(w.position);
  // At 16 ms the latest move is 1031 (i = 31, set before the clock reached 16); 32 ms gives 1063
  // and 48 ms gives 1095. 1099, set after the 48 ms send, goes out 16 ms later at 64.
  EXPECT_EQ(positions, (std::vector<std::int64_t>{1000, 1031, 1063, 1095, 1099}));
  EXPECT_EQ(s.positionSlider(), 1099);
  EXPECT_EQ(s.controlTarget(), 1099);
  // Dragging the slider switched torque output on by itself.
  EXPECT_TRUE(s.torqueOutput());
}

TEST_F(ControlTest, SliderMovesNotifyAtMostOncePerSixteenMilliseconds) {
  auto& s = ready();
  s.toggleTorqueOutput(true);
  int notifications = 0;
  auto subscription = s.addListener([&] { ++notifications; });
  s.setPositionSlider(100);
  advanceMs(5);
  s.setPositionSlider(200);
  s.setPositionSlider(200 + 1e-10);  // no change
  EXPECT_EQ(notifications, 0);
  advanceMs(11);
  // The first move is reported once, 16 ms after it (5 + 11); the moves in between and the 1e-10
  // step raise no extra notification.
  EXPECT_EQ(notifications, 1);
  advanceMs(100);
  EXPECT_EQ(notifications, 1);
  // Out of range: clamped.
  s.setPositionSlider(9000);
  // 9000 is clamped to the slider's top, 4095.
  EXPECT_EQ(s.positionSlider(), 4095);
}

TEST_F(ControlTest, AWaitingPreviewIsDroppedWhenTheModeOrTheSelectionChanges) {
  struct Change {
    const char* name;
    void (*apply)(AppStore&);
  };
  const Change changes[] = {
      {"mode", [](AppStore& s) { s.setOperationMode("sync"); }},
      {"selection", [](AppStore& s) { s.activateServo(2); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    auto& s = ready();
    const auto before = bridge.countOf("writePosition");
    s.setPositionSlider(100);
    // Lets the first preview go out; the 200 set next waits behind that write in flight.
    advanceMs(0);
    const auto inFlight = bridge.callsOf("writePosition").back().id;
    s.setPositionSlider(200);
    change.apply(s);
    EXPECT_FALSE(Access::hasPendingPreview(s));
    complete(inFlight);
    advanceMs(100);
    // The dropped preview is never sent, even after the in-flight write is answered: only one
    // write went out.
    EXPECT_EQ(bridge.countOf("writePosition"), before + 1);
    // Each change runs against a fresh store.
    destroy();
  }
}

// The inputs, the values the write carries, the target the store keeps and where the slider ends
// up.
struct TargetCase {
  double target;
  double speed;
  std::int64_t sentTarget;
  std::int64_t sentSpeed;
  double storedTarget;
  double slider;
};

class ApplyPositionTest : public ControlTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ApplyPositionTest, SendsTheTargetRoundedHalfAwayFromZeroAndMovesTheSliderWithinItsRange) {
  auto& s = ready();
  const auto& c = GetParam();
  s.setControlTarget(c.target);
  s.setControlSpeed(c.speed);
  // -0.5 rounds half away from zero to -1, as the arguments show; the 0.4 run time rounds to 0.
  s.setAcceleration(-0.5);
  s.setRunTime(0.4);
  s.setOperationMode("sync");
  s.applyPosition();
  EXPECT_EQ(s.controlTarget(), c.storedTarget);
  EXPECT_EQ(s.positionSlider(), c.slider);
  EXPECT_TRUE(s.torqueOutput());
  EXPECT_EQ(commands(), (std::vector<BridgeCall>{{bridge.nextId() - 1, "writePosition",
                                                  Args{I{1}, std::string("sync"), false, I{-1}, c.sentSpeed,
                                                       c.sentTarget, I{0}, Ids{1, 2}}}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplyPositionTest,
                         ::testing::Values(TargetCase{5000, 10, 5000, 10, 5000, 4095},
                                           TargetCase{-40000, 2.5, -30719, 3, -30719, 0},
                                           TargetCase{2.5, -2.5, 3, -3, 2.5, 2.5},
                                           TargetCase{-2.5, 0.49, -3, 0, -2.5, 0}));

TEST_F(ControlTest, ACommandWithoutAValidServoWarnsAndSendsNothing) {
  auto& s = make();
  s.toggleTorqueOutput(true);
  EXPECT_FALSE(s.torqueOutput());
  s.applyPosition();
  s.setMiddle();
  Access::setServos(s, {2});
  Access::selectedServoId(s) = 1;
  s.toggleAutoScan();
  // With nothing selected, the torque switch, the position and the middle command are all refused,
  // and between them they leave one warning; the auto scan, with servo 1 missing from {2}, leaves
  // the second.
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(toasts(), (std::vector<std::pair<std::string, std::string>>{
                          {"warning", "请先在舵机管理中选择要操作的舵机"},
                          {"warning", "选中的舵机不在当前舵机列表中，请重新扫描并选择舵机"}}));
  // With an empty list the selection is used as it is.
  Access::setServos(s, {});
  // The middle command writes 128 to address 40 of servo 1.
  s.setMiddle();
  EXPECT_EQ(commands().back(), (BridgeCall{bridge.nextId() - 1, "writeParameter",
                                           Args{I{1}, I{40}, std::vector<std::uint8_t>{128}}}));
}

TEST_F(ControlTest, TheTorqueSwitchSendsTheModeAndTheListedIdsAndSwitchingOffDropsThePreview) {
  auto& s = ready();
  s.setOperationMode("sync");
  s.toggleTorqueOutput(true);
  // Switching on again while it is already on sends nothing more.
  s.toggleTorqueOutput(true);
  EXPECT_EQ(commands(), (std::vector<BridgeCall>{{bridge.nextId() - 1, "writeTorque",
                                                  Args{I{1}, true, std::string("sync"), Ids{1, 2}}}}));
  s.setPositionSlider(300);
  // The preview has not been sent yet; switching torque off drops it, so no writePosition appears.
  s.toggleTorqueOutput(false);
  advanceMs(100);
  EXPECT_EQ(commandNames(), (std::vector<std::string>{"writeTorque", "writeTorque"}));
  EXPECT_FALSE(s.torqueOutput());
}

TEST_F(ControlTest, TheActionIsSentOnlyInAsyncModeAfterThePendingPreview) {
  for (const std::string mode : {"normal", "sync"}) {
    auto& s = ready();
    s.setOperationMode(mode);
    s.executeAsyncAction();
    // In "normal" and "sync" mode the action sends nothing and leaves torque off.
    EXPECT_TRUE(commands().empty()) << mode;
    EXPECT_FALSE(s.torqueOutput());
    destroy();
  }
  auto& s = ready();
  s.setOperationMode("async");
  s.setPositionSlider(100);
  advanceMs(0);
  s.setPositionSlider(150);  // waits behind the write in flight
  s.executeAsyncAction();
  const auto calls = commands();
  ASSERT_EQ(commandNames(), (std::vector<std::string>{"writePosition", "writePosition", "executeAction"}));
  // The waiting preview, 150 in "async" mode, is flushed before executeAction.
  EXPECT_EQ(calls[1].args[5], BridgeArgument{I{150}});
  EXPECT_EQ(calls[1].args[1], BridgeArgument{std::string("async")});
  advanceMs(100);
  EXPECT_EQ(commands().size(), 3u);
}

TEST_F(ControlTest, StartingOneSweepStopsTheOtherFirst) {
  auto& s = ready();
  s.setAutoScanDelay(49.5);
  // The delay of 49.5 goes out as 50 and the step count of 2.5 as 3.
  s.setAutoStepCount(2.5);
  s.toggleAutoScan();
  EXPECT_TRUE(s.torqueOutput());
  const auto scanStart = commands().back();
  EXPECT_EQ(scanStart, (BridgeCall{scanStart.id, "startAutoScan",
                                   Args{I{1}, I{2048}, I{3300}, I{50}, std::string("normal"), I{0}, I{0}, I{0},
                                        Ids{1, 2}}}));
  deliver(scanStart.id, Kind::AutoScanStarted{});
  ASSERT_TRUE(s.autoScanRunning());

  // The step sweep while the scan runs: the scan's stop goes out first and its flag drops at once.
  s.toggleAutoStep();
  // The scan's flag drops as soon as its stop is sent; the step sweep's flag rises only with
  // AutoStepStarted at 998.
  EXPECT_FALSE(s.autoScanRunning());
  EXPECT_FALSE(s.autoStepRunning());
  const auto calls = commands();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2].op, "stopAutoScan");
  EXPECT_EQ(calls.back(), (BridgeCall{calls.back().id, "startAutoStep",
                                      Args{I{1}, I{777}, I{3333}, I{3}, I{10}, std::string("normal"), I{0}, I{0},
                                           I{0}, Ids{1, 2}}}));
  deliver(calls.back().id, Kind::AutoStepStarted{});
  EXPECT_TRUE(s.autoStepRunning());

  // Toggling the running sweep stops it and starts nothing.
  s.toggleAutoStep();
  EXPECT_EQ(commandNames().back(), "stopAutoStep");
  // The stop is the only request added: the count goes from three to four.
  EXPECT_EQ(commands().size(), 4u);
}

}  // namespace
}  // namespace corvantis::state::testing
