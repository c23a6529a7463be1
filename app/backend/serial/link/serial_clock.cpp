/*
 * Builds the host clock either from an EventLoop or from given sources, and renders received
 * chunks as text.
 */
#include "app/backend/serial/link/serial_clock.hpp"

#include "platform/async/timing.hpp"

namespace corvantis::serial {

SerialHostClock::SerialHostClock(const async::EventLoop& loop, Options options)
    : _epochAnchorMs(options.epochAnchorMs ? *options.epochAnchorMs : loop.wallClockMicros() / 1000),
      _elapsed(std::move(options.elapsed)) {
  // Without an elapsed source the clock keeps a copy of a stopwatch started here, so elapsed()
  // counts from construction on this loop.
  if (!_elapsed) {
    async::Stopwatch stopwatch(loop);  // _startStopwatch
    stopwatch.start();
    _elapsed = [stopwatch] { return stopwatch.elapsed(); };
  }
}

// With both options given it delegates to the private constructor and never calls
// EventLoop::current(); otherwise this thread needs a current loop.
SerialHostClock::SerialHostClock(Options options)
    : SerialHostClock(options.elapsed && options.epochAnchorMs
                          ? SerialHostClock(std::move(options.elapsed), *options.epochAnchorMs)
                          : SerialHostClock(async::EventLoop::current(), std::move(options))) {}

SerialHostClock::SerialHostClock(ElapsedSource elapsed, std::int64_t epochAnchorMs)
    : _epochAnchorMs(epochAnchorMs), _elapsed(std::move(elapsed)) {}

std::string SerialReceivedChunk::toString() const {
  std::string text = "SerialReceivedChunk(bytes: " + std::to_string(bytes.size()) +
                     ", receivedAtMs: " + std::to_string(receivedAtMs) + ", receivedAtEpochUs: ";
  text += receivedAtEpochUs ? std::to_string(*receivedAtEpochUs) : "null";
  return text + ")";
}

}  // namespace corvantis::serial
