/*
 * Builds the bridge's host clock from a fixed epoch anchor in milliseconds plus an elapsed-time
 * source, and formats received chunks as text.
 */
#include "app/backend/serial/serial_clock.hpp"

#include "platform/async/timing.hpp"

namespace corvantis::serial {

// With no anchor given, the anchor is the loop's wall clock at construction, taken in microseconds
// and divided by 1000.
SerialHostClock::SerialHostClock(const async::EventLoop& loop, Options options)
    : _epochAnchorMs(options.epochAnchorMs ? *options.epochAnchorMs : loop.wallClockMicros() / 1000),
      _elapsed(std::move(options.elapsed)) {
  // Without an injected source, a stopwatch is started here and captured by copy into the elapsed
  // lambda.
  if (!_elapsed) {
    async::Stopwatch stopwatch(loop);  // _startStopwatch
    stopwatch.start();
    _elapsed = [stopwatch] { return stopwatch.elapsed(); };
  }
}

std::string SerialReceivedChunk::toString() const {
  std::string text = "SerialReceivedChunk(bytes: " + std::to_string(bytes.size()) +
                     ", receivedAtMs: " + std::to_string(receivedAtMs) + ", receivedAtEpochUs: ";
  text += receivedAtEpochUs ? std::to_string(*receivedAtEpochUs) : "null";
  return text + ")";
}

}  // namespace corvantis::serial
