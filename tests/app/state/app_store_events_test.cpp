// The bridge event handler: which request an event answers, and the order in which an error event
// finds its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bitset>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The one request id every owner in an ErrorOrder case is given, so all of them compete for the
// same error event.
constexpr RequestId kId = 77;

// Who holds the failing request's id.
enum Owner {
  // Enumerators double as bit positions in Owners, so ownerCount must stay last;
  // ErrorCase::takenBy also uses ownerCount to mean that no owner takes the error.
  preview,
  firmware,        // the running batch's target (with firmwareUpgrading set)
  idleFirmware,    // the batch's id while no batch runs
  operation,       // an awaited bridge operation
  parameterRead,   // an awaited parameter read (also the current read's id)
  cancelledConnect,
  pendingConnect,
  reconnect,
  autoRead,        // the automatic parameter read's id alone
  ownerCount,
};
using Owners = std::bitset<ownerCount>;

// One row of the error-order table: every owner listed gets kId before the error arrives, takenBy
// is the one expected to consume it, and every other listed owner must stay untouched.
struct ErrorCase {
  const char* name;
  std::vector<Owner> owners;
  Owner takenBy;  // ownerCount: nobody, the error is shown
  // Whether exactly one error toast carrying the event's message is expected; otherwise no toast
  // at all.
  bool toast;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class ErrorOrder : public StoreTest, public ::testing::WithParamInterface<ErrorCase> {};

// Builds the store state each listed owner needs, delivers one error with kId, then checks every
// listed owner against takenBy: the taker is consumed and the rest keep their state.
TEST_P(ErrorOrder, TheFirstOwnerInOrderTakesTheError) {
  const auto& c = GetParam();
  auto& s = make();
  Owners owners;
  // Turns the owner list into bits so each setup and check step below is a single lookup.
  for (auto owner : c.owners) owners.set(owner);

  // The completers live in the test so their state can be read after delivery; the store's pending
  // maps are filled from them below.
  async::Completer<void> operationDone;
  async::Completer<ParameterSnapshot> readDone;
  if (owners[preview]) {
    Access::previewRequestId(s) = kId;
    Access::setPendingPreview(s, 1, 3000);
  }
  // Both cases share firmwareRequestId and differ only in firmwareUpgrading, and only a running
  // batch gets a target, so the case shows the id alone is not enough.
  if (owners[firmware] || owners[idleFirmware]) {
    Access::firmwareRequestId(s) = kId;
    Access::firmwareUpgrading(s) = owners[firmware];
    if (owners[firmware]) Access::firmwareTargets(s) = {1};
  }
  if (owners[operation]) Access::pendingOperations(s).emplace(kId, operationDone);
  // An awaited read sets the same current-read id and in-flight flag as autoRead, plus a map
  // entry; autoRead below is the same state without that entry.
  if (owners[parameterRead]) {
    Access::pendingParameterReads(s).emplace(kId, readDone);
    Access::parameterReadRequestId(s) = kId;
    Access::parameterReadInFlight(s) = true;
  }
  if (owners[cancelledConnect]) Access::cancelledConnectRequestIds(s) = {kId};
  if (owners[pendingConnect]) {
    Access::pendingConnectRequestId(s) = kId;
    Access::connecting(s) = true;
  }
  if (owners[reconnect]) Access::reconnectRequestId(s) = kId;
  if (owners[autoRead]) {
    Access::parameterReadRequestId(s) = kId;
    Access::parameterReadInFlight(s) = true;
  }
  // Counts listener calls; only the pendingConnect check uses it, expecting one notification when
  // that connect takes the error and none otherwise.
  int notifications = 0;
  auto subscription = s.addListener([&] { ++notifications; });

  deliver(kId, Kind::Error{"舵机无响应"});

  // The preview is always let go first; handling then goes on.
  if (owners[preview]) {
    EXPECT_EQ(Access::previewRequestId(s), std::nullopt);
    EXPECT_FALSE(Access::hasPendingPreview(s));
    EXPECT_FALSE(Access::previewTimerActive(s));
  }
  // With takenBy equal to ownerCount this is false for every owner, so every present owner must
  // keep its state.
  const auto taken = [&](Owner o) { return c.takenBy == o; };
  if (owners[operation]) {
    EXPECT_EQ(operationDone.isCompleted(), taken(operation));
    if (taken(operation)) {
      // The failure text is the exception's type name followed by the event's message.
      EXPECT_EQ(failureOf(operationDone.future()), "StateError: 舵机无响应");
    }
    EXPECT_EQ(Access::pendingOperations(s).contains(kId), !taken(operation));
  }
  if (owners[parameterRead]) {
    EXPECT_EQ(readDone.isCompleted(), taken(parameterRead));
    if (taken(parameterRead)) {
      EXPECT_EQ(failureOf(readDone.future()), "StateError: 舵机无响应");
    }
    // parameterRead and autoRead both read parameterReadInFlight, so in a case listing both,
    // whichever is not the taker must leave the flag set.
    EXPECT_EQ(Access::parameterReadInFlight(s), !taken(parameterRead));
  }
  if (owners[cancelledConnect]) {
    EXPECT_EQ(Access::cancelledConnectRequestIds(s).contains(kId), !taken(cancelledConnect));
  }
  if (owners[pendingConnect]) {
    EXPECT_EQ(Access::connecting(s), !taken(pendingConnect));
    EXPECT_EQ(Access::pendingConnectRequestId(s).has_value(), !taken(pendingConnect));
    // A connect the user is waiting on notifies listeners once when it fails; a connect that
    // merely holds the id is still untouched.
    EXPECT_EQ(notifications, taken(pendingConnect) ? 1 : 0);
  }
  if (owners[reconnect]) {
    EXPECT_EQ(Access::reconnectRequestId(s).has_value(), !taken(reconnect));
  }
  if (owners[autoRead]) {
    EXPECT_EQ(Access::parameterReadInFlight(s), !taken(autoRead));
    EXPECT_EQ(Access::parameterReadRequestId(s).has_value(), !taken(autoRead));
  }
  if (c.toast) {
    EXPECT_THAT(toasts(), ElementsAre(std::pair<std::string, std::string>{"error", "舵机无响应"}));
  } else {
    EXPECT_THAT(toasts(), IsEmpty());
  }
}

// The pairs chain into one priority order: firmware (only while a batch runs), operation,
// parameterRead, cancelledConnect, pendingConnect, reconnect, autoRead; preview is cleared first
// without stopping the search.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorOrder,
    ::testing::Values(
        ErrorCase{"NobodyShowsIt", {}, ownerCount, true},
        ErrorCase{"AFailedPreviewIsShownAfterItsSlotIsFreed", {preview}, ownerCount, true},
        ErrorCase{"PreviewThenAwaitedOperation", {preview, operation}, operation, false},
        ErrorCase{"ARunningBatchTargetComesBeforeAnAwaitedOperation", {firmware, operation}, firmware, false},
        ErrorCase{"TheBatchIdCountsOnlyWhileABatchRuns", {idleFirmware, operation}, operation, false},
        ErrorCase{"AwaitedOperationBeforeAwaitedRead", {operation, parameterRead}, operation, false},
        ErrorCase{"AwaitedReadBeforeACancelledConnect", {parameterRead, cancelledConnect}, parameterRead, false},
        ErrorCase{"ACancelledConnectShowsNothing", {cancelledConnect, pendingConnect}, cancelledConnect, false},
        ErrorCase{"TheUsersConnectIsShown", {pendingConnect, reconnect}, pendingConnect, true},
        ErrorCase{"AReconnectIsTriedAgainSilently", {reconnect, autoRead}, reconnect, false},
        ErrorCase{"AFailedAutoReadShowsNothing", {autoRead}, autoRead, false}),
    [](const auto& info) { return std::string(info.param.name); });

class EventDispatch : public StoreTest {};

// A Connected event for a cancelled connect id only drops that id from the cancelled set; the
// awaited operation holding the same id is not completed, so the cancelled check wins.
TEST_F(EventDispatch, AConnectTheUserCancelledChangesNothingAndSendsNothing) {
  auto& s = make();
  Access::cancelledConnectRequestIds(s) = {kId - 2, kId};
  async::Completer<void> waiting;
  Access::pendingOperations(s).emplace(kId, waiting);
  int notifications = 0;
  auto subscription = s.addListener([&] { ++notifications; });

  deliver(kId, Kind::Connected{"COM3", 1000000});
  // The user's own disconnect, sent when the connect was given up, closes what it opened.
  EXPECT_EQ(bridge.countOf("disconnect"), 0u);
  // Only the matching id is removed; kId - 2 stays, so other cancelled connects can still be
  // recognised later.
  EXPECT_EQ(Access::cancelledConnectRequestIds(s), (std::set<RequestId>{kId - 2}));
  EXPECT_FALSE(waiting.isCompleted());
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(notifications, 0);
  EXPECT_THAT(toasts(), IsEmpty());
}

// Each event completes only the completer registered under its own id (5 and 6), and both entries
// leave the pending map.
TEST_F(EventDispatch, ConnectedAndDisconnectedCompleteTheOperationWaitingOnTheirId) {
  auto& s = make();
  async::Completer<void> connect, disconnect;
  Access::pendingOperations(s).emplace(5, connect);
  Access::pendingOperations(s).emplace(6, disconnect);
  deliver(5, Kind::Connected{"COM3", 1000000});
  deliver(6, Kind::Disconnected{});
  EXPECT_TRUE(connect.isCompleted());
  EXPECT_TRUE(disconnect.isCompleted());
  EXPECT_TRUE(Access::pendingOperations(s).empty());
}

