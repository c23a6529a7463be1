/*
 * Tests QtLoop, an event loop driven by Qt's own event processing. Each test builds a loop on the
 * main thread, schedules posts, microtasks or timers on it, then pumps Qt events through spinUntil
 * until the expected effects show or 5 s pass. The checks cover the order of tasks and their
 * microtasks, microtasks queued from plain Qt handlers, timer order, posts from other threads, the
 * error hook, and that a destroyed loop runs nothing it had queued.
 */
#include "app/qt_loop.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvantis {
namespace {

using async::Duration;
using std::chrono::milliseconds;

// Runs Qt's event loop until `done` holds; false after 5 s of real time (a lost wake-up).
bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 5000) return false;
    // Each pass handles queued Qt events for at most 20 ms, then rechecks `done` and the deadline,
    // so a wake-up that never comes ends in false rather than a hang.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

TEST(QtLoop, IsTheCurrentLoopOfTheMainThread) {
  QtLoop loop;
  // Constructing the loop makes it the thread's current loop, so currentOrNull returns this
  // object's address.
  EXPECT_EQ(async::EventLoop::currentOrNull(), &loop);
}

TEST(QtLoop, PostsRunLaterInOrderEachFollowedByItsMicrotasks) {
  QtLoop loop;
  std::vector<std::string> log;
  loop.post([&] {
    log.push_back("a");
    loop.queueMicrotask([&] {
      log.push_back("a.micro");
      loop.queueMicrotask([&] { log.push_back("a.micro.micro"); });
    });
  });
  loop.post([&] { log.push_back("b"); });
  EXPECT_TRUE(log.empty());  // never inline
  ASSERT_TRUE(spinUntil([&] { return log.size() == 4; }));
  // The nested microtask still runs before "b": microtasks queued while microtasks drain are run
  // too, before the next posted task.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a.micro", "a.micro.micro", "b"}));
}

TEST(QtLoop, MicrotaskQueuedFromAToolkitHandlerRunsWithoutAnyTaskAndBeforeTheNextOne) {
  QtLoop loop;
  std::vector<std::string> log;
  // As a widget's slot would: outside any loop task.
  QTimer::singleShot(0, [&] {
    // The Qt timer callback is not a loop task, yet the microtask must run, and before the task
    // posted just after it.
    loop.queueMicrotask([&] { log.push_back("micro"); });
    loop.post([&] { log.push_back("task"); });
  });
  ASSERT_TRUE(spinUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"micro", "task"}));

  log.clear();
  // A lone microtask with no task posted after it must still be run.
  QTimer::singleShot(0, [&] { loop.queueMicrotask([&] { log.push_back("alone"); }); });
  ASSERT_TRUE(spinUntil([&] { return !log.empty(); }));
}

TEST(QtLoop, TimersRunByDueTimeThenArmingOrder) {
  QtLoop loop;
  std::vector<std::string> log;
  auto late = loop.setTimeout(milliseconds(30), [&] { log.push_back("30ms"); });
  auto first = loop.setTimeout(milliseconds(10), [&] { log.push_back("10ms first"); });
  auto second = loop.setTimeout(milliseconds(10), [&] { log.push_back("10ms second"); });
  auto cancelled = loop.setTimeout(milliseconds(5), [&] { log.push_back("cancelled"); });
  // A negative delay counts as due at once, so it fires before every positive delay.
  auto now = loop.setTimeout(Duration(-5), [&] { log.push_back("negative delay"); });
  // Cancelled before its 5 ms are up, it never fires and leaves no pending entry.
  cancelled.cancel();
  ASSERT_TRUE(spinUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"negative delay", "10ms first", "10ms second", "30ms"}));
  EXPECT_GE(loop.now(), milliseconds(30));
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(QtLoop, PeriodicTimerKeepsFiringUntilItCancelsItself) {
  QtLoop loop;
  int ticks = 0;
  async::Timer timer;
  timer = loop.setInterval(milliseconds(2), [&] {
    // `timer` holds the setInterval result, so the callback cancels through that captured
    // reference on the third tick.
    if (++ticks == 3) timer.cancel();
  });
  ASSERT_TRUE(spinUntil([&] { return !timer.isActive(); }));
  EXPECT_EQ(ticks, 3);
}

TEST(QtLoop, TimerArmedFromAToolkitHandlerIsScheduled) {
  QtLoop loop;
  bool fired = false;
  async::Timer timer;
  // A timer armed outside any loop task must still wake Qt when it comes due.
  QTimer::singleShot(0, [&] { timer = loop.setTimeout(milliseconds(3), [&] { fired = true; }); });
  ASSERT_TRUE(spinUntil([&] { return fired; }));
}

TEST(QtLoop, PostFromAnotherThreadWakesTheLoop) {
  QtLoop loop;
  std::thread::id ranOn;
  std::thread sender([&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); });
  sender.join();
  ASSERT_TRUE(spinUntil([&] { return ranOn != std::thread::id(); }));
  // The task posted from `sender` runs on the thread pumping Qt events, not on `sender`.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtLoop, AFailingTaskGoesToTheErrorHookAndTheLoopGoesOn) {
  QtLoop loop;
  std::vector<std::string> log;
  loop.setErrorHook([&](std::exception_ptr error) {
    try {
      // The hook receives an exception_ptr; rethrowing it is how the message is read back.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log.push_back(std::string("error: ") + e.what());
    }
  });
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] { log.push_back("next"); });
  ASSERT_TRUE(spinUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"error: boom", "next"}));
}

TEST(QtLoop, NothingRunsAfterTheLoopIsGone) {
  bool ran = false;
  {
    QtLoop loop;
    loop.post([&] { ran = true; });
    auto timer = loop.setTimeout(Duration(0), [&] { ran = true; });
    timer.cancel();
  }
  // Two passes give any leftover Qt event from the destroyed loop a chance to arrive; none may run
  // the queued work.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvantis
