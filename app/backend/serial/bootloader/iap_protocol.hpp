#pragma once
// The boot loader's own framing (IAP), spoken on the servo line once a servo has restarted into its boot
// loader: request frames, the fixed-size reply, CRC-16/MODBUS, and one conversation on a SerialLink.
//
// Request: 55 AA command length(u16) data... crc(u16), the CRC over command, length and data.
// Reply:   55 AA command error-code data(u32) crc(u16), the CRC over bytes 2..7. Little-endian throughout.
//
// Deadlines are measured on the monotonic clock of the loop the conversation was made on, never on the
// wall clock: a clock step must neither stall a wait nor cut it short.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <variant>

#include "app/backend/serial/link/serial_link.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/async/task.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

namespace IapCommand {
inline constexpr std::uint8_t handshake = 1;
inline constexpr std::uint8_t erase = 2;
inline constexpr std::uint8_t write = 3;
inline constexpr std::uint8_t verify = 4;
inline constexpr std::uint8_t execute = 5;
inline constexpr std::uint8_t reset = 6;
inline constexpr std::uint8_t queryWriteLength = 7;
inline constexpr std::uint8_t baudRate = 8;  // no data: query the maximum; a rate: switch to it
inline constexpr std::uint8_t confirmBaudRate = 9;
// Reply command numbers besides the request's own.
inline constexpr std::uint8_t replyValue = 0x10;
inline constexpr std::uint8_t replyStatus = 0x11;
}  // namespace IapCommand

inline constexpr std::size_t kIapMaxRequestData = 65535;
inline constexpr std::size_t kIapReplyLength = 10;
inline constexpr int kIapMaxErrorCode = 12;

// A reply whose command, error code and CRC passed.
struct IapResponseFrame {
  int command = 0;
  int errorCode = 0;
  std::uint32_t data = 0;

  bool operator==(const IapResponseFrame&) const = default;
  std::string toString() const;
};

// Bytes did not make a reply in time.
class IapReceiveError : public Failure {
 public:
  using Failure::Failure;
};

// Nothing at all arrived before the deadline.
class IapNoResponse : public IapReceiveError {
 public:
  IapNoResponse() : IapReceiveError("读取帧头失败") {}
};

// Bytes arrived, but no valid reply could be read from them.
class IapInvalidResponse : public IapReceiveError {
 public:
  using IapReceiveError::IapReceiveError;
};

// A command was answered with a nonzero error code, or a boot-loader step failed.
class IapCommandException : public Failure {
 public:
  using Failure::Failure;
};

// CRC-16/MODBUS: init 0xFFFF, reflected polynomial 0xA001, no final XOR.
std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes);

// The whole request frame. Data longer than 65535 bytes is refused with std::invalid_argument: the length
// field would wrap and the boot loader would read a different frame.
SerialBytes buildIapRequest(std::uint8_t command, std::span<const std::uint8_t> data = {});

// Either the reply or the reason it is not one. The input is the reply without its two header bytes.
using IapParseResult = std::variant<IapResponseFrame, std::string>;
IapParseResult parseIapResponse(std::span<const std::uint8_t> bytes);

// One conversation with a boot loader. It keeps the bytes received but not yet consumed, so a second
// reply that came in the same chunk as the first is there for the next receive. Not shared: one request
// at a time, on the link's worker. The link and the loop must outlive it.
class IapProtocol {
 public:
  explicit IapProtocol(SerialLink& link) : IapProtocol(link, async::EventLoop::current()) {}
  IapProtocol(SerialLink& link, const async::EventLoop& loop) : _link(link), _loop(loop) {}
  IapProtocol(const IapProtocol&) = delete;
  IapProtocol& operator=(const IapProtocol&) = delete;

  SerialLink& link() const { return _link; }
  // The conversation's monotonic clock.
  async::Duration now() const { return _loop.now(); }
  std::size_t pendingByteCount() const { return _pending.size(); }

  // Failures of the link pass through unchanged.
  async::Task<void> sendRequest(std::uint8_t command, SerialBytes data = {});
  // Reads one reply; fails with IapNoResponse or IapInvalidResponse. Bytes it took stay consumed, bytes
  // after them stay pending.
  async::Task<IapResponseFrame> receiveResponse(async::Duration timeout);
  // Send, receive, and fail with IapCommandException on a nonzero error code. The reply's command number
  // is not compared with the request's: the boot loader may answer with 0x10 or 0x11.
  async::Task<IapResponseFrame> executeCommand(std::uint8_t command, SerialBytes data, async::Duration timeout);
  // Drops the pending bytes and whatever is on the line for the next 10 ms; never fails.
  async::Task<void> flush();

 private:
  // Makes sure a pending byte is there if one arrives before `deadline`.
  async::Task<bool> _fill(async::Duration deadline);
  std::uint8_t _take();

  SerialLink& _link;
  const async::EventLoop& _loop;
  std::deque<std::uint8_t> _pending;
};

namespace detail {
// Lower-case hexadecimal, at least `width` digits (none: no leading zeros).
std::string iapHex(std::uint64_t value, int width = 0);
void appendU32Le(SerialBytes& bytes, std::uint32_t value);
}  // namespace detail

}  // namespace corvantis::serial
