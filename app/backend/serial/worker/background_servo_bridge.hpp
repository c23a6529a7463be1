#pragma once
// The bridge as the UI worker sees it: every operation becomes a numbered command to the bridge worker,
// and the worker's envelopes come back as events, handed to the subscribers synchronously. An envelope
// is acknowledged only once its last output has been handled and no subscriber is paused, so the
// subscribers pace the worker.
//
// The proxy is also where a lost worker is noticed (no ready message in time, an error or an unexpected
// exit of the worker, a broken flow-control promise): it then fails every open request, ends an active
// real-time request and an open connection, and answers every later request with an error. That state
// is final; a worker is never started twice.
//
// Thread rule: everything here runs on the loop that was current at construction.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/worker/background_bridge_messages.hpp"
#include "app/backend/servo_bridge.hpp"
#include "platform/async/broadcast.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/worker/port.hpp"
#include "platform/worker/worker.hpp"

namespace corvantis::serial {

// The started worker, as far as the proxy needs it: a forced end.
class BridgeWorkerHandle {
 public:
  virtual ~BridgeWorkerHandle() = default;
  virtual void requestStop() = 0;
};

// Starts the bridge worker with its bootstrap; the worker platform reports an uncaught error on
// `errors` and the worker's end on `exits`. Throws when the worker cannot be started.
using BridgeWorkerLauncher = std::function<std::unique_ptr<BridgeWorkerHandle>(
    BridgeWorkerBootstrap, worker::SendPort<worker::WorkerError> errors, worker::SendPort<worker::WorkerExit> exits)>;

using BridgeWorkerEntry = std::function<void(BridgeWorkerBootstrap, worker::WorkerContext&)>;

// Runs `entry` on a worker thread of its own.
BridgeWorkerLauncher threadBridgeWorkerLauncher(BridgeWorkerEntry entry);

// What the proxy passes on to the worker in the bootstrap.
struct BridgeWorkerLimits {
  async::Duration flushInterval = std::chrono::milliseconds(8);
  std::int64_t maxBatchSamples = 128;
  std::int64_t maxPendingSamples = 4096;
};

class BackgroundServoBridge final : public ServoBridge {
 public:
  static constexpr std::size_t maxPendingRequests = 256;
  static constexpr async::Duration readyTimeout = std::chrono::seconds(10);

  using Limits = BridgeWorkerLimits;

  // `isAvailable` tells whether the bridge may be used (the process marks it before the application
  // starts). Nothing is started before the first request.
  BackgroundServoBridge(BridgeWorkerLauncher launcher, std::function<bool()> isAvailable, Limits limits = {});
  ~BackgroundServoBridge() override;
  BackgroundServoBridge(const BackgroundServoBridge&) = delete;
  BackgroundServoBridge& operator=(const BackgroundServoBridge&) = delete;

  // Only the stream: emitting and the delivery hook stay the proxy's own.
  async::EventStream<ServoEvent>& events() override { return _hub; }
  bool isAvailable() const { return _isAvailable && _isAvailable(); }
  bool hasFailed() const override { return _failed; }
  bool hasActiveRealtimeRequest() const override { return _activeRealtime.has_value(); }
  std::size_t pendingCount() const { return _pending.size(); }

  // For a proxy that outlives its loop (the process-wide one, when the application stops): the worker
  // is asked to close the connection and end, and every port is closed, so nothing the worker still
  // sends can reach the loop once it is gone. Later requests fail, as after any failure.
  void shutDown();

  ServoRequestId refreshPorts() override;
  ServoRequestId connect(std::string portName, int baudRate) override;
  ServoRequestId disconnect() override;
  ServoRequestId checkConnection() override;
  ServoRequestId startScan() override;
  ServoRequestId cancelScan() override;
  ServoRequestId readStatus(int servoId) override;
  ServoRequestId readAllParameters(int servoId) override;
  ServoRequestId startRealtime(int servoId, int frequencyHz) override;
  ServoRequestId stopRealtime(ServoRequestId startRequestId) override;
  ServoRequestId writeParameter(int servoId, int address, std::vector<std::uint8_t> data) override;
  ServoRequestId executeAction(int servoId) override;
  ServoRequestId writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t position, std::int64_t runTime,
                               std::vector<int> syncIds) override;
  ServoRequestId writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) override;
  ServoRequestId startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                               WriteMode mode, std::int64_t acceleration, std::int64_t speed, std::int64_t runTime,
                               std::vector<int> syncIds) override;
  ServoRequestId stopAutoScan() override;
  ServoRequestId startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                               std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration, std::int64_t speed,
                               std::int64_t runTime, std::vector<int> syncIds) override;
  ServoRequestId stopAutoStep() override;
  ServoRequestId loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) override;
  ServoRequestId startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                     std::optional<int> targetServoId, bool forceUpgrade, bool eraseNvs) override;
  ServoRequestId cancelFirmwareUpdate() override;

 private:
  ServoRequestId _request(BridgeOperation operation, std::vector<BridgeArgument> args);
  void _localError(ServoRequestId id, std::string message);
  void _schedule(ServoEvent event);
  void _start();
  void _sendQueued();
  void _send(BridgeWorkerInbound message);
  void _receive(BridgeWorkerOutbound message);
  void _workerExited();
  void _scheduleDelivery();
  void _deliverHeld();
  void _deliver(const BridgeWorkerOutput& output);
  void _fail(const std::string& message);
  void _endWorkerByForce();
  void _cleanup();
  void _clearActiveRealtime();

  async::EventLoop& _loop;
  BridgeWorkerLauncher _launcher;
  std::function<bool()> _isAvailable;
  Limits _limits;
  // Lets queued microtasks and port handlers find out that the proxy is gone.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);

  async::SyncBroadcast<ServoEvent> _hub;
  bool _deliveryScheduled = false;
  std::optional<BridgeWorkerEnvelope> _held;
  std::size_t _deliveryIndex = 0;
  std::deque<BridgeWorkerCommand> _commandQueue;
  // Ids count up, so the map's order is the order of the requests.
  std::map<ServoRequestId, BridgeOperation> _pending;
  std::unique_ptr<worker::ReceivePort<BridgeWorkerOutbound>> _replyPort;
  std::unique_ptr<worker::ReceivePort<worker::WorkerError>> _errorPort;
  std::unique_ptr<worker::ReceivePort<worker::WorkerExit>> _exitPort;
  std::optional<worker::SendPort<BridgeWorkerInbound>> _commandPort;
  std::unique_ptr<BridgeWorkerHandle> _worker;
  // Workers let go of: a thread's handle joins it when destroyed, which must not happen on this loop
  // while the worker may still be winding down.
  std::vector<std::unique_ptr<BridgeWorkerHandle>> _released;
  async::Timer _startTimer;
  bool _started = false;
  bool _failed = false;
  bool _commandsSent = false;
  bool _closedReceived = false;
  bool _connectionOpen = false;
  std::uint64_t _generation = 0;
  ServoRequestId _requestCounter = 0;
  std::optional<ServoRequestId> _activeRealtime;
  std::optional<std::int64_t> _activeRealtimeServo;
};

}  // namespace corvantis::serial
