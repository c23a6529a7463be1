// Parameter read, write and verify over the recording bridge, with a small servo bus that answers the
// store's requests; the auto-read step on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Toasts = std::vector<std::pair<std::string, std::string>>;
using Ids = std::vector<std::int64_t>;

std::int64_t integer(const BridgeArgument& argument) { return std::get<std::int64_t>(argument); }

class ParameterOperations : public StoreTest {
 public:
  ParameterOperations() { start(); }
  // A new store with servos 1 and 2 listed, servo 1 selected and its values shown, and a bus with a fresh
  // servo 1 only.
  void start(bool open = true) {
    make();
    Access::connected(s()) = open;
    Access::currentPort(s()) = "/dev/ttyV0";
    Access::setServos(s(), {1, 2});
    Access::selectedServoId(s()) = 1;
    Access::parameterSource(s()) = 1;  // the page shows servo 1's values
    servos.clear();
    servos[1] = snapshotOf(models::ParameterState{});
    servos[1].servoId = 1;
    answered = bridge.calls().size();
  }
  AppStore& s() { return *store; }
  using StoreTest::deliver;

  // Answers every request not yet answered, as a bus of servos would, until none is left or the next
  // one is a `holdAt` request, left on its way. A servo listed in `stuck` takes no register write.
  void answer(std::string_view holdAt = {}) {
    while (answered < bridge.calls().size()) {
      if (bridge.calls()[answered].op == holdAt) return;
      const auto call = bridge.calls()[answered++];
      if (call.op == "readAllParameters") {
        const auto id = integer(call.args[0]);
        if (servos.contains(id) && !unreadable.contains(id)) {
          deliver(call.id, Kind::Parameters{id, servos[id]});
        } else {
          deliver(call.id, Kind::Error{"读取参数失败"});
        }
      } else if (call.op == "writeParameter" && integer(call.args[1]) == failingAddress) {
        deliver(call.id, Kind::Error{"写入参数失败"});
      } else if (call.op == "writeParameter") {
        write(integer(call.args[0]), static_cast<int>(integer(call.args[1])),
              std::get<std::vector<std::uint8_t>>(call.args[2]));
        deliver(call.id, Kind::OperationComplete{"writeParameter"});
      } else if (call.op == "disconnect") {
        deliver(call.id, Kind::Disconnected{});
      } else if (call.op == "connect" && connectFails) {
        deliver(call.id, Kind::Error{"无法打开串口"});
      } else if (call.op == "connect") {
        deliver(call.id, Kind::Connected{std::get<std::string>(call.args[0]), integer(call.args[1])});
      }
    }
  }

  std::string lastOp() const { return bridge.calls().back().op; }

  // Answers the latest request, a parameter read, and nothing else.
  void answerReadsOnly() {
    const auto call = bridge.calls().back();
    ASSERT_EQ(call.op, "readAllParameters");
    answered = bridge.calls().size();
    deliver(call.id, Kind::Parameters{integer(call.args[0]), servos[integer(call.args[0])]});
  }

  void write(std::int64_t id, int address, const std::vector<std::uint8_t>& data) {
    if (stuck.contains(id)) return;
    auto& servo = servos.at(id);
    const std::int64_t value = data.size() == 2 ? data[0] | (data[1] << 8) : data[0];
    static const std::map<int, std::int64_t ParameterSnapshot::*> fields{
        {5, &ParameterSnapshot::servoId},           {6, &ParameterSnapshot::baudrate},
        {21, &ParameterSnapshot::positionP},        {22, &ParameterSnapshot::positionD},
        {23, &ParameterSnapshot::positionI},        {33, &ParameterSnapshot::runningMode},
        {34, &ParameterSnapshot::overloadTorque},   {35, &ParameterSnapshot::overloadTime},
        {36, &ParameterSnapshot::overloadThreshold}};
    if (auto field = fields.find(address); field != fields.end()) servo.*(field->second) = value;
    if (address == 5) {
      // The servo answers at its new id from now on.
      servos[value] = servo;
      servos.erase(id);
    }
  }

  // Each request as "op(arguments)" with integers and byte lists spelled out.
  std::vector<std::string> requests(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < bridge.calls().size(); ++i) {
      const auto& call = bridge.calls()[i];
      if (call.op == "refreshPorts" || call.op == "checkConnection") continue;
      std::string text = call.op + "(";
      for (std::size_t a = 0; a < call.args.size(); ++a) {
        if (a) text += ", ";
        const auto& arg = call.args[a];
        if (auto* n = std::get_if<std::int64_t>(&arg)) text += std::to_string(*n);
        if (auto* t = std::get_if<std::string>(&arg)) text += *t;
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&arg)) {
          text += "[";
          for (std::size_t b = 0; b < bytes->size(); ++b) text += (b ? "," : "") + std::to_string((*bytes)[b]);
          text += "]";
        }
      }
      out.push_back(text + ")");
    }
    return out;
  }

  Ids listedIds() {
    Ids ids;
    for (const auto& servo : *s().servos()) ids.push_back(servo.id);
    return ids;
  }

  std::map<std::int64_t, ParameterSnapshot> servos;
  std::set<std::int64_t> stuck;
  std::set<std::int64_t> unreadable;  // reads of these fail
  bool connectFails = false;
  std::int64_t failingAddress = -1;  // a write to it fails
  std::size_t answered = 0;
};

