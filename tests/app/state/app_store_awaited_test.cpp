// Awaited bridge operations: registered with their request, resumed as microtasks, 5 s limits with
// their fixed texts, late answers, and disposal with a wait in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Toasts = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fresh store from make(); s() is shorthand for it.
class AwaitedOperations : public StoreTest {
 protected:
  AwaitedOperations() { make(); }
  AppStore& s() { return *store; }
};

TEST_F(AwaitedOperations, AnUnansweredWriteTimesOutAfterFiveSecondsThenALateErrorIsShown) {
  // Read before the call, nextId gives the request id the write will use.
  const auto id = bridge.nextId();
  auto write = Access::writeParameter(s(), 3, {21, {77}});
  EXPECT_EQ(bridge.calls().back(), (BridgeCall{id, "writeParameter", {std::int64_t{3}, std::int64_t{21},
                                                                        std::vector<std::uint8_t>{77}}}));
  // One millisecond short of the 5 s limit the write is still waiting; the next millisecond
  // completes it with the write's time-out text.
  advanceMs(4999);
  EXPECT_FALSE(write.isCompleted());
  advanceMs(1);
  ASSERT_TRUE(write.isCompleted());
  EXPECT_EQ(failureOf(write), "StateError: 参数写入超时");
  // The timed-out write is no longer registered, so the late error at 175 finds no waiter and is
  // shown as an error toast.
  EXPECT_TRUE(Access::pendingOperations(s()).empty());

  deliver(id, Kind::Error{"写入参数失败"});
  EXPECT_THAT(toasts(), ElementsAre(Toasts::value_type{"error", "写入参数失败"}));
}

TEST_F(AwaitedOperations, ALateSuccessDoesNothing) {
  const auto id = bridge.nextId();
  auto write = Access::writeParameter(s(), 3, {21, {77}});
  advanceMs(5000);
  int notifications = 0;
  auto subscription = s().addListener([&] { ++notifications; });
  // A late success is dropped: the write keeps its time-out failure, and there is no toast and no
  // store notification.
  deliver(id, Kind::OperationComplete{"writeParameter"});
  EXPECT_EQ(failureOf(write), "StateError: 参数写入超时");
  EXPECT_THAT(toasts(), IsEmpty());
  EXPECT_EQ(notifications, 0);
}

TEST_F(AwaitedOperations, AnErrorFailsTheWriteWithTheBridgesMessageAndShowsNothing) {
  const auto id = bridge.nextId();
  auto write = Access::writeParameter(s(), 3, {21, {77}});
  deliver(id, Kind::Error{"舵机无响应"});
  EXPECT_EQ(failureOf(write), "StateError: 舵机无响应");
  EXPECT_THAT(toasts(), IsEmpty());
  EXPECT_EQ(loop.pendingCount(), 5u);  // the time-out is gone; the store's own timers remain
}

TEST_F(AwaitedOperations, TheWaiterResumesAfterTheWholeDeliveryNotInsideTheHandler) {
  const auto id = bridge.nextId();
  auto write = Access::writeParameter(s(), 3, {21, {77}});
  bool scanRunningWhenResumed = false;
  write.onComplete([&](const async::Future<void>&) { scanRunningWhenResumed = s().autoScanRunning(); });
  // Both events arrive in one delivery. The write resumes as a microtask, after AutoScanStarted
  // has been handled too, so the callback already sees the scan running.
  bridge.deliverTogether({ServoEvent{id, Kind::OperationComplete{"writeParameter"}},
                          ServoEvent{id + 1, Kind::AutoScanStarted{}}});
  loop.runUntilIdle();
  // "no failure" is what failureOf reports for a write that succeeded.
  EXPECT_EQ(failureOf(write), "no failure");
  EXPECT_TRUE(scanRunningWhenResumed);
}

TEST_F(AwaitedOperations, ABridgeOperationWaitTimesOutWithItsOwnText) {
  // Waits on request id 40; its time-out text differs from the write's and the read's.
  auto wait = Access::waitForBridgeOperation(s(), 40);
  advanceMs(5000);
  EXPECT_EQ(failureOf(wait), "StateError: 串口操作超时");

  auto answered = Access::waitForBridgeOperation(s(), 41);
  // Any event carrying the awaited id completes the wait successfully, even Disconnected.
  deliver(41, Kind::Disconnected{});
  EXPECT_EQ(failureOf(answered), "no failure");
}

