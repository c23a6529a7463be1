// Connecting and disconnecting, the port list, the watch of the open port and the automatic reconnect.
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

ServoEventKind portList(std::vector<std::string> names) {
  ServoEventKind::Ports ports;
  for (auto& name : names) ports.ports.push_back(SerialPortInfo{std::move(name)});
  return ports;
}

class Connection : public StoreTest {
 protected:
  AppStore& start() {
    auto& s = make();
    subscription = s.addListener([this] {
      ++notifications;
      const int open = store->connected() + store->connecting() + store->reconnecting();
      EXPECT_LE(open, 1) << "connected, connecting and reconnecting at once";
    });
    return s;
  }
  // The user's connect on `port`, answered by the bridge.
  void connectOn(const std::string& port) {
    deliver(1, portList({port}));
    store->toggleConnect();
    const auto id = bridge.callsOf("connect").back().id;
    deliver(id, ServoEventKind::Connected{port, store->baudRate()});
  }
  std::vector<BridgeCall> connects() const { return bridge.callsOf("connect"); }

  Subscription subscription;
  int notifications = 0;
};

TEST_F(Connection, WithNoPortChosenOrListedConnectOnlyWarns) {
  auto& s = start();
  deliver(1, portList({}));
  const auto requests = bridge.calls().size();
  s.toggleConnect();
  loop.runUntilIdle();
  EXPECT_EQ(bridge.calls().size(), requests);
  EXPECT_FALSE(s.connecting());
  EXPECT_EQ(toasts(), (Toasts{{"warning", "请先选择串口"}}));
}

TEST_F(Connection, AConnectOpensWithThePortAndRateAndSaysSo) {
  auto& s = start();
  deliver(1, portList({"COM3", "COM7"}));
  s.setSerialPort("COM7");
  s.setBaudRate(500000);
  s.toggleConnect();
  EXPECT_TRUE(s.connecting());
  ASSERT_EQ(connects().size(), 1u);
  EXPECT_EQ(connects()[0].args, (std::vector<BridgeArgument>{std::string("COM7"), std::int64_t{500000}}));

  deliver(connects()[0].id, ServoEventKind::Connected{"COM7", 500000});
  EXPECT_TRUE(s.connected());
  EXPECT_FALSE(s.connecting());
  EXPECT_EQ(toasts(), (Toasts{{"success", "成功连接到串口 COM7（波特率: 500000）"}}));

  // Open: the port is watched, no longer listed.
  const auto refreshes = bridge.countOf("refreshPorts");
  advanceMs(1000);
  EXPECT_EQ(bridge.countOf("refreshPorts"), refreshes);
  EXPECT_EQ(bridge.countOf("checkConnection"), 5u);

  s.toggleConnect();
  EXPECT_FALSE(s.connected());
  EXPECT_TRUE(s.userDisconnected());
  ASSERT_EQ(bridge.countOf("disconnect"), 1u);
  deliver(bridge.callsOf("disconnect")[0].id, ServoEventKind::Disconnected{});
  EXPECT_FALSE(s.userDisconnected());
  EXPECT_THAT(toasts(), ::testing::Contains(std::pair<std::string, std::string>{"success", "串口连接已断开"}));
}

TEST_F(Connection, TheChosenPortGivesWayWhileUnlistedAndIsTakenAgainWhenItReturns) {
  auto& s = start();
  s.setSerialPort("COM5");
  deliver(1, portList({"COM3", "COM4"}));
  EXPECT_EQ(s.currentPort(), "COM3");
  EXPECT_EQ(s.selectedPort(), "COM5");
  deliver(2, portList({}));
  EXPECT_EQ(s.currentPort(), "");
  deliver(3, portList({"COM4", "COM5"}));
  EXPECT_EQ(s.currentPort(), "COM5");
  EXPECT_THAT(*s.ports(), ElementsAre("COM4", "COM5"));

  // The same list with the same current port is no change.
  const int before = notifications;
  deliver(4, portList({"COM4", "COM5"}));
  EXPECT_EQ(notifications, before);
}

TEST_F(Connection, WithNothingChosenTheFirstListedPortIsTaken) {
  auto& s = start();
  deliver(1, portList({"COM8", "COM2"}));
  EXPECT_EQ(s.currentPort(), "COM8");
  EXPECT_EQ(s.selectedPort(), "");
}

