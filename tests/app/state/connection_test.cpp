// The connection on its own: the bridge, the loop and what it asks of the rest of the store are fakes.
#include <gtest/gtest.h>

#include "app/state/connection.hpp"
#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

// Host that only counts each open, close and loss the connection reports, so the tests can check
// how often each fired without a real store behind it.
class CountingHost final : public ConnectionHost {
 public:
  void portOpened() override { ++opened; }
  void portClosed() override { ++closed; }
  void portLost() override { ++lost; }
  int opened = 0;
  int closed = 0;
  int lost = 0;
};

class ConnectionAlone : public ConcernTest {
 protected:
  // Routes an event to the connection's handler for its kind, as the store would, then runs the
  // loop until idle so that anything the handler posts, such as a reconnect attempt, has happened
  // before the test checks; kinds other than ports, connected and connection state are dropped.
  void deliver(RequestId id, Kind kind) {
    if (kind.type() == Kind::Type::ports) {
      connection.handlePorts(*kind.as<Kind::Ports>());
    } else if (kind.type() == Kind::Type::connected) {
      connection.handleConnected(id, *kind.as<Kind::Connected>());
    } else if (kind.type() == Kind::Type::connectionState) {
      connection.handleConnectionState(*kind.as<Kind::ConnectionState>());
    }
    loop.runUntilIdle();
  }
  // Delivers a port list holding just this one port.
  void listPort(const std::string& name) { deliver(1, Kind::Ports{{SerialPortInfo{name}}}); }

  CountingHost host;
  Connection connection{loop, bridge, store, toasts, waits, changes, host};
};

// After a drop the connection keeps the port name and the baud rate, so the second connect carries
// the same arguments; it waits for a list that names the port again before it tries.
TEST_F(ConnectionAlone, ADroppedPortIsOpenedAgainAtItsRateOnceItIsListedAgain) {
  listPort("COM3");
  connection.setBaudRate(500000);
  connection.toggleConnect();
  const auto connect = bridge.callsOf("connect").back().id;
  deliver(connect, Kind::Connected{"COM3", 500000});
  EXPECT_TRUE(connection.connected());
  EXPECT_EQ(host.opened, 1);

  // The state event comes with id 9, not the connect's id, and the test still expects it to count
  // as a loss of the port.
  deliver(9, Kind::ConnectionState{false, std::nullopt, std::nullopt});
  EXPECT_FALSE(connection.connected());
  EXPECT_TRUE(connection.reconnecting());
  EXPECT_EQ(host.lost, 1);

  deliver(1, Kind::Ports{});  // gone from the list: no attempt
  EXPECT_EQ(bridge.countOf("connect"), 1u);
  listPort("COM3");
  ASSERT_EQ(bridge.countOf("connect"), 2u);
  const auto again = bridge.callsOf("connect").back();
  EXPECT_EQ(again.args, (std::vector<BridgeArgument>{std::string("COM3"), std::int64_t{500000}}));
  deliver(again.id, Kind::Connected{"COM3", 500000});
  EXPECT_TRUE(connection.connected());
  EXPECT_FALSE(connection.reconnecting());
  EXPECT_EQ(host.opened, 2);
}

TEST_F(ConnectionAlone, NoReconnectWhileAFirmwareBatchRuns) {
  listPort("COM3");
  connection.toggleConnect();
  deliver(bridge.callsOf("connect").back().id, Kind::Connected{"COM3", 1000000});
  deliver(9, Kind::ConnectionState{false, std::nullopt, std::nullopt});
  // The retry checks whether a batch is running at each port list, so clearing the flag and
  // listing the port again is enough to send the second connect.
  store.upgradingNow = true;
  listPort("COM3");
  EXPECT_EQ(bridge.countOf("connect"), 1u);
  store.upgradingNow = false;
  listPort("COM3");
  EXPECT_EQ(bridge.countOf("connect"), 2u);
}

TEST_F(ConnectionAlone, TakesTheErrorsOfItsOwnConnectsOnly) {
  listPort("COM3");
  connection.toggleConnect();
  const auto connect = bridge.callsOf("connect").back().id;
  // An error is matched by request id: an id other than the pending connect's is refused and shows
  // no toast, while a match ends connecting and shows the error's text as one toast.
  EXPECT_FALSE(connection.takeError(connect + 100, "other"));
  EXPECT_TRUE(connection.takeError(connect, "无法打开串口"));
  EXPECT_FALSE(connection.connecting());
  ASSERT_EQ(toasts.toastsNotifier.value()->size(), 1u);
  EXPECT_EQ(toasts.toastsNotifier.value()->front()->message, "无法打开串口");
  // Answered once: the same id is no longer ours.
  EXPECT_FALSE(connection.takeError(connect, "无法打开串口"));
}

}  // namespace
}  // namespace corvantis::state::testing