TEST_F(AwaitedOperations, AReadWaitsForTheAutoReadInTenMillisecondStepsThenSendsItsOwn) {
  Access::selectedServoId(s()) = 5;
  // An automatic read for servo 5 is shown as in flight under id 500, so readParameters must wait
  // instead of sending.
  Access::parameterReadRequestId(s()) = 500;
  Access::parameterReadInFlight(s()) = true;
  auto read = Access::readParameters(s(), 5);
  EXPECT_EQ(bridge.countOf("readAllParameters"), 0u);

  ParameterSnapshot autoSnapshot;
  autoSnapshot.servoId = 5;
  autoSnapshot.ledAlert = 7;
  // The auto read's answer clears the in-flight flag, but the waiting read only polls every 10 ms,
  // so nothing is sent yet.
  deliver(500, Kind::Parameters{5, autoSnapshot});
  EXPECT_EQ(bridge.countOf("readAllParameters"), 0u);  // noticed at the next 10 ms step
  advanceMs(10);
  ASSERT_EQ(bridge.countOf("readAllParameters"), 1u);
  const auto id = bridge.callsOf("readAllParameters").back().id;
  // The read's own request becomes the tracked one, so its answer at 243 completes the read and
  // updates parameterState.
  EXPECT_EQ(Access::parameterReadRequestId(s()), id);
  EXPECT_TRUE(Access::parameterReadInFlight(s()));

  ParameterSnapshot snapshot;
  snapshot.servoId = 5;
  snapshot.ledAlert = 9;
  deliver(id, Kind::Parameters{5, snapshot});
  ASSERT_TRUE(read.isCompleted());
  EXPECT_EQ(read.get(), snapshot);
  EXPECT_EQ(s().parameterState().ledAlert, 9);
  EXPECT_FALSE(Access::parameterReadInFlight(s()));
  EXPECT_TRUE(Access::pendingParameterReads(s()).empty());
}

TEST_F(AwaitedOperations, AReadThatCannotStartWithinFiveSecondsTimesOut) {
  Access::parameterReadRequestId(s()) = 500;
  Access::parameterReadInFlight(s()) = true;
  auto read = Access::readParameters(s(), 5);
  advanceMs(4990);
  EXPECT_FALSE(read.isCompleted());
  // 4990 ms plus one more 10 ms step reaches the 5 s limit; the read fails without ever sending a
  // request.
  advanceMs(10);
  EXPECT_EQ(failureOf(read), "StateError: 参数读取超时");
  EXPECT_EQ(bridge.countOf("readAllParameters"), 0u);
}

TEST_F(AwaitedOperations, AnUnansweredReadTimesOutAndFreesTheWay) {
  auto read = Access::readParameters(s(), 5);
  advanceMs(5000);
  EXPECT_EQ(failureOf(read), "StateError: 参数读取超时");
  EXPECT_FALSE(Access::parameterReadInFlight(s()));
  // The time-out clears both the flag and the id, so a later read can start at once.
  EXPECT_EQ(Access::parameterReadRequestId(s()), std::nullopt);
}

TEST_F(AwaitedOperations, DisposeWithAWriteInFlightEndsItAtOnceAndLeavesNothingBehind) {
  int published = 0;
  auto toastsSubscription = s().toastsNotifier.addListener([&] { ++published; });
  auto outcome = std::make_shared<std::string>();
  // spawnWrite stores the write's outcome text into `outcome` when it ends.
  Access::spawnWrite(s(), 3, {21, {77}}, outcome);
  EXPECT_EQ(s().runningOperations(), 1u);

  s().dispose();
  loop.runUntilIdle();
  EXPECT_EQ(*outcome, "Store disposed");
  EXPECT_EQ(s().runningOperations(), 0u);
  // Disposal cancels the write's time-out along with the store's own timers, leaving nothing
  // scheduled.
  EXPECT_EQ(loop.pendingCount(), 0u);
  advanceMs(10'000);
  // Ten seconds later still no toast is published and no settings are saved: no timer of the store
  // survived.
  EXPECT_EQ(published, 0);
  EXPECT_TRUE(settings.writes.empty());
  store.reset();  // under ASan: no frame is left that points into it
}

TEST_F(AwaitedOperations, DisposeEndsAReadWaitingForTheAutoRead) {
  Access::parameterReadRequestId(s()) = 500;
  Access::parameterReadInFlight(s()) = true;
  auto read = Access::readParameters(s(), 5);
  // 30 ms is three polling steps with the read still waiting when dispose is called.
  advanceMs(30);
  s().dispose();
  loop.runUntilIdle();
  EXPECT_EQ(failureOf(read), "StateError: Store disposed");
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace corvantis::state::testing
