// The worker's link: reception times, and a trip through the loop after every read and write.
#include "app/backend/serial/worker/worker_timestamped_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "tests/support/fake_serial_link.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;

// Logs each step so the test can see where queued loop messages fall: a 3-byte write, a
// timestamped read that reports its reception time, then a plain read that is expected to throw
// SerialOsError once the port is gone.
async::Task<void> writeThenRead(detail::WorkerTimestampedLink* link, std::vector<std::string>* log) {
  co_await link->write(SerialBytes(3, 1));
  log->push_back("written");
  auto chunk = co_await link->nextTimestampedChunk(5ms);
  log->push_back(chunk ? "read at " + std::to_string(*chunk->receivedAtEpochUs) : "read nothing");
  bool failed = false;
  try {
    co_await link->nextChunk(5ms);
  } catch (const SerialOsError&) {
    failed = true;
  }
  log->push_back(failed ? "read failed" : "read passed");
}

TEST(WorkerTimestampedLink, MessagesQueuedBeforeACallRunBeforeItReturns) {
  async::ManualLoop loop(0);
  auto fake = std::make_unique<testing::FakeSerialLink>(loop);
  auto* raw = fake.get();
  // The clock is the loop's wall clock shifted by 1,000,000 µs, so the chunk delivered at 2 ms is
  // expected to carry 1,002,000.
  detail::WorkerTimestampedLink link(std::move(fake), [&] { return loop.wallClockMicros() + 1'000'000; });
  async::startFuture(link.open(115200, "COM1")).get();
  raw->echo = false;
  raw->deliver({9}, 2ms);
  std::vector<std::string> log;
  // Each message is already queued when the call it precedes returns, so it runs first.
  loop.post([&] { log.push_back("message 1"); });
  async::spawn(writeThenRead(&link, &log));
  loop.post([&] {
    log.push_back("message 2");
    // Dropping the port here, after the write but before the reads resume, leaves the chunk
    // already delivered readable and makes the plain read that follows fail.
    raw->dropPort();
  });
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"message 1", "written", "message 2", "read at 1002000", "read failed"}));
}

// Folds the three outcomes of one timestamped read into a single log entry.
async::Task<void> readOnce(detail::WorkerTimestampedLink* link, std::vector<std::string>* log) {
  std::optional<SerialReceivedChunk> chunk;
  bool failed = false;
  try {
    chunk = co_await link->nextTimestampedChunk(5ms);
  } catch (const SerialOsError&) {
    failed = true;
  }
  log->push_back(failed ? "read failed" : chunk ? "read bytes" : "read nothing");
}

// Whatever a read ends with, a message queued before it runs before the read returns.
TEST(WorkerTimestampedLink, EveryReadOutcomeGoesThroughTheLoop) {
  // Each case pairs the expected log entry with a script that prepares the fake before the read: a
  // delivered byte, nothing within the 5 ms timeout, or a dropped port.
  const std::vector<std::pair<std::string, std::function<void(testing::FakeSerialLink&)>>> cases = {
      {"read bytes", [](auto& fake) { fake.deliver({9}, 1ms); }},
      {"read nothing", [](auto&) {}},
      {"read failed", [](auto& fake) { fake.dropPort(); }},
  };
  for (const auto& [outcome, script] : cases) {
    SCOPED_TRACE(outcome);
    // A fresh loop, fake and link for each case keep one outcome's state out of the next.
    async::ManualLoop loop(0);
    auto fake = std::make_unique<testing::FakeSerialLink>(loop);
    auto* raw = fake.get();
    detail::WorkerTimestampedLink link(std::move(fake), [&] { return loop.wallClockMicros(); });
    async::startFuture(link.open(115200, "COM1")).get();
    script(*raw);
    std::vector<std::string> log;
    loop.post([&] { log.push_back("message"); });
    async::spawn(readOnce(&link, &log));
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"message", outcome}));
  }
}

}  // namespace
}  // namespace corvantis::serial
