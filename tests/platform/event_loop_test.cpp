/*
 * Pins down the ordering and timing rules of the event loop with a ManualLoop whose clock moves
 * only through advance or advanceClock, plus one ThreadLoop test on a real thread. Posted
 * callbacks form a FIFO queue. Microtasks queued during a callback all drain before the next
 * posted callback, and timers fire at their due times in arming order. An exception escaping any
 * callback goes to the error hook while the loop carries on. Dropping or cancelling a Timer handle
 * removes the timer from the pending count.
 */
#include "platform/async/event_loop.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/failure.hpp"

namespace corvantis::async {
namespace {

using std::chrono::milliseconds;

TEST(EventLoop, PostNeverRunsInlineAndKeepsOrder) {
  ManualLoop loop;
  std::vector<int> order;
  loop.post([&] { order.push_back(1); });
  loop.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(EventLoop, MicrotasksDrainBeforeTheNextMacrotask) {
  ManualLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("task1");
    loop.queueMicrotask([&] {
      order.push_back("micro1");
      // Queued while draining: still before the next macrotask.
      loop.queueMicrotask([&] { order.push_back("micro1b"); });
    });
    loop.queueMicrotask([&] { order.push_back("micro2"); });
  });
  loop.post([&] { order.push_back("task2"); });
  loop.runUntilIdle();
  // micro1b is queued while micro1 runs, so it joins the end of the microtask queue behind micro2
  // yet still runs before task2.
  EXPECT_EQ(order, (std::vector<std::string>{"task1", "micro1", "micro2", "micro1b", "task2"}));
}

TEST(EventLoop, SameInstantTimersRunInArmingOrderAtTheirDueTime) {
  ManualLoop loop;
  std::vector<std::pair<int, std::int64_t>> fired;
  // Returns a callback that records its id with the clock at firing; now().count() is in
  // microseconds, so 10ms reads 10000.
  auto record = [&](int id) { return [&, id] { fired.emplace_back(id, loop.now().count()); }; };
  auto t1 = loop.setTimeout(milliseconds(20), record(1));
  auto t2 = loop.setTimeout(milliseconds(10), record(2));
  auto t3 = loop.setTimeout(milliseconds(20), record(3));
  auto t4 = loop.setTimeout(milliseconds(10), record(4));
  // At 19ms only the two 10ms timers have fired, t2 before t4 as they were armed.
  loop.advance(milliseconds(19));
  EXPECT_EQ(fired, (std::vector<std::pair<int, std::int64_t>>{{2, 10000}, {4, 10000}}));
  loop.advance(milliseconds(1));
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[2], (std::pair<int, std::int64_t>{1, 20000}));
  EXPECT_EQ(fired[3], (std::pair<int, std::int64_t>{3, 20000}));
  EXPECT_EQ(loop.now(), milliseconds(20));
}

TEST(EventLoop, PeriodicTimerDueTimesStepByThePeriod) {
  ManualLoop loop;
  std::vector<std::int64_t> at;
  // The period is 1500 microseconds, so 5ms covers the firings at 1500, 3000 and 4500.
  auto timer = loop.setInterval(Duration(1500), [&] { at.push_back(loop.now().count()); });
  loop.advance(milliseconds(5));
  EXPECT_EQ(at, (std::vector<std::int64_t>{1500, 3000, 4500}));
  // Late by a blocked loop: the due times stay on the grid.
  loop.advanceClock(Duration(1200));  // now 6200; the firing due at 6000 runs late
  loop.runUntilIdle();
  EXPECT_EQ(at.back(), 6200);
  loop.advance(Duration(1299));
  EXPECT_EQ(at.size(), 4u);
  loop.advance(Duration(1));
  EXPECT_EQ(at.back(), 7500);
}