TEST_F(ParameterOperations, AnIdChangeWritesTheOldIdReadsTheNewOneAndFollowsIt) {
  answered = bridge.calls().size();
  const auto from = bridge.calls().size();
  s().editParameterState().servoId = 3;
  s().markDirty("servoId");
  s().markDirty("positionP");
  s().writeParams("basicSettings");
  // Busy and the first read go out inside the call.
  EXPECT_TRUE(s().parameterBusy());
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)"));

  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "writeParameter(1, 5, [3])", "readAllParameters(3)"));
  EXPECT_EQ(listedIds(), (Ids{3, 2}));
  EXPECT_EQ(s().selectedServoId(), 3);
  EXPECT_EQ(s().dirtyParameterFields(), (std::set<std::string>{"positionP"}));
  EXPECT_FALSE(s().parameterBusy());
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"success", "基本设置参数写入成功"}));
}

TEST_F(ParameterOperations, AnIdChangeTellsTheFirmwarePageThatTheOldIdLeftItsSelection) {
  answered = bridge.calls().size();
  Access::firmwareSelection(s()) = {1, 2};
  const auto revision = s().firmwareRevision.value();
  s().editParameterState().servoId = 3;
  s().markDirty("servoId");
  s().writeParams("basicSettings");
  answer();
  EXPECT_EQ(listedIds(), (Ids{3, 2}));
  EXPECT_EQ(Access::firmwareSelection(s()), (std::set<std::int64_t>{2}));
  EXPECT_EQ(s().firmwareRevision.value(), revision + 1);
}

// An operation that started on servo 1 ends after the user picked servo 2 and began editing it.
struct RaceCase {
  const char* name;
  void (*start)(AppStore& s);
  Ids listedAfter;
  friend void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }
};

class ParameterSelectionRace : public ParameterOperations, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(ParameterSelectionRace, TheResultStaysOffTheNewlySelectedServosPage) {
  servos[1].positionP = 77;
  answered = bridge.calls().size();
  GetParam().start(s());
  s().activateServo(2);
  s().editParameterState().positionD = 5;
  s().markDirty("positionD");
  const auto shown = s().parameterState();
  answer();
  EXPECT_FALSE(s().parameterBusy());
  EXPECT_EQ(s().selectedServoId(), 2);
  EXPECT_EQ(s().parameterState(), shown);
  EXPECT_EQ(s().dirtyParameterFields(), (std::set<std::string>{"positionD"}));
  // The servo that was written still answers at its new id.
  EXPECT_EQ(listedIds(), GetParam().listedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ParameterSelectionRace,
    ::testing::Values(RaceCase{"ReadAll", [](AppStore& s) { s.readAllParams(); }, {1, 2}},
                      RaceCase{"ReadGroup", [](AppStore& s) { s.readParams("positionLoopParams"); }, {1, 2}},
                      RaceCase{"WriteGroupWithAnIdChange",
                               [](AppStore& s) {
                                 s.editParameterState().servoId = 3;
                                 s.markDirty("servoId");
                                 s.writeParams("basicSettings");
                               },
                               {3, 2}},
                      RaceCase{"WriteAllWithAnIdChange",
                               [](AppStore& s) {
                                 s.editParameterState().servoId = 4;
                                 s.markDirty("servoId");
                                 s.writeAllParams();
                               },
                               {4, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The page's values are not the selected servo's: a write would copy them onto it (and its id with them).
// Every write is refused before anything is sent, until the selected servo's own values are shown.
TEST_F(ParameterOperations, AWriteWithValuesNotReadFromTheSelectedServoIsRefused) {
  struct Case {
    const char* name;
    void (*setUp)(AppStore& s);
    void (*write)(AppStore& s);
  };
  const std::vector<Case> cases{
      {"another servo picked, basic group", [](AppStore& s) { s.activateServo(2); },
       [](AppStore& s) { s.writeParams("basicSettings"); }},
      {"another servo picked, one group", [](AppStore& s) { s.activateServo(2); },
       [](AppStore& s) { s.writeParams("ledAlert"); }},
      {"another servo picked, write all", [](AppStore& s) { s.activateServo(2); },
       [](AppStore& s) { s.writeAllParams(); }},
      {"nothing read yet", [](AppStore& s) { AppStoreTestAccess::parameterSource(s).reset(); },
       [](AppStore& s) { s.writeAllParams(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Access::selectedServoId(s()) = 1;
    Access::parameterSource(s()) = 1;
    c.setUp(s());
    const auto from = bridge.calls().size();
    c.write(s());
    loop.runUntilIdle();
    EXPECT_THAT(requests(from), IsEmpty());
    EXPECT_FALSE(s().parameterBusy());
    EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"warning", "请先读取所选舵机的参数"}));
    advanceMs(1700);
  }

  // Servo 2's own values: its write goes out, and its id, untouched by the user, is not written.
  servos[2] = servos[1];
  servos[2].servoId = 2;
  s().activateServo(2);
  answered = bridge.calls().size();
  s().readAllParams();
  answer();
  const auto from = bridge.calls().size();
  s().writeParams("basicSettings");
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(2)", "readAllParameters(2)"));
}

// Register 5 is written only when the user changed the id field, not because the page's id differs
// from the servo's.
TEST_F(ParameterOperations, AnIdTheUserDidNotEditIsNotWritten) {
  answered = bridge.calls().size();
  const auto from = bridge.calls().size();
  s().editParameterState().servoId = 5;
  s().writeParams("basicSettings");
  answer();
  EXPECT_EQ(bridge.countOf("writeParameter"), 0u);
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "readAllParameters(1)"));
}

// An id another listed servo already holds would give two servos one id on the bus.
TEST_F(ParameterOperations, AnIdAnotherListedServoHoldsIsRefused) {
  for (auto write : {+[](AppStore& s) { s.writeParams("basicSettings"); }, +[](AppStore& s) { s.writeAllParams(); }}) {
    const auto from = bridge.calls().size();
    s().editParameterState().servoId = 2;
    s().markDirty("servoId");
    write(s());
    loop.runUntilIdle();
    EXPECT_THAT(requests(from), IsEmpty());
    EXPECT_FALSE(s().parameterBusy());
    EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"warning", "舵机ID 2 已被列表中的其他舵机使用"}));
    advanceMs(1700);
  }
}