TEST_F(Connection, PortAndRateStayWhileAPortIsOpenOrOpening) {
  auto& s = start();
  deliver(1, portList({"COM3"}));
  s.toggleConnect();
  s.setSerialPort("COM4");
  s.setBaudRate(115200);
  deliver(connects()[0].id, ServoEventKind::Connected{"COM3", 1000000});
  const int before = notifications;
  s.setSerialPort("COM4");
  s.setBaudRate(115200);
  advanceMs(1000);
  EXPECT_EQ(s.currentPort(), "COM3");
  EXPECT_EQ(s.baudRate(), 1000000);
  EXPECT_EQ(notifications, before);
  EXPECT_THAT(settings.writes, IsEmpty());
}

TEST_F(Connection, ThePortAndRateChosenAreSavedOnceTheChangesSettle) {
  auto& s = start();
  s.setSerialPort("COM9");
  s.setBaudRate(115200);
  s.setBaudRate(115200);
  EXPECT_EQ(notifications, 2);
  advanceMs(250);
  ASSERT_EQ(settings.writes.size(), 1u);
  EXPECT_EQ(settings.writes[0]["selected_port"], "COM9");
  EXPECT_EQ(settings.writes[0]["selected_baudrate"], 115200);
}

TEST_F(Connection, AnOpenStateWhileIdleChangesNothing) {
  auto& s = start();
  deliver(1, portList({"COM3"}));
  const int before = notifications;
  deliver(2, ServoEventKind::ConnectionState{true, std::string("COM9"), 9600});
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(s.currentPort(), "COM3");
  EXPECT_EQ(s.baudRate(), 1000000);
  EXPECT_EQ(notifications, before);
}

TEST_F(Connection, TheWatchTakesThePortAndRateTheBridgeReports) {
  auto& s = start();
  connectOn("COM3");
  const int before = notifications;
  deliver(10, ServoEventKind::ConnectionState{true, std::string("COM3"), 1000000});
  EXPECT_EQ(notifications, before);
  deliver(11, ServoEventKind::ConnectionState{true, std::nullopt, 500000});
  EXPECT_EQ(s.baudRate(), 500000);
  EXPECT_EQ(notifications, before + 1);
}

TEST_F(Connection, AfterADropTheRememberedPortAndRateAreUsedOnceThePortIsBack) {
  auto& s = start();
  deliver(1, portList({"COM5"}));
  s.setBaudRate(500000);
  s.toggleConnect();
  deliver(connects()[0].id, ServoEventKind::Connected{"COM5", 500000});
  s.startScan();
  deliver(bridge.callsOf("startScan").back().id, ServoEventKind::ScanStarted{});

  // The bridge's notice carries neither port nor rate: the store's own are remembered.
  deliver(21, ServoEventKind::ConnectionState{false, std::nullopt, std::nullopt});
  EXPECT_TRUE(s.reconnecting());
  EXPECT_FALSE(s.connected());
  EXPECT_FALSE(s.scanning());
  EXPECT_THAT(toasts(), ::testing::Contains(std::pair<std::string, std::string>{
                            "warning", "串口连接已意外断开，正在等待设备重新连接"}));

  // Listed again while it is away: the panel keeps showing the port that dropped.
  const auto checks = bridge.countOf("checkConnection");
  const auto refreshes = bridge.countOf("refreshPorts");
  deliver(22, portList({"COM1"}));
  EXPECT_EQ(s.currentPort(), "COM5");
  s.setSerialPort("COM1");
  s.setBaudRate(9600);
  EXPECT_EQ(s.baudRate(), 500000);
  EXPECT_EQ(connects().size(), 1u);
  advanceMs(400);
  EXPECT_EQ(bridge.countOf("refreshPorts"), refreshes + 2);
  EXPECT_EQ(bridge.countOf("checkConnection"), checks);

  deliver(23, portList({"COM1", "COM5"}));
  ASSERT_EQ(connects().size(), 2u);
  EXPECT_EQ(connects()[1].args, (std::vector<BridgeArgument>{std::string("COM5"), std::int64_t{500000}}));
  // One attempt at a time; a failed one shows nothing and the next list tries again.
  deliver(24, portList({"COM1", "COM5"}));
  EXPECT_EQ(connects().size(), 2u);
  const auto shown = toasts();
  deliver(connects()[1].id, ServoEventKind::Error{"无法打开串口 COM5"});
  EXPECT_EQ(toasts(), shown);
  deliver(25, portList({"COM1", "COM5"}));
  ASSERT_EQ(connects().size(), 3u);

  deliver(connects()[2].id, ServoEventKind::Connected{"COM5", 500000});
  EXPECT_TRUE(s.connected());
  EXPECT_FALSE(s.reconnecting());
  deliver(26, portList({"COM1", "COM5"}));
  EXPECT_EQ(connects().size(), 3u);
}