// The three deliveries separate the two conditions: a matching id with the wrong operation, then
// the right operation with the wrong id; only both together clear the slot.
TEST_F(EventDispatch, OnlyAPositionWriteCompletionFreesThePreviewSlot) {
  auto& s = make();
  Access::previewRequestId(s) = kId;
  deliver(kId, Kind::OperationComplete{"writeParameter"});
  EXPECT_EQ(Access::previewRequestId(s), kId);
  deliver(kId + 1, Kind::OperationComplete{"writePosition"});
  EXPECT_EQ(Access::previewRequestId(s), kId);
  deliver(kId, Kind::OperationComplete{"writePosition"});
  EXPECT_EQ(Access::previewRequestId(s), std::nullopt);
}

// Ids 1000 to 1003 are registered nowhere, yet each event still sets its flag and notifies once,
// giving four notifications.
TEST_F(EventDispatch, SweepEventsSetTheirFlagsAndNotifyWhateverTheirId) {
  auto& s = make();
  int notifications = 0;
  auto subscription = s.addListener([&] { ++notifications; });
  deliver(1000, Kind::AutoScanStarted{});
  deliver(1001, Kind::AutoStepStarted{});
  EXPECT_TRUE(s.autoScanRunning());
  EXPECT_TRUE(s.autoStepRunning());
  deliver(1002, Kind::AutoScanStopped{});
  EXPECT_FALSE(s.autoScanRunning());
  EXPECT_TRUE(s.autoStepRunning());
  deliver(1003, Kind::AutoStepStopped{});
  EXPECT_FALSE(s.autoStepRunning());
  EXPECT_EQ(notifications, 4);
}

// Selection reports only changes of its selected value and nothing when it is built: the repeated
// AutoScanStarted and the AutoStepStarted leave autoScanRunning as it was, so only true then false
// are seen.
TEST_F(EventDispatch, APageSelectingOneValueHearsOnlyItsChanges) {
  auto& s = make();
  std::vector<bool> seen;
  Selection<bool> running(s, [&] { return s.autoScanRunning(); }, [&](bool value) { seen.push_back(value); });
  deliver(1, Kind::AutoScanStarted{});
  deliver(2, Kind::AutoScanStarted{});
  deliver(3, Kind::AutoStepStarted{});
  deliver(4, Kind::AutoScanStopped{});
  EXPECT_THAT(seen, ElementsAre(true, false));
}