// A scan empties the list and fills it again as it finds servos: until it ends, an id it does not list
// may still be held on the bus. Only a write that changes the id waits for the scan.
TEST_F(ParameterOperations, AnIdChangeIsRefusedWhileAScanRunsAndCheckedAgainstTheListItFound) {
  s().startScan();
  const auto scan = bridge.callsOf("startScan").back().id;
  deliver(scan, Kind::ScanStarted{});
  deliver(scan, Kind::ServoFound{ServoListItem{1, "Unknown", "v1.2", 2048, 31.0, 5, "正常"}});
  answered = bridge.calls().size();
  const auto tryId = [&](std::int64_t id, void (*write)(AppStore&)) {
    advanceMs(1700);  // the toasts of the try before are gone
    const auto from = bridge.calls().size();
    s().editParameterState().servoId = id;
    s().markDirty("servoId");
    write(s());
    loop.runUntilIdle();
    return requests(from);
  };
  const auto basic = +[](AppStore& s) { s.writeParams("basicSettings"); };
  const auto all = +[](AppStore& s) { s.writeAllParams(); };
  for (auto write : {basic, all}) {
    EXPECT_THAT(tryId(2, write), IsEmpty());
    EXPECT_FALSE(s().parameterBusy());
    EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"warning", "扫描进行中，舵机列表尚不完整，请在扫描结束后再修改舵机ID"}));
  }
  // The id edited back: nothing to wait for.
  EXPECT_THAT(tryId(1, basic), ElementsAre("readAllParameters(1)"));
  answer();
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"success", "基本设置参数写入成功"}));

  deliver(scan, Kind::ServoFound{ServoListItem{2, "Unknown", "v1.2", 1000, 30.0, 0, "正常"}});
  deliver(scan, Kind::ScanComplete{true, {1, 2}, 2});
  EXPECT_THAT(tryId(2, basic), IsEmpty());
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"warning", "舵机ID 2 已被列表中的其他舵机使用"}));
  EXPECT_THAT(tryId(3, basic), ElementsAre("readAllParameters(1)"));
  answer();
  EXPECT_EQ(listedIds(), (Ids{3, 2}));
}

