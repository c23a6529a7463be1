// Servo control on its own: the host names the servo to command and the listed ids; what becomes of
// the preview waiting behind the write in flight; how the sweeps end with the port or an upgrade.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/state/servo_control.hpp"
#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using I = std::int64_t;
using Args = std::vector<BridgeArgument>;

class FakeControlHost final : public ServoControlHost {
 public:
  std::optional<std::int64_t> commandServo(bool) override { return servo; }
  std::vector<int> commandIds() const override { return {1, 2}; }
  std::optional<std::int64_t> servo = 1;
};

class ServoControlAlone : public ConcernTest {
 protected:
  ~ServoControlAlone() override { control.stopTimers(); }
  std::vector<BridgeCall> writes() const { return bridge.callsOf("writePosition"); }

  FakeControlHost host;
  ServoControl control{loop, bridge, store, changes, host};
};

// The slider's first position goes out at once; the next waits behind it, and the way the write in
// flight ends decides whether it follows.
TEST_F(ServoControlAlone, TheWaitingPreviewFollowsOnlyACompletedWriteToTheSameServo) {
  struct Case {
    const char* name;
    std::function<void(RequestId)> end;
    std::vector<I> sent;
  };
  const std::vector<Case> cases{
      {"completed", [&](RequestId id) { control.handleOperationComplete(id, {"writePosition"}); }, {100, 200}},
      {"another operation completed", [&](RequestId id) { control.handleOperationComplete(id, {"writeParameter"}); },
       {100}},
      {"failed", [&](RequestId id) { control.previewFailed(id); }, {100}},
      {"servo no longer commanded",
       [&](RequestId id) {
         host.servo = 2;
         control.handleOperationComplete(id, {"writePosition"});
       },
       {100}},
      {"store disposed",
       [&](RequestId id) {
         store.disposed = true;
         control.handleOperationComplete(id, {"writePosition"});
       },
       {100}},
  };
  for (const auto& c : cases) {
    const auto before = writes().size();
    host.servo = 1;
    store.disposed = false;
    control.setPositionSlider(100);
    advanceMs(0);
    ASSERT_EQ(writes().size(), before + 1) << c.name;
    const auto inFlight = writes().back();
    EXPECT_EQ(inFlight.args, (Args{I{1}, std::string("normal"), true, I{0}, I{0}, I{100}, I{0}, std::vector<I>{1, 2}}))
        << c.name;
    control.setPositionSlider(200);
    c.end(inFlight.id);
    advanceMs(100);
    std::vector<I> sent;
    for (auto i = before; i < writes().size(); ++i) sent.push_back(std::get<I>(writes()[i].args[5]));
    EXPECT_EQ(sent, c.sent) << c.name;
    control.endPreviews();
    control.setPositionSlider(2047);  // back to the start for the next case, sent or not
    control.endPreviews();
  }
}

// The bridge ends the sweeps itself when the port closes: only the flags drop. An upgrade stops them:
// each running one gets its stop request.
TEST_F(ServoControlAlone, SweepsEndWithThePortAndStopForAnUpgrade) {
  struct Case {
    const char* name;
    void (ServoControl::*end)();
    std::vector<std::string> requests;
  };
  for (const auto& c : {Case{"port closed", &ServoControl::endSweeps, {}},
                        Case{"upgrade", &ServoControl::stopSweeps, {"stopAutoScan"}}}) {
    control.handleSweepEvent(Kind::AutoScanStarted{});
    control.handleSweepEvent(Kind::AutoStepStopped{});
    ASSERT_TRUE(control.autoScanRunning()) << c.name;
    const auto from = bridge.calls().size();
    (control.*c.end)();
    EXPECT_FALSE(control.autoScanRunning()) << c.name;
    EXPECT_FALSE(control.autoStepRunning()) << c.name;
    std::vector<std::string> requests;
    for (auto i = from; i < bridge.calls().size(); ++i) requests.push_back(bridge.calls()[i].op);
    EXPECT_EQ(requests, c.requests) << c.name;
  }
  // The sweep takes its range from the settings, rounded half away from zero.
  values.setAutoScanStart(-10.5);
  values.setAutoScanEnd(10.5);
  control.toggleAutoScan();
  EXPECT_EQ(bridge.calls().back().args,
            (Args{I{1}, I{-11}, I{11}, I{50}, std::string("normal"), I{0}, I{0}, I{0}, std::vector<I>{1, 2}}));
}

}  // namespace
}  // namespace corvantis::state::testing