TEST_F(Connection, DisconnectingWhileWaitingForThePortCancelsTheAttemptInFlight) {
  auto& s = start();
  connectOn("COM5");
  deliver(20, ServoEventKind::ConnectionState{false, std::nullopt, std::nullopt});
  deliver(21, portList({"COM5"}));
  ASSERT_EQ(connects().size(), 2u);
  const auto attempt = connects()[1].id;

  s.toggleConnect();
  EXPECT_FALSE(s.reconnecting());
  EXPECT_EQ(bridge.countOf("disconnect"), 1u);
  deliver(22, portList({"COM5"}));
  EXPECT_EQ(connects().size(), 2u);
  // The attempt opens after all: the user's disconnect, next in the bridge's queue, closes it again;
  // its answer changes nothing and sends nothing.
  deliver(attempt, ServoEventKind::Connected{"COM5", 1000000});
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(bridge.countOf("disconnect"), 1u);
}

TEST_F(Connection, ConnectDisconnectConnectInQuickSuccessionEndsConnected) {
  auto& s = start();
  deliver(1, portList({"COM3"}));
  s.toggleConnect();
  s.toggleConnect();
  s.toggleConnect();
  ASSERT_EQ(connects().size(), 2u);
  const auto cancelled = connects()[0].id;
  const auto disconnect = bridge.callsOf("disconnect").back().id;
  const auto latest = connects()[1].id;
  // The bridge answers in order. The cancelled connect was closed by the user's disconnect already; one
  // more disconnect would reach the bridge after the latest connect and close it.
  deliver(cancelled, ServoEventKind::Connected{"COM3", 1000000});
  EXPECT_TRUE(s.connecting());
  EXPECT_FALSE(s.connected());
  // The disconnect was made before the latest connect: that connect is still on its way.
  deliver(disconnect, ServoEventKind::Disconnected{});
  EXPECT_TRUE(s.connecting());
  EXPECT_THAT(toasts(), IsEmpty());
  // A click now cancels it rather than starting another.
  s.toggleConnect();
  EXPECT_EQ(connects().size(), 2u);
  EXPECT_FALSE(s.connecting());
  s.toggleConnect();
  deliver(latest, ServoEventKind::Connected{"COM3", 1000000});
  EXPECT_FALSE(s.connected());
  deliver(bridge.callsOf("disconnect").back().id, ServoEventKind::Disconnected{});
  deliver(connects().back().id, ServoEventKind::Connected{"COM3", 1000000});
  EXPECT_EQ(bridge.countOf("disconnect"), 2u);
  EXPECT_TRUE(s.connected());
}

TEST_F(Connection, AFailedConnectShowsTheBridgesMessageAndReturnsToIdle) {
  auto& s = start();
  deliver(1, portList({"COM3"}));
  s.toggleConnect();
  deliver(connects()[0].id, ServoEventKind::Error{"无法打开串口 COM3: Bad state: busy"});
  EXPECT_FALSE(s.connecting());
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(toasts(), (Toasts{{"error", "无法打开串口 COM3: Bad state: busy"}}));
  // Never dropped, so nothing to reconnect to.
  deliver(2, portList({"COM3"}));
  EXPECT_EQ(connects().size(), 1u);
}