// Register 5 was written and the servo took its new id; a later step fails. The list and the selection
// follow it all the same, so the retry the failure invites reaches the servo.
TEST_F(ParameterOperations, AnIdWrittenIsFollowedWhenALaterStepFails) {
  struct Case {
    const char* name;
    void (*start)(ParameterOperations& t);
    std::string failure;
  };
  const std::vector<Case> cases{
      {"write all, a later group refused",
       [](ParameterOperations& t) {
         t.failingAddress = 24;
         t.s().writeAllParams();
       },
       "写入全部参数失败: 写入参数失败"},
      {"basic group, the read-back fails",
       [](ParameterOperations& t) {
         t.unreadable = {3};
         t.s().writeParams("basicSettings");
       },
       "基本设置参数写入失败: 读取参数失败"},
      {"basic group, the port does not open at the new rate",
       [](ParameterOperations& t) {
         t.connectFails = true;
         t.s().editParameterState().baudrate = 7;
         t.s().writeParams("basicSettings");
       },
       "基本设置参数写入失败: 无法打开串口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    destroy();
    start();
    failingAddress = -1;
    unreadable.clear();
    connectFails = false;
    s().editParameterState().servoId = 3;
    s().markDirty("servoId");
    c.start(*this);
    answer();
    advanceMs(100);  // the reopen's pause
    answer();
    EXPECT_FALSE(s().parameterBusy());
    EXPECT_THAT(toasts(), ::testing::Contains(Toasts::value_type{"error", c.failure}));
    EXPECT_EQ(listedIds(), (Ids{3, 2}));
    EXPECT_EQ(s().selectedServoId(), 3);
    unreadable.clear();
    // The page still shows the servo's values, now at id 3: a retry of the write is not refused.
    const auto retry = bridge.calls().size();
    s().writeAllParams();
    EXPECT_THAT(requests(retry), ElementsAre("readAllParameters(3)"));
    answer();
    EXPECT_THAT(toasts(), ::testing::Not(::testing::Contains(Toasts::value_type{"warning", "请先读取所选舵机的参数"})));
    const auto from = bridge.calls().size();
    s().readAllParams();
    EXPECT_THAT(requests(from), ElementsAre("readAllParameters(3)"));
    answer();
  }
}

// The servo picked while an operation ran is read as soon as it ends, so a write on it is not refused
// until the next periodic read.
TEST_F(ParameterOperations, AServoPickedDuringAnOperationIsReadAsSoonAsItEnds) {
  servos[2] = servos[1];
  servos[2].servoId = 2;
  s().setCurrentView("parameter-config");
  loop.runUntilIdle();
  answer();  // the page's first read shows servo 1
  const auto from = bridge.calls().size();
  s().readAllParams();
  s().activateServo(2);
  loop.runUntilIdle();  // the page is busy: its read of servo 2 waits
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)"));
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "readAllParameters(2)"));
  const auto write = bridge.calls().size();
  s().writeParams("ledAlert");
  EXPECT_THAT(requests(write), ElementsAre("readAllParameters(2)"));
  EXPECT_THAT(toasts(), ::testing::Not(::testing::Contains(Toasts::value_type{"warning", "请先读取所选舵机的参数"})));
}

// A read whose answer came after the user picked another servo was not shown: it claims no success.
TEST_F(ParameterOperations, AReadShowsItsToastOnlyWhenItsValuesWereShown) {
  struct Case {
    const char* name;
    void (*read)(AppStore& s);
    Toasts::value_type toast;
  };
  const std::vector<Case> cases{
      {"one group", [](AppStore& s) { s.readParams("positionLoopParams"); }, {"info", "位置闭环参数已恢复"}},
      {"all groups", [](AppStore& s) { s.readAllParams(); }, {"success", "全部参数读取成功"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answered = bridge.calls().size();
    c.read(s());
    s().activateServo(2);
    answer();
    EXPECT_THAT(toasts(), IsEmpty());
    s().activateServo(1);
    c.read(s());
    answer();
    EXPECT_THAT(toasts(), ElementsAre(c.toast));
    advanceMs(1700);
  }
}

// While the servo shut the port to come back at a new rate, the pause between close and open.
struct ReopenCase {
  const char* name;
  void (*duringPause)(ParameterOperations& t);
  friend void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.name; }
};

class ParameterReopen : public ParameterOperations, public ::testing::WithParamInterface<ReopenCase> {};

// The port that was open is opened again, once, at the new rate, which is then kept.
TEST_P(ParameterReopen, OpensThePortThatWasOpenOnceAtTheNewRate) {
  Access::selectedPort(s()) = "COM7";  // the user's choice of long ago, plugged in since
  answered = bridge.calls().size();
  const auto from = bridge.calls().size();
  s().editParameterState().baudrate = 7;
  s().writeParams("basicSettings");
  answer();
  ASSERT_EQ(lastOp(), "disconnect");
  ASSERT_FALSE(s().connected());
  GetParam().duringPause(*this);
  EXPECT_EQ(s().currentPort(), "/dev/ttyV0");
  EXPECT_EQ(bridge.countOf("connect"), 0u);
  advanceMs(100);
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "writeParameter(1, 6, [7])", "disconnect()",
                                          "connect(/dev/ttyV0, 38400)", "readAllParameters(1)"));
  EXPECT_TRUE(s().connected());
  EXPECT_EQ(s().baudRate(), 38400);
  EXPECT_THAT(toasts(), ::testing::Contains(Toasts::value_type{"success", "基本设置参数写入成功"}));
  advanceMs(250);
  ASSERT_FALSE(settings.writes.empty());
  EXPECT_EQ(settings.writes.back()["selected_baudrate"], 38400);
}

INSTANTIATE_TEST_SUITE_P(
    Pause, ParameterReopen,
    ::testing::Values(ReopenCase{"APortListNamingTheSavedChoice",
                                 [](ParameterOperations& t) {
                                   t.deliver(900, ServoEventKind::Ports{{SerialPortInfo{"COM7"}, SerialPortInfo{"/dev/ttyV0"}}});
                                 }},
                      ReopenCase{"AConnectClick", [](ParameterOperations& t) { t.s().toggleConnect(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Disposed while the port is shut: the servo already talks at the new rate, and that rate is saved.
TEST_F(ParameterOperations, DisposalDuringAReopenSavesTheNewRate) {
  answered = bridge.calls().size();
  s().editParameterState().baudrate = 7;
  s().writeParams("basicSettings");
  answer();
  ASSERT_EQ(lastOp(), "disconnect");
  s().dispose();
  loop.runUntilIdle();
  ASSERT_FALSE(settings.writes.empty());
  EXPECT_EQ(settings.writes.back()["selected_baudrate"], 38400);
  EXPECT_EQ(bridge.countOf("connect"), 0u);
}

TEST_F(ParameterOperations, AnUnchangedBasicGroupWritesNothingButReadsTwiceAndVerifies) {
  answered = bridge.calls().size();
  const auto from = bridge.calls().size();
  s().writeParams("basicSettings");
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "readAllParameters(1)"));
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"success", "基本设置参数写入成功"}));
}

TEST_F(ParameterOperations, ABaudChangeReopensThePortAtTheNewRateAfterAPauseAndSavesIt) {
  answered = bridge.calls().size();
  const auto from = bridge.calls().size();
  s().editParameterState().baudrate = 7;
  s().writeParams("basicSettings");
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "writeParameter(1, 6, [7])", "disconnect()"));
  advanceMs(99);
  answer();
  EXPECT_EQ(bridge.countOf("connect"), 0u);
  advanceMs(1);
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "writeParameter(1, 6, [7])", "disconnect()",
                                          "connect(/dev/ttyV0, 38400)", "readAllParameters(1)"));
  EXPECT_EQ(s().baudRate(), 38400);
  EXPECT_EQ(s().selectedPort(), "/dev/ttyV0");
  // The reconnect shows its two connection toasts before the write's own.
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"success", "串口连接已断开"},
                                    Toasts::value_type{"success", "成功连接到串口 /dev/ttyV0（波特率: 38400）"},
                                    Toasts::value_type{"success", "基本设置参数写入成功"}));
  advanceMs(250);  // the debounced save
  ASSERT_FALSE(settings.writes.empty());
  EXPECT_EQ(settings.writes.back()["selected_baudrate"], 38400);
  EXPECT_EQ(settings.writes.back()["selected_port"], "/dev/ttyV0");
}

TEST_F(ParameterOperations, TheReopenAfterABaudChangeEndsTheSweepsThatTheBridgeStopped) {
  deliver(40, Kind::AutoScanStarted{});
  deliver(41, Kind::AutoStepStarted{});
  answered = bridge.calls().size();
  s().editParameterState().baudrate = 7;
  s().writeParams("basicSettings");
  answer();
  advanceMs(100);
  answer();
  EXPECT_TRUE(s().connected());
  EXPECT_FALSE(s().autoScanRunning());
  EXPECT_FALSE(s().autoStepRunning());
  // The first click starts the sweep again rather than stopping one that no longer runs.
  s().toggleAutoScan();
  EXPECT_EQ(bridge.countOf("stopAutoScan"), 0u);
  EXPECT_EQ(lastOp(), "startAutoScan");
}

