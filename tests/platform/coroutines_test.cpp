/*
 * Exercises the coroutine layer on a ManualLoop whose clock moves only when the test advances it,
 * and each test constructs that loop before any other async call. Task coroutines are started with
 * spawn or startFuture and suspend on delay, Futures, yieldNow or other Tasks; awaiters resume
 * later from the loop rather than inside the call that made their value ready. Completer and
 * Future share one result among many waiters. withTimeout races a Future against a loop timer,
 * JobQueue runs coroutine jobs one after another, Broadcast delivers events asynchronously, and
 * Stopwatch reads the loop clock.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/async/broadcast.hpp"
#include "platform/async/job_queue.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::async {
namespace {

using std::chrono::milliseconds;

// A Task cannot be copied, so it is handed on by move, as catchFailure does with co_await
// std::move(inner); Future copies can all await one result.
static_assert(!std::is_copy_constructible_v<Task<int>>, "tasks are move-only");
static_assert(std::is_copy_constructible_v<Future<int>>, "futures are shared");

// Suspends on a loop timer, so the value is produced only once the loop clock has moved at least
// span past the call.
Task<int> answerAfter(Duration span, int value) {
  co_await delay(span);
  co_return value;
}

// Never returns normally: after span the StateError is carried to whoever awaits the task, as
// ExceptionReachesTheAwaiter shows.
Task<int> failAfter(Duration span) {
  co_await delay(span);
  throw StateError("串口未连接");
}

// The log pointer must outlive the coroutine; each test keeps its vector alive until the loop has
// run idle.
Task<void> record(std::vector<std::string>* log, Future<int> future, std::string name) {
  int value = co_await future;
  log->push_back(name + "=" + std::to_string(value));
}

// complete() does not resume waiters inline: "completed" is logged before a=7 and b=7, and the
// waiters run in the order they began awaiting.
TEST(Future, WaitersResumeAsMicrotasksAfterTheCompletingCallReturns) {
  ManualLoop loop;
  std::vector<std::string> log;
  Completer<int> completer;
  spawn(record(&log, completer.future(), "a"));
  spawn(record(&log, completer.future(), "b"));
  loop.post([&] {
    completer.complete(7);
    log.push_back("completed");
  });
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"completed", "a=7", "b=7"}));
  // A second completion throws StateError instead of replacing the stored 7.
  EXPECT_THROW(completer.complete(8), StateError);
}

// Even a Future that already holds 3 does not resume the awaiter during spawn, so "spawned" is
// logged first.
TEST(Future, AwaitingACompletedFutureStillResumesInAMicrotask) {
  ManualLoop loop;
  std::vector<std::string> log;
  spawn(record(&log, Future<int>::value(3), "x"));
  log.push_back("spawned");
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"spawned", "x=3"}));
}

// Turns the awaited task's exception into its failureText, so a failure comes back as an ordinary
// string result.
Task<std::string> catchFailure(Task<int> inner) {
  std::string text;
  try {
    co_await std::move(inner);
  } catch (const std::exception& e) {
    text = failureText(e);
  }
  co_return text;
}

TEST(Task, ExceptionReachesTheAwaiter) {
  ManualLoop loop;
  // The inner delay is 5ms: at 4ms nothing is complete, and at exactly 5ms the StateError reaches
  // catchFailure with its "Bad state: " prefix.
  auto result = startFuture(catchFailure(failAfter(milliseconds(5))));
  loop.advance(milliseconds(4));
  EXPECT_FALSE(result.isCompleted());
  loop.advance(milliseconds(1));
  EXPECT_EQ(result.get(), "Bad state: 串口未连接");
}

Task<void> markThenWait(bool* started, Future<void> gate) {
  *started = true;
  co_await gate;
  throw std::runtime_error("escaped");
}

// spawn runs the coroutine synchronously up to its first co_await, so started is already true. The
// exception thrown after the gate opens has no awaiter, and it reaches the loop's error hook as
// the plain text "escaped".
TEST(Task, SpawnRunsToTheFirstSuspensionAndReportsEscapedErrors) {
  ManualLoop loop;
  std::vector<std::string> errors;
  loop.setErrorHook([&](std::exception_ptr e) { errors.push_back(failureText(e)); });
  bool started = false;
  Completer<void> gate;
  spawn(markThenWait(&started, gate.future()));
  EXPECT_TRUE(started);
  gate.complete();
  loop.runUntilIdle();
  EXPECT_EQ(errors, (std::vector<std::string>{"escaped"}));
}

// Finishes without suspending, so awaiting it yields the value at once.
Task<int> immediate(int v) { co_return v; }

// Awaits count already-finished tasks one after another. The test expects 200000 such awaits to
// complete without running out of stack.
Task<std::int64_t> sumOfImmediates(int count) {
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    int v = co_await immediate(i);
    total += v;
  }
  co_return total;
}

TEST(Task, LongChainsOfSynchronousAwaitsDoNotGrowTheStack) {
  ManualLoop loop;
  auto result = startFuture(sumOfImmediates(200000));
  // 0 + 1 + ... + 199999 = 200000 * 199999 / 2 = 19,999,900,000, which is beyond int range, hence
  // the int64 arithmetic.
  EXPECT_EQ(result.get(), std::int64_t{200000} * 199999 / 2);
}

TEST(WithTimeout, FailsAtExactlyTheDeadline) {
  ManualLoop loop;
  Completer<int> never;
  auto guarded = withTimeout(never.future(), milliseconds(5000), "串口操作超时");
  // Duration counts microseconds (milliseconds(7) equals Duration(7000) in the event loop tests),
  // so this stops one tick short of the 5000ms deadline. The error appears only on the last tick
  // and carries the given message without a prefix.
  loop.advance(Duration(4'999'999));
  EXPECT_FALSE(guarded.isCompleted());
  loop.advance(Duration(1));
  ASSERT_TRUE(guarded.hasError());
  EXPECT_EQ(failureText(guarded.errorOrNull()), "串口操作超时");
}

TEST(WithTimeout, CancelsItsTimerWhenTheFutureWins) {
  ManualLoop loop;
  // The future wins at 3ms, and its 5ms timer is then removed: nothing is pending and there is no
  // next delay.
  auto guarded = withTimeout(startFuture(answerAfter(milliseconds(3), 9)), milliseconds(5));
  loop.advance(milliseconds(3));
  EXPECT_EQ(guarded.get(), 9);
  EXPECT_EQ(loop.pendingCount(), 0u);
  EXPECT_EQ(loop.nextDelay(), std::nullopt);
}

Task<void> yieldAndLog(std::vector<std::string>* log) {
  log->push_back("before");
  co_await yieldNow();
  log->push_back("after");
}

// yieldNow queues its resumption behind the message posted earlier, so "message" falls between
// "before" and "after".
TEST(YieldNow, LetsAnAlreadyPostedMessageRunFirst) {
  ManualLoop loop;
  std::vector<std::string> log;
  loop.post([&] { log.push_back("message"); });
  spawn(yieldAndLog(&log));
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "message", "after"}));
}

// Logs its start, waits span, logs its end, then throws a StateError named after the step when
// fail is set.
Task<void> step(std::vector<std::string>* log, std::string name, Duration span, bool fail) {
  log->push_back(name + " start");
  co_await delay(span);
  log->push_back(name + " end");
  if (fail) throw StateError(name);
}

Task<int> valueJob(int v, bool fail) {
  co_await delay(milliseconds(1));
  if (fail) throw StateError("job failed");
  co_return v;
}

TEST(JobQueue, RunsOneJobAtATimeAndGoesOnAfterAFailure) {
  ManualLoop loop;
  JobQueue queue;
  std::vector<std::string> log;
  // The queue calls each factory later to obtain a fresh Task; the two jobs never overlap.
  auto first = queue.enqueue([&] { return step(&log, "a", milliseconds(10), true); });
  auto second = queue.enqueue([&] { return step(&log, "b", milliseconds(1), false); });
  EXPECT_TRUE(log.empty());  // jobs start in a microtask, never inside enqueue
  loop.advance(milliseconds(5));
  EXPECT_EQ(log, (std::vector<std::string>{"a start"}));
  // This takes the clock to 15ms. a ends at 10ms, b starts only after that and ends at 11ms, so
  // both finish inside this advance.
  loop.advance(milliseconds(10));
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end"}));
  EXPECT_TRUE(first.isCompleted());
  EXPECT_FALSE(first.hasError());  // swallowed
  EXPECT_TRUE(second.isCompleted());
  EXPECT_EQ(queue.size(), 0u);
}

TEST(JobQueue, EnqueueValueReturnsTheValueOrTheFailure) {
  ManualLoop loop;
  JobQueue queue;
  // Unlike enqueue, enqueueValue hands the job's value or its exception to the returned future.
  // The jobs run in turn, 1ms each, so 2ms settles both.
  auto bad = queue.enqueueValue<int>([] { return valueJob(1, true); });
  auto good = queue.enqueueValue<int>([] { return valueJob(2, false); });
  loop.advance(milliseconds(2));
  ASSERT_TRUE(bad.hasError());
  EXPECT_EQ(failureText(bad.errorOrNull()), "Bad state: job failed");
  EXPECT_EQ(good.get(), 2);
}

// emit only queues delivery. Each event reaches every listener in listen order before the next
// event is delivered.
TEST(Broadcast, DeliversAsynchronouslyInEmitOrderAndLosesUnheardEvents) {
  ManualLoop loop;
  Broadcast<int> stream;
  stream.emit(0);  // nobody listens: lost
  std::vector<std::string> log;
  auto a = stream.listen([&](const int& e) { log.push_back("a" + std::to_string(e)); });
  auto b = stream.listen([&](const int& e) { log.push_back("b" + std::to_string(e)); });
  stream.emit(1);
  stream.emit(2);
  EXPECT_TRUE(log.empty());
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));

  log.clear();
  stream.emit(3);
  // The cancel comes after emit but before delivery, and it still stops b, so cancellation is
  // checked when the event is delivered.
  b.cancel();  // cancelled before delivery: b gets nothing more
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a3"}));
}

TEST(Broadcast, AThrowingListenerDoesNotStopTheOthers) {
  ManualLoop loop;
  int errors = 0;
  loop.setErrorHook([&](std::exception_ptr) { ++errors; });
  Broadcast<int> stream;
  int heard = 0;
  // This listener's exception goes to the error hook exactly once, and the other listener still
  // hears the event.
  auto bad = stream.listen([](const int&) { throw std::runtime_error("listener"); });
  auto good = stream.listen([&](const int&) { ++heard; });
  stream.emit(1);
  loop.runUntilIdle();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(heard, 1);
}

// The stopwatch starts stopped: the first 5ms is not counted. 3ms running, then 3ms stopped and
// not counted, then 1ms gives 4ms. reset zeroes the elapsed time but leaves the stopwatch running.
TEST(Stopwatch, MeasuresOnTheLoopClock) {
  ManualLoop loop;
  Stopwatch watch(loop);
  loop.advance(milliseconds(5));
  EXPECT_EQ(watch.elapsed(), Duration(0));
  watch.start();
  loop.advance(milliseconds(3));
  watch.stop();
  loop.advance(milliseconds(3));
  watch.start();
  loop.advance(milliseconds(1));
  EXPECT_EQ(watch.elapsed(), milliseconds(4));
  watch.reset();
  EXPECT_EQ(watch.elapsed(), Duration(0));
  EXPECT_TRUE(watch.isRunning());
}

}  // namespace
}  // namespace corvantis::async
