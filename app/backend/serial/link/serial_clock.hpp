#pragma once
// The bridge worker's clock and the received bytes stamped with their reception time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/backend/serial/link/serial_link.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis::serial {

// A monotonic elapsed time with a wall-clock anchor. Times come from an EventLoop, never from the system
// clock directly, so the bridge's deadlines and pacing run on a ManualLoop in tests.
class SerialHostClock {
 public:
  using ElapsedSource = std::function<async::Duration()>;

  struct Options {
    // Monotonic time since a start; without it the clock starts a stopwatch of its own on the loop.
    ElapsedSource elapsed{};
    // Wall-clock milliseconds since the Unix epoch at the anchor; without it the loop's wall clock now.
    std::optional<std::int64_t> epochAnchorMs{};
  };

  // On the current loop of this thread, which must outlive the clock when it starts its own stopwatch.
  SerialHostClock() : SerialHostClock(Options{}) {}
  // Needs no loop when both options are given.
  explicit SerialHostClock(Options options);
  SerialHostClock(const async::EventLoop& loop, Options options);

  std::int64_t epochAnchorMs() const { return _epochAnchorMs; }
  async::Duration elapsed() const { return _elapsed(); }

 private:
  SerialHostClock(ElapsedSource elapsed, std::int64_t epochAnchorMs);

  std::int64_t _epochAnchorMs;
  ElapsedSource _elapsed;
};

// The bytes of one read with their reception time.
struct SerialReceivedChunk {
  SerialBytes bytes;
  std::int64_t receivedAtMs = 0;
  std::optional<std::int64_t> receivedAtEpochUs;

  // A chunk stamped at `epochUs`; its milliseconds are the microseconds divided by 1000 toward zero.
  static SerialReceivedChunk stampedAt(SerialBytes bytes, std::int64_t epochUs) {
    return {std::move(bytes), epochUs / 1000, epochUs};
  }

  bool operator==(const SerialReceivedChunk&) const = default;
  std::string toString() const;
};

}  // namespace corvantis::serial