// The servo took the new rate but the port was not open again at it: closed before the write, by a
// Disconnect click while register 6 was on its way, or by one while the reopen closed the port. The
// port stays closed, the write says how far it got, and the new rate is the port's from now on.
TEST_F(ParameterOperations, ARateTheServoTookIsThePortsRateAlsoWhenThePortWasClosedBeforeTheReopen) {
  struct Case {
    const char* name;
    const char* holdAt;  // the request the click comes before the answer of
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases{
      {"closed before the write", nullptr, {"readAllParameters(1)", "writeParameter(1, 6, [7])"}},
      {"a click while register 6 is written", "writeParameter",
       {"readAllParameters(1)", "writeParameter(1, 6, [7])", "disconnect()"}},
      {"a click while the reopen closes the port", "disconnect",
       {"readAllParameters(1)", "writeParameter(1, 6, [7])", "disconnect()", "disconnect()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    destroy();
    settings.stored = SettingsMap::object();
    start(c.holdAt != nullptr);
    const auto from = bridge.calls().size();
    s().editParameterState().baudrate = 7;
    s().writeParams("basicSettings");
    if (c.holdAt) {
      answer(c.holdAt);
      ASSERT_EQ(lastOp(), c.holdAt);
      s().toggleConnect();
    }
    answer();
    advanceMs(100);
    answer();
    EXPECT_THAT(requests(from), ::testing::ElementsAreArray(c.requests));
    EXPECT_FALSE(s().connected());
    EXPECT_EQ(s().baudRate(), 38400);
    EXPECT_FALSE(s().parameterBusy());
    EXPECT_THAT(toasts(), ::testing::Contains(Toasts::value_type{
                              "error", "基本设置参数写入失败: 串口在以新波特率重新打开前已关闭，舵机现在的波特率为 38400"}));
    EXPECT_THAT(toasts(), ::testing::Not(::testing::Contains(Toasts::value_type{"success", "基本设置参数写入成功"})));
    advanceMs(250);
    EXPECT_EQ(settings.stored.value("selected_baudrate", 0), 38400);
    // The next connect is at the servo's rate.
    s().toggleConnect();
    EXPECT_EQ(requests().back(), "connect(/dev/ttyV0, 38400)");
  }
}

// A connect of the reopen already on its way when the user disconnects is one the user gave up: its
// answer changes nothing, and the user's disconnect, behind it in the bridge's queue, closes the port.
TEST_F(ParameterOperations, ADisconnectClickWhileTheReopensConnectIsOnItsWayCancelsIt) {
  answered = bridge.calls().size();
  s().editParameterState().baudrate = 7;
  s().writeParams("basicSettings");
  answer();
  advanceMs(100);
  ASSERT_EQ(lastOp(), "connect");
  Access::connected(s()) = true;  // shown open meanwhile (as a late answer of an automatic reconnect can)
  s().toggleConnect();
  answer();
  EXPECT_THAT(requests(), ElementsAre("readAllParameters(1)", "writeParameter(1, 6, [7])", "disconnect()",
                                      "connect(/dev/ttyV0, 38400)", "disconnect()"));
  EXPECT_FALSE(s().connected());
  EXPECT_EQ(s().baudRate(), 38400);
  EXPECT_THAT(Access::cancelledConnectRequestIds(s()), IsEmpty());
  EXPECT_THAT(toasts(), ::testing::Contains(Toasts::value_type{
                            "error", "基本设置参数写入失败: 串口在以新波特率重新打开前已关闭，舵机现在的波特率为 38400"}));
  EXPECT_THAT(toasts(), ::testing::Not(::testing::Contains(Toasts::value_type{"success", "成功连接到串口 /dev/ttyV0（波特率: 38400）"})));
}

TEST_F(ParameterOperations, AnUnknownBaudCodeIsRefusedBeforeAnyRegisterIsWritten) {
  answered = bridge.calls().size();
  s().editParameterState().servoId = 3;
  s().markDirty("servoId");
  s().editParameterState().baudrate = 13;
  s().writeParams("basicSettings");
  answer();
  EXPECT_EQ(bridge.countOf("writeParameter"), 0u);
  EXPECT_EQ(s().selectedServoId(), 1);
  EXPECT_FALSE(s().parameterBusy());
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"error", "基本设置参数写入失败: 无效的波特率代码: 13"}));
}

TEST_F(ParameterOperations, AnOffsetTheRegisterCannotHoldFailsWithTheArgumentErrorsTextForm) {
  s().editParameterState().positionCorrection = 2048;
  s().writeParams("positionControlParams");
  answer();
  EXPECT_EQ(bridge.countOf("writeParameter"), 0u);
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{
                            "error", "位置控制参数写入失败: Invalid argument (value): must be between -2047 and 2047"}));
}

TEST_F(ParameterOperations, AVerifyMismatchNamesTheFirstDifferingCheckAndKeepsTheEdits) {
  struct Case {
    std::int64_t threshold, time, torque;
    std::string reason;
  };
  const std::vector<Case> cases{
      {50, 60, 70, "过载阈值验证失败: 期望50, 读取到36"},   // all differ: the threshold first
      {36, 60, 70, "过载时间验证失败: 期望60, 读取到249"},  // then the time
      {36, 249, 70, "过载扭矩验证失败: 期望70, 读取到32"},  // then the torque
  };
  stuck = {1};
  for (const auto& c : cases) {
    answered = bridge.calls().size();
    s().editParameterState().overloadThreshold = c.threshold;
    s().editParameterState().overloadTime = c.time;
    s().editParameterState().overloadTorque = c.torque;
    s().markDirty("overloadThreshold");
    s().writeParams("overloadProtection");
    answer();
    EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"error", "过载保护参数写入失败: " + c.reason})) << c.reason;
    EXPECT_EQ(s().parameterState().overloadThreshold, c.threshold);
    EXPECT_TRUE(s().dirtyParameterFields().contains("overloadThreshold"));
    EXPECT_FALSE(s().parameterBusy());
    advanceMs(1700);  // the toast goes
  }
}

