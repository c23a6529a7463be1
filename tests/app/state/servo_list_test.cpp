// The servo list on its own: the scan's events build the list the host hears of, statuses merge into
// it, a rename carries the selection, and the status poll keeps its cadence on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state/servo_list.hpp"
#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using Ids = std::vector<std::int64_t>;

class CountingListHost final : public ServoListHost {
 public:
  void servoListChanged() override { ++changes; }
  int changes = 0;
};

corvantis::ServoListItem record(std::int64_t id, std::int64_t position = 2048) {
  return {id, "Unknown", "v1.0", position, 30.0, 0, "正常"};
}

class ServoListAlone : public ConcernTest {
 protected:
  ServoListAlone() {
    store.open = true;
    list.schedulePoll();
  }
  ~ServoListAlone() override { list.stopPoll(); }

  RequestId startScanning() {
    list.startScan();
    return bridge.callsOf("startScan").back().id;
  }
  void found(const Ids& ids) {
    const auto scanId = startScanning();
    list.handleScanEvent(scanId, Kind::ScanStarted{});
    for (auto id : ids) list.handleScanEvent(scanId, Kind::ServoFound{record(id)});
    list.handleScanEvent(scanId, Kind::ScanComplete{});
  }
  std::vector<BridgeCall> reads() const { return bridge.callsOf("readStatus"); }
  void answer(const BridgeCall& read) {
    list.handleStatus(read.id, record(std::get<std::int64_t>(read.args[0])));
  }

  CountingListHost host;
  ServoList list{loop, bridge, store, toasts, changes, host};
};

// Every new list reaches the host and the listed ids; an unchanged status replaces nothing.
TEST_F(ServoListAlone, EveryNewListReachesTheHostAndTheListedIds) {
  found({3, 1});
  EXPECT_EQ(host.changes, 3);  // emptied, then each servo found
  EXPECT_EQ(list.listedServoIds(), (Ids{3, 1}));
  EXPECT_EQ(list.syncIds(), (std::vector<int>{3, 1}));
  EXPECT_EQ(list.selectedServoId(), 3);
  EXPECT_THAT(shownToasts(), ElementsAre(std::pair<std::string, std::string>{"info", "已自动选中舵机 ID: 3"}));

  const auto held = list.servos();
  list.handleStatus(90, record(1));
  EXPECT_EQ(host.changes, 3);
  EXPECT_EQ(list.servos(), held);
  list.handleStatus(91, record(1, 100));
  EXPECT_EQ(host.changes, 4);
  EXPECT_EQ(held->at(1).position, 2048);  // the page's old snapshot stays as it was
  EXPECT_EQ(list.servos()->at(1).position, 100);

  list.renameServo(3, 7);
  EXPECT_EQ(host.changes, 5);
  EXPECT_EQ(list.listedServoIds(), (Ids{7, 1}));
  EXPECT_EQ(list.selectedServoId(), 7);
  // Not listed: only a selection of it moves, the list stays.
  list.setSelection(5);
  list.renameServo(5, 6);
  EXPECT_EQ(host.changes, 5);
  EXPECT_EQ(list.selectedServoId(), 6);
  list.renameServo(1, 2);
  EXPECT_EQ(list.selectedServoId(), 6);
}

// While a scan runs, a status answer for a servo the new list does not hold is stale and dropped; once
// the scan has ended (by the bridge or by the port closing) statuses merge again.
TEST_F(ServoListAlone, AStaleStatusDuringAScanIsDropped) {
  found({1, 2});
  const auto scanId = startScanning();
  list.handleScanEvent(scanId, Kind::ScanStarted{});
  list.handleScanEvent(scanId, Kind::ServoFound{record(2)});
  list.handleStatus(90, record(1));
  list.handleStatus(91, record(2, 300));
  EXPECT_EQ(list.listedServoIds(), (Ids{2}));
  EXPECT_EQ(list.servos()->front().position, 300);
  EXPECT_TRUE(list.scanning());

  const int notifiedBefore = notified;
  list.endScan();
  EXPECT_FALSE(list.scanning());
  EXPECT_EQ(notified, notifiedBefore);  // the store notifies for the whole port change
  list.handleStatus(92, record(1));
  EXPECT_EQ(list.listedServoIds(), (Ids{2, 1}));
}

// One step per period at the settings' rate, each waiting until every read of the one before has been
// answered, by its status or its error; a step with the port closed or another page shown sends nothing.
TEST_F(ServoListAlone, ThePollKeepsItsCadenceAndWaitsForItsAnswers) {
  found({1, 2});
  values.setServoManagementFreq(4);
  advanceMs(500);  // the step armed at the initial rate arms the new one
  ASSERT_EQ(reads().size(), 2u);
  answer(reads()[0]);
  answer(reads()[1]);
  advanceMs(249);
  EXPECT_EQ(reads().size(), 2u);
  advanceMs(1);
  ASSERT_EQ(reads().size(), 4u);
  EXPECT_EQ(reads()[2].args, (std::vector<BridgeArgument>{std::int64_t{1}}));

  answer(reads()[2]);  // servo 2 stays silent: the next steps wait
  advanceMs(500);
  EXPECT_EQ(reads().size(), 4u);
  list.statusAnswered(reads()[3].id);  // its error answer
  advanceMs(250);
  EXPECT_EQ(reads().size(), 6u);
  answer(reads()[4]);
  answer(reads()[5]);

  store.open = false;
  advanceMs(250);
  store.open = true;
  store.view = "realtime-plot";
  advanceMs(250);
  EXPECT_EQ(reads().size(), 6u);
  store.view = "dashboard";
  advanceMs(250);
  EXPECT_EQ(reads().size(), 8u);
}

}  // namespace
}  // namespace corvantis::state::testing
