// The parameter session on its own: a changed id and rate go through the host (which may fail to open
// the port again), and the automatic read keeps its cadence on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "app/state/parameter_session.hpp"
#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using I = std::int64_t;

class FakeParameterHost final : public ParameterSessionHost {
 public:
  std::optional<std::int64_t> parameterServo() const override { return servo; }
  bool servoListed(std::int64_t id) const override { return id == servo; }
  bool servoScanRunning() const override { return false; }
  void servoIdWritten(std::int64_t oldId, std::int64_t newId) override {
    written.emplace_back(oldId, newId);
    servo = newId;
  }
  async::Task<void> reopenPortAt(int rate) override {
    reopened.push_back(rate);
    if (reopenFails) throw StateError("无法打开串口");
    co_return;
  }
  std::optional<std::int64_t> servo = 1;
  std::vector<std::pair<std::int64_t, std::int64_t>> written;
  std::vector<int> reopened;
  bool reopenFails = false;
};

class ParameterSessionAlone : public ConcernTest {
 protected:
  ParameterSessionAlone() {
    store.open = true;
    bus[1] = snapshotOf(session.parameterState());
    bus[1].servoId = 1;
  }
  ~ParameterSessionAlone() override {
    session.stopRefresh();
    store.disposed = true;
    const auto disposed = std::make_exception_ptr(StateError("Store disposed"));
    waits.failWaits(disposed);
    session.failReads(disposed);
    waits.failSleeps(disposed);
    loop.runUntilIdle();
    EXPECT_EQ(operations.running(), 0u);
  }

  // Answers every request not yet answered as a bus of servos would: a register 5 write moves the servo
  // to its new id, a register 6 write sets its rate code.
  void answer() {
    while (answered < bridge.calls().size()) {
      const auto call = bridge.calls()[answered++];
      const auto servo = std::get<I>(call.args[0]);
      if (call.op == "readAllParameters" && unreadable.contains(servo)) {
        session.failRead(call.id, "读取参数失败");
      } else if (call.op == "readAllParameters") {
        session.handleSnapshot(call.id, {servo, bus.at(servo)});
      } else if (call.op == "writeParameter") {
        const auto value = std::get<std::vector<std::uint8_t>>(call.args[2]).at(0);
        const auto address = std::get<I>(call.args[1]);
        if (address == 6) bus.at(servo).baudrate = value;
        if (address == 5) {
          bus[value] = bus.at(servo);
          bus[value].servoId = value;
          bus.erase(servo);
        }
        waits.complete(call.id);
      }
      loop.runUntilIdle();
    }
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& call : bridge.calls()) {
      std::string text = call.op + "(" + std::to_string(std::get<I>(call.args[0]));
      if (call.op == "writeParameter") {
        text += ", " + std::to_string(std::get<I>(call.args[1])) + ", " +
                std::to_string(std::get<std::vector<std::uint8_t>>(call.args[2]).at(0));
      }
      out.push_back(text + ")");
    }
    return out;
  }

  FakeParameterHost host;
  TaskScope operations;
  ParameterSession session{loop, bridge, store, toasts, waits, operations, changes, host};
  std::map<I, ParameterSnapshot> bus;
  std::set<I> unreadable;  // reads of these fail
  std::size_t answered = 0;
};

// The id is written at the old id and the rate at the new one; the host then opens the port at the new
// rate. The host hears of the move as soon as the servo took its new id, also when a later step fails:
// the port does not open again, or the read-back at the new id fails.
TEST_F(ParameterSessionAlone, AnIdAndRateChangeGoThroughTheHost) {
  struct Case {
    const char* name;
    bool reopenFails;
    bool readBackFails;
    std::vector<std::string> requests;
    std::pair<std::string, std::string> toast;
  };
  const std::vector<Case> cases{
      {"reopened", false, false,
       {"readAllParameters(1)", "writeParameter(1, 5, 3)", "writeParameter(3, 6, 7)", "readAllParameters(3)"},
       {"success", "基本设置参数写入成功"}},
      {"port not opened", true, false,
       {"readAllParameters(1)", "writeParameter(1, 5, 3)", "writeParameter(3, 6, 7)"},
       {"error", "基本设置参数写入失败: 无法打开串口"}},
      {"read-back fails", false, true,
       {"readAllParameters(1)", "writeParameter(1, 5, 3)", "writeParameter(3, 6, 7)", "readAllParameters(3)"},
       {"error", "基本设置参数写入失败: 读取参数失败"}},
  };
  for (const auto& c : cases) {
    host.servo = 1;
    host.written.clear();
    host.reopened.clear();
    host.reopenFails = c.reopenFails;
    unreadable.clear();
    session.editParameterState() = models::ParameterState{};
    bus.clear();
    bus[1] = snapshotOf(session.parameterState());
    bus[1].servoId = 1;
    // The page shows servo 1's values; the user edits its id and rate.
    session.readAllParams();
    answer();
    advanceMs(2000);
    if (c.readBackFails) unreadable = {3};
    session.editParameterState().servoId = 3;
    session.markDirty("servoId");
    session.editParameterState().baudrate = 7;
    const auto from = bridge.calls().size();
    session.writeParams("basicSettings");
    EXPECT_TRUE(session.parameterBusy()) << c.name;
    answer();
    std::vector<std::string> sent = requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(from));
    EXPECT_EQ(sent, c.requests) << c.name;
    EXPECT_EQ(host.reopened, std::vector<int>{38400}) << c.name;
    EXPECT_EQ(host.written, (std::vector<std::pair<I, I>>{{1, 3}})) << c.name;
    EXPECT_FALSE(session.parameterBusy()) << c.name;
    EXPECT_EQ(operations.running(), 0u) << c.name;
    EXPECT_THAT(shownToasts(), ElementsAre(c.toast)) << c.name;
    advanceMs(2000);  // the toast expires
  }
}

// One read per period at the settings' rate (1000 ms at a rate of 0, never under 50 ms), none while
// the last is unanswered; its error lets the next go without a toast.
TEST_F(ParameterSessionAlone, TheAutoReadKeepsItsCadence) {
  store.view = "parameter-config";
  session.activateParameterConfig();  // its first read goes out at once
  loop.runUntilIdle();
  ASSERT_EQ(bridge.countOf("readAllParameters"), 1u);
  answer();
  const std::vector<std::pair<I, I>> periods{{0, 1000}, {1, 1000}, {10, 100}, {20, 50}, {40, 50}};
  for (const auto& [rate, period] : periods) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    values.setDataUpdateFreq(rate);
    session.scheduleRefresh();
    const auto from = bridge.countOf("readAllParameters");
    advanceMs(period - 1);
    EXPECT_EQ(bridge.countOf("readAllParameters"), from);
    advanceMs(1);
    ASSERT_EQ(bridge.countOf("readAllParameters"), from + 1);
    advanceMs(period * 3);
    EXPECT_EQ(bridge.countOf("readAllParameters"), from + 1);
    EXPECT_TRUE(session.failAutoRead(bridge.calls().back().id));
    advanceMs(period);
    EXPECT_EQ(bridge.countOf("readAllParameters"), from + 2);
    answer();
    session.stopRefresh();
  }
  EXPECT_THAT(shownToasts(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace corvantis::state::testing