// Every ordering of `clicks` clicks on the connect button and the bridge's answers to what they sent,
// in order: "c" a click, "a" the next answer; no answer before its request.
std::vector<std::string> clickOrderings(int clicks) {
  std::vector<std::string> out;
  std::function<void(std::string, int, int)> grow = [&](std::string prefix, int clicked, int answered) {
    if (clicked == clicks && answered == clicks) out.push_back(prefix);
    if (clicked < clicks) grow(prefix + "c", clicked + 1, answered);
    if (answered < clicked) grow(prefix + "a", clicked, answered + 1);
  };
  grow("", 0, 0);
  return out;
}

// A store of its own for each ordering.
class ClickRun {
 public:
  ClickRun() {
    loop.advanceClock(std::chrono::hours(1000));
    store = std::make_unique<AppStore>(AppStore::Deps{loop, wallClock, bridge, settings, dialog, reader});
    bridge.deliver(ServoEvent{1, portList({"COM3"})});
    loop.runUntilIdle();
  }
  ~ClickRun() {
    store->dispose();
    loop.runUntilIdle();
  }
  void click() {
    const auto before = requests().size();
    store->toggleConnect();
    loop.runUntilIdle();
    ASSERT_EQ(requests().size(), before + 1) << "one request per click";
    lastClick = requests().back();
  }
  // The bridge answers its oldest unanswered request: a connect opens the port, a disconnect closes it.
  void answerNext() {
    const auto pending = requests();
    ASSERT_LT(answered, pending.size());
    const auto& call = pending[answered++];
    portOpen = call.op == "connect";
    if (portOpen) {
      bridge.deliver(ServoEvent{call.id, ServoEventKind::Connected{"COM3", 1000000}});
    } else {
      bridge.deliver(ServoEvent{call.id, ServoEventKind::Disconnected{}});
    }
    loop.runUntilIdle();
  }
  bool lastClickAnswered() const {
    const auto pending = requests();
    for (std::size_t i = 0; i < answered; ++i) {
      if (pending[i].id == lastClick->id) return true;
    }
    return false;
  }
  std::vector<BridgeCall> requests() const {
    std::vector<BridgeCall> out;
    for (const auto& call : bridge.calls()) {
      if (call.op == "connect" || call.op == "disconnect") out.push_back(call);
    }
    return out;
  }

  async::ManualLoop loop;
  FixedWallClock wallClock;
  FakeServoBridge bridge;
  FakeSettingsStorage settings;
  FakeFileDialog dialog;
  FakeFileReader reader;
  std::unique_ptr<AppStore> store;
  std::optional<BridgeCall> lastClick;
  std::size_t answered = 0;
  bool portOpen = false;
};

// After every step the panel shows what the last click asked: connecting while its connect is on its
// way, connected once it is answered, idle after a disconnect; at the end the bridge's port is in the
// state the store shows, and no request beyond the clicks' own was sent.
TEST(ConnectClicks, EveryOrderingOfFiveToSevenClicksEndsAsTheLastClickAsked) {
  const std::map<int, std::size_t> orderings{{5, 42}, {6, 132}, {7, 429}};
  for (const auto& [clicks, count] : orderings) {
    const auto all = clickOrderings(clicks);
    EXPECT_EQ(all.size(), count) << clicks << " clicks";
    for (const auto& steps : all) {
      SCOPED_TRACE(steps);
      ClickRun run;
      for (std::size_t step = 0; step < steps.size(); ++step) {
        if (steps[step] == 'c') {
          run.click();
        } else {
          run.answerNext();
        }
        if (::testing::Test::HasFatalFailure()) return;
        const bool wantsOpen = run.lastClick->op == "connect";
        const bool answered = run.lastClickAnswered();
        ASSERT_EQ(run.store->connecting(), wantsOpen && !answered) << "after step " << step;
        ASSERT_EQ(run.store->connected(), wantsOpen && answered) << "after step " << step;
        ASSERT_FALSE(run.store->reconnecting()) << "after step " << step;
      }
      // Whatever else the store sent is answered too, in order.
      const auto extra = run.requests().size() - static_cast<std::size_t>(clicks);
      while (run.answered < run.requests().size()) run.answerNext();
      EXPECT_EQ(extra, 0u) << "requests no click made";
      EXPECT_EQ(run.store->connected(), clicks % 2 == 1);
      EXPECT_EQ(run.store->connected(), run.portOpen);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace corvantis::state::testing
