#pragma once
// The byte transport under the servo bridge and the firmware upgrade.
//
// Thread rule: a link belongs to one worker. Every call runs on that worker's thread and may block it
// (a read up to its time-out, a write up to 5000 ms); nothing is locked and no call overlaps another.
//
// A failed call of the system is a SerialOsError, a caller's mistake (no port named, not open) a
// StateError; both carry the link's own texts. Only a failed read or write closes the port;
// it then runs the unexpected-close callback once, inside the failing call, after the port was closed
// and before the call fails. `close()` never runs it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.hpp"
#include "platform/async/task.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

using SerialBytes = std::vector<std::uint8_t>;

// The most bytes one `nextChunk` hands over.
inline constexpr std::size_t kSerialChunkLimit = 4096;

class SerialLink {
 public:
  using UnexpectedCloseHandler = std::function<void(const std::string& message)>;

  virtual ~SerialLink() = default;

  // Whether the link can work on this machine.
  virtual async::Task<bool> isSupported() = 0;
  // The ports present now, in ascending port order.
  virtual async::Task<std::vector<std::string>> availablePortNames() = 0;
  // Opens and configures the port; does nothing on an open link (the first port and rate stay).
  virtual async::Task<void> open(int baudRate, std::string portName) = 0;
  // Reconfigures the open port at once; remembers the rate in any case, also when closed.
  virtual async::Task<void> setBaudRate(int baudRate) = 0;
  // Closes the port if open.
  virtual async::Task<void> close() = 0;
  // Hands the bytes to the driver in one call and flushes them; fails when closed. A write the driver
  // took only in part is a failed write.
  virtual async::Task<void> write(SerialBytes bytes) = 0;
  // The bytes that have arrived (1 to kSerialChunkLimit), as soon as there is at least one, or nothing
  // when none arrived within `timeout`; never an empty chunk. Fails when closed.
  virtual async::Task<std::optional<SerialBytes>> nextChunk(async::Duration timeout) = 0;
  // Drops every received byte not yet read; does nothing when closed.
  virtual void discardInput() = 0;

  virtual bool isOpen() const = 0;
  // The name exactly as passed to `open`; none while closed.
  virtual std::optional<std::string> portName() const = 0;
  // None until `open` or `setBaudRate`, none again after `close`.
  virtual std::optional<int> baudRate() const = 0;
  virtual void setOnUnexpectedClose(UnexpectedCloseHandler handler) = 0;
};

// The link of this platform: Win32SerialLink on Windows, LinuxSerialLink elsewhere.
std::unique_ptr<SerialLink> createSystemSerialLink();

// The read time-out in milliseconds for a `nextChunk` time-out: whole milliseconds rounded up, so the
// driver never gives up early, limited to 1 .. 0xFFFFFFFE (0xFFFFFFFF would mean "wait forever").
std::uint32_t serialReadTimeoutMs(async::Duration timeout);

// "<what>（错误码 <code>）", the shape of every failure text that carries a system error code.
std::string serialErrorText(const std::string& what, std::int64_t code);

// A port call the system refused, with the system's error code. Its text form is a state error's, as
// the messages built on the link's failures have always read.
class SerialOsError : public Failure {
 public:
  SerialOsError(const std::string& what, std::int64_t code) : Failure(serialErrorText(what, code)), _code(code) {}
  std::int64_t code() const noexcept { return _code; }
  std::string textForm() const override { return StateError::textFormOf(message()); }

 private:
  std::int64_t _code;
};

}  // namespace corvantis::serial