TEST(EventLoop, CancelledTimerNeverRunsEvenWhenAlreadyDue) {
  ManualLoop loop;
  bool secondRan = false;
  Timer second;
  // Both timers are due at 5ms and first runs first, as it was armed first. It cancels second,
  // which must then not run though it is already due.
  auto first = loop.setTimeout(milliseconds(5), [&] { second.cancel(); });
  second = loop.setTimeout(milliseconds(5), [&] { secondRan = true; });
  loop.advance(milliseconds(10));
  EXPECT_FALSE(secondRan);

  bool ticked = false;
  {
    auto dropped = loop.setInterval(milliseconds(1), [&] { ticked = true; });
  }  // destroying the handle cancels
  loop.advance(milliseconds(10));
  EXPECT_FALSE(ticked);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(EventLoop, PeriodicTimerCanCancelItself) {
  ManualLoop loop;
  int runs = 0;
  Timer timer;
  timer = loop.setInterval(milliseconds(1), [&] {
    // Cancelling from its own callback stops further firings: three runs in 10ms instead of ten.
    if (++runs == 3) timer.cancel();
  });
  loop.advance(milliseconds(10));
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(EventLoop, EscapedExceptionsGoToTheErrorHookAndTheLoopGoesOn) {
  ManualLoop loop;
  std::vector<std::string> errors;
  loop.setErrorHook([&](std::exception_ptr e) { errors.push_back(failureText(e)); });
  bool after = false;
  loop.post([] { throw StateError("boom"); });
  loop.post([&] { loop.queueMicrotask([] { throw std::runtime_error("micro"); }); });
  loop.post([&] { after = true; });
  loop.runUntilIdle();
  // Errors arrive in the order they escaped: the posted throw, then the microtask's. Only
  // StateError gets the "Bad state: " prefix.
  EXPECT_EQ(errors, (std::vector<std::string>{"Bad state: boom", "micro"}));
  EXPECT_TRUE(after);
}

TEST(EventLoop, ReportsPendingWorkAndNextDelay) {
  ManualLoop loop;
  EXPECT_EQ(loop.nextDelay(), std::nullopt);
  auto a = loop.setTimeout(milliseconds(30), [] {});
  auto b = loop.setTimeout(milliseconds(7), [] {});
  loop.post([] {});
  // The count covers both armed timers and the posted callback.
  EXPECT_EQ(loop.pendingCount(), 3u);
  EXPECT_EQ(loop.nextDelay(), Duration(7000));
  loop.advanceClock(milliseconds(10));
  // Once the clock is past the 7ms timer, nextDelay is 0. runUntilIdle then runs that timer and
  // the post, which leaves the 30ms timer 20ms away.
  EXPECT_EQ(loop.nextDelay(), Duration(0));
  loop.runUntilIdle();
  EXPECT_EQ(loop.pendingCount(), 1u);
  EXPECT_EQ(loop.nextDelay(), Duration(20000));
}

TEST(EventLoop, TimeSpentBlockingInsideAnAdvanceIsKept) {
  ManualLoop loop;
  // The timer fires at 5ms and pushes the clock to 15ms; advance(8) does not rewind to its own
  // target.
  auto timer = loop.setTimeout(milliseconds(5), [&] { loop.advanceClock(milliseconds(10)); });
  loop.advance(milliseconds(8));
  EXPECT_EQ(loop.now(), milliseconds(15));  // never back to 8
}

TEST(EventLoop, WallClockFollowsTheManualClock) {
  // The argument is the wall clock at start in microseconds, so after 3ms it reads 1,003,000. The
  // loop is also registered as EventLoop::current().
  ManualLoop loop(1'000'000);
  loop.advance(milliseconds(3));
  EXPECT_EQ(loop.wallClockMicros(), 1'003'000);
  EXPECT_EQ(&EventLoop::current(), &loop);
}

TEST(ThreadLoop, RunsPostsFromOtherThreadsAndTimersUntilQuit) {
  ThreadLoop loop;
  std::vector<int> order;
  std::thread poster([&] {
    // Posts from another thread run in posting order. The last post arms a 1ms timer that quits
    // run(), and the shared_ptr keeps that Timer handle alive inside its own callback.
    for (int i = 0; i < 100; ++i) loop.post([&, i] { order.push_back(i); });
    loop.post([&] {
      auto t = std::make_shared<Timer>();
      *t = loop.setTimeout(milliseconds(1), [&loop, t] { loop.quit(); });
    });
  });
  loop.run();
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  bool late = false;
  // A post made after run() has returned neither runs nor counts as pending.
  loop.post([&] { late = true; });  // after the loop stopped: dropped
  EXPECT_FALSE(late);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace corvantis::async
