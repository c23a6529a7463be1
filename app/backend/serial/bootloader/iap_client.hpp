#pragma once
// The boot-loader commands with their meaning: what each sends, how long it waits, which reply it accepts
// and what a failure becomes. On top of them the handshake, the write-length query, the baud-rate
// negotiation with its fall-back to the boot loader's default speed, and the chunked firmware write.
//
// Every call is a coroutine that the caller awaits at once; the conversation and the link it is given
// by reference must outlive the call. Pauses are `delay`s on the current loop, deadlines run on the
// conversation's monotonic clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "app/backend/serial/bootloader/iap_protocol.hpp"
#include "app/backend/serial/link/serial_link.hpp"
#include "platform/async/task.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

// The boot loader's line speed after a restart; every fall-back returns to it.
inline constexpr int kIapDefaultBaudRate = 230400;
// Used when the boot loader does not know the write-length query.
inline constexpr int kIapDefaultWriteLength = 1024;
// Address, length and the bytes must fit into one request frame.
inline constexpr int kIapMaxWriteLength = 65527;

namespace IapWait {
using namespace std::chrono_literals;
inline constexpr async::Duration handshake = 5ms;
inline constexpr async::Duration erase = 2s;
inline constexpr async::Duration afterErase = 50ms;
inline constexpr async::Duration write = 3s;
inline constexpr async::Duration beforeWrite = 1ms;
inline constexpr async::Duration verify = 5s;
inline constexpr async::Duration execute = 50ms;
inline constexpr async::Duration reset = 50ms;
inline constexpr async::Duration query = 250ms;  // write length, maximum rate, rate change
inline constexpr async::Duration confirmBaudRate = 120ms;
inline constexpr async::Duration afterRestore = 350ms;
inline constexpr async::Duration handshakeRetryLimit = 10s;
}  // namespace IapWait

// The boot loader refused the handshake. Text form: "握手失败：" + message.
class IapHandshakeFailure : public Failure {
 public:
  using Failure::Failure;
  std::string textForm() const override { return "握手失败：" + message(); }
};

// A firmware chunk could not be written.
class IapWriteChunkFailure : public Failure {
 public:
  using Failure::Failure;
};

struct IapHandshakeOk {
  bool operator==(const IapHandshakeOk&) const = default;
};
// Nothing usable arrived.
struct IapHandshakeNoResponse {
  bool operator==(const IapHandshakeNoResponse&) const = default;
};
struct IapHandshakeRejected {
  IapHandshakeFailure failure;
  bool operator==(const IapHandshakeRejected& other) const { return failure.message() == other.failure.message(); }
};
using IapHandshakeAttempt = std::variant<IapHandshakeOk, IapHandshakeNoResponse, IapHandshakeRejected>;

// One handshake: command 1 with the hardware id, a reply within `wait`.
async::Task<IapHandshakeAttempt> handshakeOnce(IapProtocol& iap, std::uint32_t hardwareId,
                                               async::Duration wait = IapWait::handshake);
// Throw IapHandshakeFailure.
void validateHandshakeResponse(std::uint32_t hardwareId, const IapResponseFrame& frame);
void validateHandshakeHardwareVersion(std::uint32_t hardwareId, std::uint32_t data);
// Handshakes back to back for up to 10 s: true when one is accepted, false after 10 s or when
// `isCancelled` (asked before each try) says so; a rejection fails with its IapHandshakeFailure.
async::Task<bool> handshakeWithRetry(IapProtocol& iap, std::uint32_t hardwareId, std::function<bool()> isCancelled);

// The write length the boot loader takes per chunk; IapCommandException when its answer is unusable.
// Clears the line first, so a late handshake answer is not taken for the length.
async::Task<int> getWriteMaxLength(IapProtocol& iap);
// The fastest rate the boot loader offers, or 230400 (after a flush) when it offers nothing usable.
async::Task<int> getMaxBaudRate(IapProtocol& iap);
// Moves boot loader and link to `target` and answers the rate in use afterwards: `target`, or 230400
// after the fall-back. Only a target of 0 fails.
async::Task<int> negotiateBaudRate(IapProtocol& iap, SerialLink& link, int target);

// False when the boot loader refused or did not answer; a failure of the link passes through.
async::Task<bool> eraseFlash(IapProtocol& iap, std::uint32_t address, std::uint32_t size);
// False on any failure.
async::Task<bool> verifyFirmware(IapProtocol& iap, std::uint32_t address, std::uint32_t originalSize,
                                 std::uint32_t crc32);
async::Task<bool> executeFirmware(IapProtocol& iap, std::uint32_t address);
async::Task<bool> resetDevice(IapProtocol& iap);

// Writes `data` in chunks of `writeLength` bytes from `address` on, reporting the percent written after
// each chunk. `baudRate` only goes into failure texts. Fails with IapWriteChunkFailure.
async::Task<void> writeFirmwareData(IapProtocol& iap, std::uint32_t address, SerialBytes data, int baudRate,
                                    std::function<void(int percent)> onPercent, int writeLength);
async::Task<void> writeFlashChunk(IapProtocol& iap, std::uint32_t address, SerialBytes chunk, int baudRate,
                                  int writeLength);

namespace detail {
// "命令=0x…，错误码=0x…，数据=0x…"
std::string iapFrameDescription(int command, int errorCode, std::uint32_t data);
// Asks the boot loader to go back to 230400 (no reply read), then sets the link there and clears the line.
async::Task<void> restoreDefaultBaud(IapProtocol& iap, SerialLink& link);
}  // namespace detail

}  // namespace corvantis::serial
