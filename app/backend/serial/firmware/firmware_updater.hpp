#pragma once
// The upgrade driver: flashes one servo through its boot loader. It restarts the servo into the boot
// loader with a servo-protocol reboot frame, finds it by handshakes on a list of candidate line speeds,
// negotiates the write length and a faster speed, erases, writes, verifies and starts the new firmware,
// and puts the link back to the speed the bridge works at. Up to four attempts, with fixed rules for the
// pauses and the speeds between them; a boot loader left waiting is reset at the end.
//
// Runs as one job on the bridge worker: nothing else uses the link meanwhile. Cancellation is
// cooperative and never acted on between the erase and the end of the transfer.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/backend/serial/firmware/firmware_unpacker.hpp"
#include "app/backend/serial/link/serial_link.hpp"
#include "app/backend/servo_signals.hpp"
#include "platform/async/task.hpp"

namespace corvantis::serial {

// The outcome of one servo's upgrade; every success is the same value.
struct FirmwareUpdateResult {
  bool success = false;
  std::optional<std::string> message;  // the failure text; none on success

  static FirmwareUpdateResult succeeded() { return {true, std::nullopt}; }
  static FirmwareUpdateResult failed(std::string message) { return {false, std::move(message)}; }
  bool operator==(const FirmwareUpdateResult&) const = default;
  std::string toString() const;
};

// Reads a whole secure firmware file (parseSecureFirmware with the configured keys, in the builds that
// have the reader).
using FirmwareFileReader = std::function<FirmwareInfo(std::span<const std::uint8_t> bytes)>;

// Everything but the firmware itself. The link must outlive the run.
struct FirmwareUpdateOptions {
  bool eraseNvs = false;
  // The servo is not addressed by its id: the user power-cycles it, and attempt 0 polls for the boot
  // loader instead of sending a reboot frame.
  bool forceUpgrade = false;
  std::optional<int> servoId;  // 0 to 253; required unless forced
  SerialLink* link = nullptr;
  int workBaudRate = 230400;  // restored after every attempt and at the end
  std::function<void(FirmwareStage stage, double percent)> onProgress;
  std::function<void(int deviceMaximum, int rateInUse)> onBaudNegotiated;
  std::function<bool()> isCancelled;
};

inline constexpr int kIapFallbackBaudRate = 6000000;

// Never fails: every failure is a failed result.
async::Task<FirmwareUpdateResult> runFirmwareUpdate(SerialBytes firmwareBytes, FirmwareFileReader readFirmware,
                                                    FirmwareUpdateOptions options);
async::Task<FirmwareUpdateResult> runPreparedFirmwareUpdate(FirmwareInfo info, FirmwareUpdateOptions options);

// False for the stages from the erase on (erase, write, verify, execute, reconnect).
bool firmwareStageAllowsCancel(FirmwareStage stage);

namespace detail {

// What one candidate speed of a windowed handshake saw, for the failure text. Times in microseconds on
// the attempt's stopwatch.
struct IapHandshakeTrace {
  int baudRate = 0;
  std::int64_t baudChangeUs = 0;
  std::optional<std::int64_t> rebootWriteStartUs;
  std::optional<std::int64_t> rebootWriteEndUs;
  std::optional<std::int64_t> firstHandshakeUs;
  int handshakesSent = 0;
  std::int64_t handshakeWriteUs = 0;
  int noDataCount = 0;
  int invalidCount = 0;
  std::optional<std::string> lastReceive;
  std::optional<std::string> invalidReason;

  std::string describe() const;
};

}  // namespace detail
}  // namespace corvantis::serial