TEST_F(ParameterOperations, AGroupWriteSendsItsRegistersInOrderAndShowsTheValuesReadBack) {
  answered = bridge.calls().size();
  const auto from = bridge.calls().size();
  s().editParameterState().positionP = 40;
  s().editParameterState().positionI = 41;
  s().editParameterState().positionD = 42;
  s().markDirty("positionP");
  s().markDirty("ledAlert");
  s().writeParams("positionLoopParams");
  s().editParameterState().positionI = 99;  // an edit while the write runs is not part of it
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "writeParameter(1, 21, [40])",
                                          "writeParameter(1, 23, [41])", "writeParameter(1, 22, [42])",
                                          "readAllParameters(1)"));
  EXPECT_EQ(s().parameterState().positionI, 41);  // the servo's value, shown once the group is clean
  EXPECT_EQ(s().dirtyParameterFields(), (std::set<std::string>{"ledAlert"}));
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"success", "位置闭环参数写入成功"}));
}

TEST_F(ParameterOperations, AnUnansweredWriteFailsAfterFiveSecondsAndFreesThePage) {
  answered = bridge.calls().size();
  s().editParameterState().runningMode = 1;
  s().writeParams("runningMode");
  deliver(bridge.calls().back().id, Kind::Parameters{1, servos[1]});
  ASSERT_EQ(bridge.calls().back().op, "writeParameter");
  advanceMs(4999);
  EXPECT_TRUE(s().parameterBusy());
  advanceMs(1);
  EXPECT_FALSE(s().parameterBusy());
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"error", "运行模式参数写入失败: 参数写入超时"}));
}

TEST_F(ParameterOperations, WriteAllRunsTheGroupsInOrderAndStopsAtTheFirstFailure) {
  answered = bridge.calls().size();
  s().editParameterState().servoId = 4;
  s().markDirty("servoId");
  s().editParameterState().runningMode = 1;
  s().markDirty("runningMode");
  s().writeAllParams();
  answer();
  // 21 registers outside the basic group, the id write, and a read before and after each group.
  EXPECT_EQ(bridge.countOf("writeParameter"), 22u);
  EXPECT_EQ(bridge.countOf("readAllParameters"), 13u);
  EXPECT_EQ(bridge.callsOf("writeParameter").back().args[0], BridgeArgument{std::int64_t{4}});
  EXPECT_EQ(listedIds(), (Ids{4, 2}));
  EXPECT_EQ(s().selectedServoId(), 4);
  EXPECT_THAT(s().dirtyParameterFields(), IsEmpty());
  EXPECT_EQ(s().parameterState().runningMode, 1);
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"success", "全部参数写入成功"}));
  advanceMs(1700);

  // The power group's first register fails: nothing after it is sent.
  const auto from = bridge.calls().size();
  failingAddress = 24;
  s().writeAllParams();
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(4)", "readAllParameters(4)",
                                          "writeParameter(4, 33, [1])", "readAllParameters(4)",
                                          "writeParameter(4, 24, [20,0])"));
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"error", "写入全部参数失败: 写入参数失败"}));
  EXPECT_FALSE(s().parameterBusy());
}

TEST_F(ParameterOperations, ReadsApplyTheSnapshotAroundTheDirtyFields) {
  servos[1].positionP = 90;
  servos[1].positionI = 91;
  servos[1].ledAlert = 92;
  s().markDirty("positionP");
  s().markDirty("ledAlert");
  answered = bridge.calls().size();
  s().readParams("positionLoopParams");
  answer();
  EXPECT_EQ(s().parameterState().positionP, 90);
  EXPECT_EQ(s().parameterState().positionI, 91);
  EXPECT_EQ(s().parameterState().ledAlert, 21);  // still being edited
  EXPECT_EQ(s().dirtyParameterFields(), (std::set<std::string>{"ledAlert"}));
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"info", "位置闭环参数已恢复"}));

  s().readAllParams();
  answer();
  EXPECT_EQ(s().parameterState().ledAlert, 92);
  EXPECT_THAT(s().dirtyParameterFields(), IsEmpty());
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"info", "位置闭环参数已恢复"},
                                    Toasts::value_type{"success", "全部参数读取成功"}));

  servos.erase(1);
  advanceMs(1700);
  s().readParams("ledAlert");
  answer();
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"error", "恢复失败: 读取参数失败"}));
}

TEST_F(ParameterOperations, NoSelectionWarnsAndABusyPageStartsNothing) {
  Access::selectedServoId(s()).reset();
  const auto from = bridge.calls().size();
  s().readAllParams();
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"warning", "请先在舵机管理中选择要操作的舵机"}));
  EXPECT_FALSE(s().parameterBusy());

  Access::selectedServoId(s()) = 1;
  s().readAllParams();
  s().writeParams("ledAlert");
  s().writeAllParams();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)"));
}