// Servo 3 is selected and positionP is marked as being edited, so the test can tell applied fields
// from protected ones.
TEST_F(EventDispatch, AParametersEventCountsOnlyForTheCurrentReadAndShowsOnlyTheSelectedServo) {
  auto& s = make();
  Access::selectedServoId(s) = 3;
  Access::dirtyParameterFields(s) = {"positionP"};
  ParameterSnapshot snapshot;
  snapshot.servoId = 3;
  snapshot.positionP = 99;
  snapshot.positionI = 98;

  Access::parameterReadRequestId(s) = kId;
  Access::parameterReadInFlight(s) = true;
  // The id is one past the current read, so the snapshot is ignored: positionI keeps its prior
  // value of 16 and the read stays in flight.
  deliver(kId + 1, Kind::Parameters{3, snapshot});
  EXPECT_EQ(s.parameterState().positionI, 16);
  EXPECT_TRUE(Access::parameterReadInFlight(s));

  // With the current read's id the read ends and the snapshot is applied, except positionP, which
  // keeps its edited value of 32.
  deliver(kId, Kind::Parameters{3, snapshot});
  EXPECT_FALSE(Access::parameterReadInFlight(s));
  EXPECT_EQ(s.parameterState().positionI, 98);
  EXPECT_EQ(s.parameterState().positionP, 32);  // being edited
  EXPECT_EQ(s.parameterState().servoId, 3);

  // Another servo's answer frees the read but is not shown, whatever its id register holds.
  snapshot.servoId = 3;
  snapshot.positionI = 1;
  Access::parameterReadRequestId(s) = kId + 2;
  Access::parameterReadInFlight(s) = true;
  // The event's own servo field (4) is what is compared with the selected servo 3; the snapshot's
  // servoId of 3 does not make it shown.
  deliver(kId + 2, Kind::Parameters{4, snapshot});
  EXPECT_FALSE(Access::parameterReadInFlight(s));
  EXPECT_EQ(s.parameterState().positionI, 98);
}

TEST_F(EventDispatch, AFailureWhileHandlingOneEventLeavesTheRestOfTheDeliveryPassAlone) {
  auto& s = make();
  std::vector<std::string> errors;
  // Catches what the loop reports from a failed handler, so the thrown StateError can be checked
  // by its message.
  loop.setErrorHook([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& failure) {
      errors.push_back(failure.what());
    }
  });
  bool thrown = false;
  auto subscription = s.addListener([&] {
    // std::exchange returns the old flag, so only the first notification throws and later ones
    // pass.
    if (!std::exchange(thrown, true)) throw StateError("page failed");
  });
  // Both events go out in one delivery pass; the first one's notification throws, and the second
  // must still be handled.
  bridge.deliverTogether({ServoEvent{1, Kind::AutoScanStarted{}}, ServoEvent{2, Kind::AutoStepStarted{}}});
  loop.runUntilIdle();
  EXPECT_TRUE(s.autoScanRunning());
  EXPECT_TRUE(s.autoStepRunning());
  EXPECT_THAT(errors, ElementsAre("page failed"));
  // The store's subscription to bridge events is still attached after the failure.
  EXPECT_EQ(bridge.events().listenerCount(), 1u);
}

TEST_F(EventDispatch, NothingIsHandledAfterDispose) {
  auto& s = make();
  // The event is queued before dispose but only runs after it, so a disposed store must drop it.
  bridge.deliver(ServoEvent{1, Kind::AutoScanStarted{}});
  s.dispose();
  loop.runUntilIdle();
  EXPECT_FALSE(s.autoScanRunning());
}

}  // namespace
}  // namespace corvantis::state::testing
