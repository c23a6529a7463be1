#pragma once
// A scripted serial link on the manual-clock loop, for bridge, worker and firmware tests.
//
// Reads block like the real port: a read that has to wait moves the manual clock forward (without running
// anything else) until bytes arrive or its time-out passes. Bytes are scheduled with `deliver`, usually
// from `onWrite`, which sees every frame written; with `echo` on, every write comes back first, as on the
// half-duplex servo bus. `dropPort` makes the next read or write fail like a vanished device.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/link/timestamped_serial_link.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis::testing {

using serial::SerialBytes;

class FakeSerialLink : public serial::TimestampedSerialLink {
 public:
  // On the manual clock: a blocking read moves the clock.
  explicit FakeSerialLink(async::ManualLoop& loop)
      : FakeSerialLink(loop, [&loop](async::Duration span) { loop.advanceClock(span); }) {}
  // On any loop: `block` passes the time a blocking read waits (on a real clock, it sleeps).
  FakeSerialLink(async::EventLoop& loop, std::function<void(async::Duration)> block)
      : _loop(loop), _block(std::move(block)) {}

  // Script.
  std::vector<std::string> ports;
  bool echo = true;
  std::function<void(const SerialBytes& written)> onWrite;
  // A failure text for the next `open` (as the real link's state error message).
  std::optional<std::string> openFailure;
  std::optional<std::string> listFailure;
  // A failure text for every `close`; the port stays open.
  std::optional<std::string> closeFailure;
  // The next reads that find nothing end 1 ms before their time-out, as a driver whose timer was rounded
  // down would; bytes that arrive in that last millisecond stay for the next read.
  int shortReads = 0;
  // Answers true for a `setBaudRate` that fails (the rate is then not taken), as a driver that refuses it.
  std::function<bool(int rate)> refuseBaudRate;

  // Bytes that arrive `after` from now.
  void deliver(SerialBytes bytes, async::Duration after = async::Duration::zero());
  // The next read or write fails with the system error code: the port closes, the callback runs.
  void dropPort(int code = 5) { _dropCode = code; }

  // Observations.
  std::vector<SerialBytes> writes;
  int discards = 0;
  int opens = 0;
  std::vector<int> baudRates;  // every rate the port was configured at
  std::vector<async::Duration> readTimeouts;

  async::Task<bool> isSupported() override;
  async::Task<std::vector<std::string>> availablePortNames() override;
  async::Task<void> open(int baudRate, std::string portName) override;
  async::Task<void> setBaudRate(int baudRate) override;
  async::Task<void> close() override;
  async::Task<void> write(SerialBytes bytes) override;
  async::Task<std::optional<SerialBytes>> nextChunk(async::Duration timeout) override;
  async::Task<std::optional<serial::SerialReceivedChunk>> nextTimestampedChunk(async::Duration timeout) override;
  void discardInput() override;

  bool isOpen() const override { return _open; }
  std::optional<std::string> portName() const override { return _portName; }
  std::optional<int> baudRate() const override { return _baudRate; }
  void setOnUnexpectedClose(UnexpectedCloseHandler handler) override { _onUnexpectedClose = std::move(handler); }

  // Bytes scheduled but not read yet.
  std::size_t pendingBytes() const;

 private:
  struct Arrival {
    async::Duration at;
    SerialBytes bytes;
  };
  std::optional<SerialBytes> _read(async::Duration timeout);
  [[noreturn]] void _failClosed(const std::string& what);

  async::EventLoop& _loop;
  std::function<void(async::Duration)> _block;
  bool _open = false;
  std::optional<std::string> _portName;
  std::optional<int> _baudRate;
  std::deque<Arrival> _inbound;  // ordered by arrival time
  std::optional<int> _dropCode;
  UnexpectedCloseHandler _onUnexpectedClose;
};

}  // namespace corvantis::testing
