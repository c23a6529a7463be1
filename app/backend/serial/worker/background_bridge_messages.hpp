#pragma once
// The messages between the bridge proxy (UI worker) and the bridge worker. They are plain values: the
// ports move them across, and the firmware bytes travel as a move-only buffer, never copied on the way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/backend/servo_signals.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/worker/port.hpp"

namespace corvantis::serial {

// The bridge operations, in this order; the position is the operation's index.
enum class BridgeOperation {
  refreshPorts,
  connect,
  disconnect,
  checkConnection,
  startScan,
  cancelScan,
  readStatus,
  readAllParameters,
  startRealtime,
  stopRealtime,
  writePosition,
  writeTorque,
  writeParameter,
  executeAction,
  startAutoScan,
  stopAutoScan,
  startAutoStep,
  stopAutoStep,
  loadFirmware,
  startFirmwareUpdate,
  cancelFirmwareUpdate,
};
inline constexpr std::size_t kBridgeOperationCount = 21;

std::string_view bridgeOperationName(BridgeOperation operation);
// "BridgeOperation.<name>"
std::string toString(BridgeOperation operation);

// Bytes handed over whole: moving is the only way to pass them on.
struct TransferableBytes {
  std::vector<std::uint8_t> bytes;

  TransferableBytes() = default;
  explicit TransferableBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  TransferableBytes(TransferableBytes&&) noexcept = default;
  TransferableBytes& operator=(TransferableBytes&&) noexcept = default;
  TransferableBytes(const TransferableBytes&) = delete;
  TransferableBytes& operator=(const TransferableBytes&) = delete;
  // Takes the bytes out: the buffer is empty afterwards.
  std::vector<std::uint8_t> take() { return std::move(bytes); }
};

// One command argument: absent, a boolean, an integer, a text, an integer list or a byte buffer.
using BridgeArgument =
    std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::int64_t>, TransferableBytes>;

struct BridgeWorkerCommand {
  std::uint64_t id = 0;  // the proxy's request id
  BridgeOperation operation = BridgeOperation::refreshPorts;
  std::vector<BridgeArgument> args;
};

struct BridgeWorkerAck {
  std::int64_t sequence = 0;
};

struct BridgeWorkerShutdown {};

// What the proxy sends on the worker's command port.
using BridgeWorkerInbound = std::variant<BridgeWorkerCommand, BridgeWorkerAck, BridgeWorkerShutdown>;

struct BridgeWorkerOutput {
  std::optional<std::uint64_t> requestId;          // absent for an event that answers no open request
  std::optional<ServoEventKind> event;             // absent for an output that only ends a request
  std::optional<std::uint64_t> completedRequestId;  // the request that ends with this output

  bool operator==(const BridgeWorkerOutput&) const = default;
  // Samples carried (real-time sample outputs only).
  std::size_t sampleCount() const;
};

struct BridgeWorkerEnvelope {
  std::int64_t sequence = 0;  // counted up from 1
  std::vector<BridgeWorkerOutput> outputs;
};

struct BridgeWorkerReady {
  worker::SendPort<BridgeWorkerInbound> commandPort;
};

struct BridgeWorkerClosed {};

// What the worker sends on the proxy's reply port.
using BridgeWorkerOutbound = std::variant<BridgeWorkerReady, BridgeWorkerEnvelope, BridgeWorkerClosed>;

// The worker's single start argument.
struct BridgeWorkerBootstrap {
  worker::SendPort<BridgeWorkerOutbound> replyPort;
  async::Duration flushInterval = std::chrono::milliseconds(8);
  std::int64_t maxBatchSamples = 128;
  std::int64_t maxPendingSamples = 4096;
};

// What one envelope holds at most.
inline constexpr std::size_t kMaxEnvelopeOutputs = 16;
inline constexpr std::size_t kMaxEnvelopeSamples = 128;

}  // namespace corvantis::serial
