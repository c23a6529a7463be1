#pragma once
// The core of the serial bridge: every operation becomes transactions on the servo bus through one
// serial link, one transaction at a time behind a job queue, and every outcome an event. It covers the
// connection, status, parameters and writes; the sessions and the firmware jobs build on it.
//
// Thread rule: a bridge lives on one worker's loop (the bridge worker) and everything it does runs
// there. Operations draw their request id before anything else, so ids count up in call order; events
// reach listeners asynchronously, never during the call that emitted them, in the order emitted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/link/serial_clock.hpp"
#include "app/backend/serial/link/serial_link.hpp"
#include "app/backend/serial/protocol/servo_protocol.hpp"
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

class BridgeCore : public ServoBridge {
 public:
  // How long a transaction waits for its reply, counted from after the write.
  static constexpr async::Duration replyDeadline = std::chrono::milliseconds(30);
  // How long a plain position write lets the echo and the servo's reply arrive before purging them.
  static constexpr async::Duration plainWriteSettle = std::chrono::milliseconds(4);

  // Sets the link's unexpected-close callback. Without a clock the bridge makes one on the current loop.
  explicit BridgeCore(std::shared_ptr<SerialLink> link, std::optional<SerialHostClock> clock = {});
  ~BridgeCore() override;
  BridgeCore(const BridgeCore&) = delete;
  BridgeCore& operator=(const BridgeCore&) = delete;

  async::Broadcast<ServoEvent>& events() override { return _events; }
  // Only the proxy in front of the worker can be lost; this bridge takes requests for as long as it lives.
  bool hasFailed() const override { return false; }
  const SerialHostClock& clock() const { return _clock; }

  ServoRequestId refreshPorts() override;
  ServoRequestId connect(std::string portName, int baudRate) override;
  ServoRequestId disconnect() override;
  ServoRequestId checkConnection() override;
  ServoRequestId readStatus(int servoId) override;
  ServoRequestId readAllParameters(int servoId) override;
  ServoRequestId writeParameter(int servoId, int address, std::vector<std::uint8_t> data) override;
  ServoRequestId executeAction(int servoId) override;

  // Moving servos. A sync write goes to syncIds, or to servoId alone when empty.
  ServoRequestId writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t position, std::int64_t runTime,
                               std::vector<int> syncIds) override;
  ServoRequestId writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) override;

 protected:
  // Ends every session: before a disconnect, an upgrade, and when the link closes by itself.
  virtual void _stopAllSessions() = 0;

  SerialLink& link() { return *_link; }
  const SerialLink& link() const { return *_link; }
  ServoRequestId _nextId() { return _ids.next(); }
  void _emit(ServoRequestId requestId, ServoEventKind kind);
  void _enqueue(async::JobQueue::Job<void> job);
  // Completes when the job has run, whether it failed or not.
  async::Future<void> _enqueueAwaitable(async::JobQueue::Job<void> job) { return _queue.enqueue(std::move(job)); }
  template <class T>
  async::Future<T> _enqueueValue(async::JobQueue::Job<T> job) {
    return _queue.enqueueValue<T>(std::move(job));
  }
  // A job that only emits `kind`.
  async::Task<void> _emitJob(ServoRequestId id, ServoEventKind kind);
  // With the link closed, queues `refusal` as the answer to `id` and is true.
  bool _refusedWhileClosed(ServoRequestId id, ServoEventKind refusal);
  // Runs `job`; its failure becomes an error event: `prefix` and the failure's text form.
  async::Task<void> _failureAsError(ServoRequestId id, std::string prefix, async::Task<void> job);

  async::Task<ServoCapturedRead> _readDataCaptured(int servoId, int address, int length);
  async::Task<ServoBytes> _readData(int servoId, int address, int length);
  async::Task<ServoStatusRaw> _readServoStatusRaw(int servoId);
  async::Task<void> _writePositionInner(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                                        std::int64_t speed, std::int64_t position, std::int64_t runTime,
                                        std::vector<int> syncIds);

 private:
  void _handleUnexpectedClose(const std::string& message);

  async::Task<std::optional<SerialReceivedChunk>> _readChunk(async::Duration timeout);
  async::Task<ServoTransactionResult> _transact(int instruction, ServoBytes params, int servoId);
  async::Task<void> _checkedWrite(int instruction, int servoId, int address, ServoBytes data);
  async::Task<void> _writeDataChecked(int servoId, int address, ServoBytes data);
  async::Task<void> _regWriteChecked(int servoId, int address, ServoBytes data);
  async::Task<void> _writeControlNoWait(ServoBytes frame);
  async::Task<void> _syncWriteSamePayload(int address, ServoBytes payload, std::vector<int> servoIds);
  async::Task<void> _writePositionNoWait(int servoId, ServoBytes block);

  async::Task<void> _listPorts(ServoRequestId id);
  async::Task<void> _open(ServoRequestId id, std::string portName, int baudRate);
  async::Task<void> _disconnectJob(ServoRequestId id);
  async::Task<void> _checkConnectionJob(ServoRequestId id);
  async::Task<void> _readStatusJob(ServoRequestId id, int servoId);
  async::Task<void> _readAllParameters(ServoRequestId id, int servoId);
  async::Task<void> _writeParameter(ServoRequestId id, int servoId, int address, ServoBytes data);
  async::Task<void> _executeAction(ServoRequestId id, int servoId);
  async::Task<void> _writePosition(ServoRequestId id, int servoId, WriteMode mode, bool noWait,
                                   std::int64_t acceleration, std::int64_t speed, std::int64_t position,
                                   std::int64_t runTime, std::vector<int> syncIds);
  async::Task<void> _writeTorque(ServoRequestId id, int servoId, bool enabled, WriteMode mode,
                                 std::vector<int> syncIds);

  std::shared_ptr<SerialLink> _link;
  SerialHostClock _clock;
  async::Broadcast<ServoEvent> _events;
  async::JobQueue _queue;
  ServoRequestIdSequence _ids;
  std::optional<std::string> _portName;
  std::optional<int> _baudRate;
};

}  // namespace corvantis::serial
