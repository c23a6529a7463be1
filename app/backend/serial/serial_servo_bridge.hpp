#pragma once
// The bridge that does the work: every operation becomes transactions on the servo bus through one
// serial link, one transaction at a time behind a job queue, and every outcome an event.
//
// Thread rule: a bridge lives on one worker's loop (the bridge worker) and everything it does runs
// there. Operations draw their request id before anything else, so ids count up in call order; events
// reach listeners asynchronously, never during the call that emitted them, in the order emitted.
//
// Long sessions (bus scan; polling and sweeps come later) are loops outside the job queue that put one
// transaction at a time into it, so other requests interleave with them. A session ends at its next check
// once its generation number has changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/serial_clock.hpp"
#include "app/backend/serial/serial_link.hpp"
#include "app/backend/serial/servo_protocol.hpp"
#include "app/backend/servo_bridge.hpp"
#include "platform/async/job_queue.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

// A failure of the servo bus protocol; its text form is its message.
class ServoLinkException : public Failure {
 public:
  using Failure::Failure;
};

class ServoRequestIdSequence {
 public:
  ServoRequestId next() { return ++_last; }

 private:
  ServoRequestId _last = 0;
};

// One request and its accepted reply.
struct ServoTransactionResult {
  async::Duration observedAt{0};  // the clock's elapsed time when the reply was accepted
  std::optional<std::int64_t> receivedAtEpochUs;
  std::int64_t receivedAtMs = 0;
  ServoStatusFrame response;
};

struct ServoCapturedRead {
  ServoBytes bytes;
  async::Duration observedAt{0};
  std::optional<std::int64_t> receivedAtEpochUs;
  std::int64_t receivedAtMs = 0;
};

class SerialServoBridge : public ServoBridge {
 public:
  // How long a transaction waits for its reply, counted from after the write.
  static constexpr async::Duration replyDeadline = std::chrono::milliseconds(30);
  // The pause between two IDs of a bus scan.
  static constexpr async::Duration scanPause = std::chrono::milliseconds(5);

  // Sets the link's unexpected-close callback. Without a clock the bridge makes one on the current loop.
  explicit SerialServoBridge(std::shared_ptr<SerialLink> link, std::optional<SerialHostClock> clock = {});
  ~SerialServoBridge() override;
  SerialServoBridge(const SerialServoBridge&) = delete;
  SerialServoBridge& operator=(const SerialServoBridge&) = delete;

  // The UI worker's bridge object whose only role is its initialised flag; it never opens a port.
  static SerialServoBridge& instance();

  async::Broadcast<ServoEvent>& events() override { return _events; }
  const SerialHostClock& clock() const { return _clock; }
  void markInitialized() { _initialized = true; }
  bool isInitialized() const { return _initialized; }

  ServoRequestId refreshPorts() override;
  ServoRequestId connect(std::string portName, int baudRate) override;
  ServoRequestId disconnect() override;
  ServoRequestId checkConnection() override;
  ServoRequestId startScan() override;
  ServoRequestId cancelScan() override;
  ServoRequestId readStatus(int servoId) override;
  ServoRequestId readAllParameters(int servoId) override;
  ServoRequestId writeParameter(int servoId, int address, std::vector<std::uint8_t> data) override;
  ServoRequestId executeAction(int servoId) override;

 protected:
  SerialLink& link() { return *_link; }
  void _emit(ServoRequestId requestId, ServoEventKind kind);
  void _enqueue(async::JobQueue::Job<void> job);
  template <class T>
  async::Future<T> _enqueueValue(async::JobQueue::Job<T> job) {
    return _queue.enqueueValue<T>(std::move(job));
  }
  async::Future<void> _stopAllSessions();

  async::Task<ServoTransactionResult> _transact(int instruction, ServoBytes params, int servoId);
  async::Task<ServoCapturedRead> _readDataCaptured(int servoId, int address, int length);
  async::Task<ServoBytes> _readData(int servoId, int address, int length);
  async::Task<void> _writeDataChecked(int servoId, int address, ServoBytes data);
  async::Task<void> _regWriteChecked(int servoId, int address, ServoBytes data);
  async::Task<void> _writeControlNoWait(ServoBytes frame);
  async::Task<void> _syncWriteSamePayload(int address, ServoBytes payload, std::vector<int> servoIds);

  // Session state shared with the operations of the later sessions.
  struct Sessions {
    bool scanCancel = false;
    std::uint64_t scanGeneration = 0;
    std::uint64_t realtimeGeneration = 0;
    std::optional<ServoRequestId> realtimeRequestId;
    bool autoScanRunning = false;
    std::uint64_t autoScanGeneration = 0;
    bool autoStepRunning = false;
    std::uint64_t autoStepGeneration = 0;
  };
  Sessions _sessions;
  ServoRequestIdSequence _ids;

 private:
  void _handleUnexpectedClose(const std::string& message);
  async::Task<std::optional<SerialReceivedChunk>> _readChunk(async::Duration timeout);
  async::Task<void> _checkedWrite(int instruction, int servoId, int address, ServoBytes data);
  async::Task<ServoStatusRaw> _readServoStatusRaw(int servoId);
  async::Task<void> _scanLoop(ServoRequestId requestId, std::uint64_t generation);
  bool _scanStopped(std::uint64_t generation) const;

  async::Task<void> _refreshPortsJob(ServoRequestId id);
  async::Task<void> _connectJob(ServoRequestId id, std::string portName, int baudRate);
  async::Task<void> _disconnectJob(ServoRequestId id);
  async::Task<void> _checkConnectionJob(ServoRequestId id);
  // A job that only emits `kind`.
  async::Task<void> _emitJob(ServoRequestId id, ServoEventKind kind);
  async::Task<void> _readStatusJob(ServoRequestId id, int servoId);
  async::Task<void> _readAllParametersJob(ServoRequestId id, int servoId);
  async::Task<void> _writeParameterJob(ServoRequestId id, int servoId, int address, ServoBytes data);
  async::Task<void> _executeActionJob(ServoRequestId id, int servoId);

  std::shared_ptr<SerialLink> _link;
  SerialHostClock _clock;
  bool _initialized = false;
  async::Broadcast<ServoEvent> _events;
  async::JobQueue _queue;
  std::optional<std::string> _portName;
  std::optional<int> _baudRate;
};

}  // namespace corvantis::serial