TEST_F(ParameterOperations, DisposalEndsAWriteInFlight) {
  s().writeParams("ledAlert");
  EXPECT_EQ(s().runningOperations(), 1u);
  s().dispose();
  loop.runUntilIdle();
  EXPECT_EQ(s().runningOperations(), 0u);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

// The auto-read step: every 100 ms at the default rate of 10, only on the page and when all allow it.
class ParameterAutoRead : public ParameterOperations {
 public:
  ParameterAutoRead() {
    s().setCurrentView("parameter-config");
    loop.runUntilIdle();
  }
  std::size_t reads() const { return bridge.countOf("readAllParameters"); }
};

TEST_F(ParameterAutoRead, KeepsTheFieldBeingEditedUntilItsGroupIsRead) {
  EXPECT_EQ(reads(), 1u);  // the first step runs as the page is activated
  answered = bridge.calls().size() - 1;
  s().editParameterState().positionP = 50;
  s().markDirty("positionP");
  servos[1].positionP = 70;
  servos[1].positionI = 71;
  answer();
  EXPECT_EQ(s().parameterState().positionP, 50);
  EXPECT_EQ(s().parameterState().positionI, 71);

  advanceMs(100);
  EXPECT_EQ(reads(), 2u);
  servos[1].positionI = 72;
  answer();
  EXPECT_EQ(s().parameterState().positionI, 72);
  EXPECT_EQ(s().parameterState().positionP, 50);

  s().readParams("positionLoopParams");
  answer();
  EXPECT_EQ(s().parameterState().positionP, 70);
  EXPECT_THAT(s().dirtyParameterFields(), IsEmpty());
}

// A servo picked on the page is read at once, also while the last one's read is still on its way; a
// write pressed before its values came is refused.
TEST_F(ParameterAutoRead, AServoPickedIsReadAtOnceAndItsWriteWaitsForItsValues) {
  answer();
  servos[2] = servos[1];
  servos[2].servoId = 2;
  servos[2].positionP = 66;
  advanceMs(100);
  const auto from = bridge.calls().size() - 1;
  ASSERT_THAT(requests(from), ElementsAre("readAllParameters(1)"));
  s().activateServo(2);
  loop.runUntilIdle();
  s().writeParams("basicSettings");
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"warning", "请先读取所选舵机的参数"}));
  answer();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(1)", "readAllParameters(2)"));
  EXPECT_EQ(s().parameterState().positionP, 66);

  const auto write = bridge.calls().size();
  s().writeParams("basicSettings");
  answer();
  EXPECT_THAT(requests(write), ElementsAre("readAllParameters(2)", "readAllParameters(2)"));
}

TEST_F(ParameterAutoRead, AServoPickedOnTheDashboardIsReadAsThePageOpens) {
  answer();
  servos[2] = servos[1];
  servos[2].servoId = 2;
  s().setCurrentView("dashboard");
  s().activateServo(2);
  auto from = bridge.calls().size();
  s().setCurrentView("parameter-config");
  loop.runUntilIdle();
  EXPECT_THAT(requests(from), ElementsAre("readAllParameters(2)"));
  answer();
  // Its values are shown already: opening the page again waits for the next step.
  s().setCurrentView("dashboard");
  from = bridge.calls().size();
  s().setCurrentView("parameter-config");
  loop.runUntilIdle();
  EXPECT_THAT(requests(from), IsEmpty());
}

struct OffCase {
  const char* name;
  void (*setUp)(ParameterOperations& test, AppStore& s);
  friend void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }
};

class ParameterAutoReadOff : public ParameterAutoRead, public ::testing::WithParamInterface<OffCase> {};

TEST_P(ParameterAutoReadOff, SendsNothing) {
  answer();  // the first step's read
  GetParam().setUp(*this, s());
  const auto before = reads();
  advanceMs(1000);
  EXPECT_EQ(reads(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterAutoReadOff,
    ::testing::Values(
        OffCase{"OffThePage", [](ParameterOperations&, AppStore& s) { s.setCurrentView("dashboard"); }},
        OffCase{"Disabled", [](ParameterOperations&, AppStore& s) { s.setParameterAutoRead(false); }},
        OffCase{"Upgrading", [](ParameterOperations&, AppStore& s) { AppStoreTestAccess::firmwareUpgrading(s) = true; }},
        OffCase{"Closed", [](ParameterOperations&, AppStore& s) { AppStoreTestAccess::connected(s) = false; }},
        OffCase{"NothingSelected", [](ParameterOperations&, AppStore& s) { AppStoreTestAccess::selectedServoId(s).reset(); }},
        // A write whose register write is outstanding: busy, with no read in flight.
        OffCase{"Busy", [](ParameterOperations& test, AppStore& s) {
                  s.editParameterState().ledAlert = 5;
                  s.writeParams("ledAlert");
                  test.answerReadsOnly();
                  ASSERT_EQ(test.lastOp(), "writeParameter");
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParameterAutoRead, AFailedAutoReadShowsNothingAndTheNextOneGoesOut) {
  deliver(bridge.callsOf("readAllParameters").back().id, Kind::Error{"读取参数失败"});
  EXPECT_THAT(toasts(), IsEmpty());
  advanceMs(100);
  EXPECT_EQ(reads(), 2u);
  // An unanswered one holds the next back.
  advanceMs(300);
  EXPECT_EQ(reads(), 2u);
}

}  // namespace
}  // namespace corvantis::state::testing
