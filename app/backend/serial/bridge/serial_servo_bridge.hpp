#pragma once
// The bridge that does the work: every operation becomes transactions on the servo bus through one
// serial link, one transaction at a time behind a job queue, and every outcome an event.
//
// Thread rule: a bridge lives on one worker's loop (the bridge worker) and everything it does runs
// there. Operations draw their request id before anything else, so ids count up in call order; events
// reach listeners asynchronously, never during the call that emitted them, in the order emitted.
//
// Long sessions (bus scan, real-time polling, the two sweeps) are loops outside the job queue that put one
// transaction at a time into it, so other requests interleave with them. A session ends at its next check
// once its generation number has changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/serial/firmware/firmware_updater.hpp"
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

namespace detail {

// How a sweep writes each of its positions (always without waiting for the servo).
struct SweepWrite {
  int servoId = 0;
  std::string mode;
  std::int64_t acceleration = 0;
  std::int64_t speed = 0;
  std::int64_t runTime = 0;
  std::vector<int> syncIds;
};

struct AutoScanConfig {
  SweepWrite write;
  std::int64_t posA = 0;
  std::int64_t posB = 0;
  std::int64_t dwellMs = 0;
};

// With where the sweep stands: `position` is the next one written and `direction` +1 while heading for
// `end`, -1 while heading back to `start`.
struct AutoStepConfig {
  SweepWrite write;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t step = 0;
  std::int64_t intervalMs = 0;
  std::int64_t position = 0;
  int direction = 1;
};

// The auto-step's next (direction, position) after writing `config.position`: the sweep visits start,
// start ± step, ..., end exactly, then back to start exactly. A step below 1 counts as 1; positions stay
// in -32768..32767.
std::pair<int, std::int64_t> advanceAutoStep(const AutoStepConfig& config);

}  // namespace detail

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
  // How long a plain position write lets the echo and the servo's reply arrive before purging them.
  static constexpr async::Duration plainWriteSettle = std::chrono::milliseconds(4);
  static constexpr int realtimeMinHz = 1;
  static constexpr int realtimeMaxHz = 1000;
  // A failed poll is reported at most this often.
  static constexpr async::Duration realtimeErrorInterval = std::chrono::milliseconds(100);
  // The longest dwell of an auto-scan and interval of an auto-step.
  static constexpr std::int64_t sweepPauseMaxMs = 60000;

  // Sets the link's unexpected-close callback. Without a clock the bridge makes one on the current loop.
  explicit SerialServoBridge(std::shared_ptr<SerialLink> link, std::optional<SerialHostClock> clock = {});
  ~SerialServoBridge() override;
  SerialServoBridge(const SerialServoBridge&) = delete;
  SerialServoBridge& operator=(const SerialServoBridge&) = delete;

  // The UI worker's bridge object whose only role is its initialised flag; it never opens a port.
  static SerialServoBridge& instance();

  async::Broadcast<ServoEvent>& events() override { return _events; }
  bool hasActiveRealtimeRequest() const override { return _sessions.realtimeRequestId.has_value(); }
  // Only the proxy in front of the worker can be lost; this bridge takes requests for as long as it lives.
  bool hasFailed() const override { return false; }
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
  ServoRequestId startRealtime(int servoId, int frequencyHz) override;
  ServoRequestId stopRealtime(ServoRequestId startRequestId) override;

  // Moving servos. `mode`: "sync" (one SYNC WRITE to syncIds, or to servoId alone when empty), "async"
  // (REG WRITE, carried out by a later ACTION) or anything else (plain WRITE).
  ServoRequestId writePosition(int servoId, std::string mode, bool noWait, std::int64_t acceleration,
                               std::int64_t speed, std::int64_t position, std::int64_t runTime,
                               std::vector<int> syncIds) override;
  ServoRequestId writeTorque(int servoId, bool enabled, std::string mode, std::vector<int> syncIds) override;
  // Writes posA and posB in turn, dwellMs (limited to 0..60000) at each, until stopped.
  ServoRequestId startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                               std::string mode, std::int64_t acceleration, std::int64_t speed, std::int64_t runTime,
                               std::vector<int> syncIds) override;
  ServoRequestId stopAutoScan() override;
  // A triangle sweep start..end..start in steps of `step` (at least 1), intervalMs (0..60000) apart.
  ServoRequestId startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                               std::int64_t intervalMs, std::string mode, std::int64_t acceleration, std::int64_t speed,
                               std::int64_t runTime, std::vector<int> syncIds) override;
  ServoRequestId stopAutoStep() override;
  ServoRequestId loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) override;
  ServoRequestId startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                     std::optional<int> targetServoId, bool forceUpgrade, bool eraseNvs) override;
  ServoRequestId cancelFirmwareUpdate() override;

  // How firmware files are read (keys and signature check). Without one, every firmware operation fails
  // with a clear error.
  void setFirmwareFileReader(FirmwareFileReader reader) { _firmwareReader = std::move(reader); }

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
  async::Task<void> _loadFirmwareJob(ServoRequestId id, ServoBytes bytes, std::string fileName);
  async::Task<void> _firmwareUpdateJob(ServoRequestId id, ServoBytes bytes, std::optional<int> targetServoId,
                                       bool forceUpgrade, bool eraseNvs);

  // The upgrade in progress, if any.
  struct FirmwareState {
    bool active = false;
    bool cancelRequested = false;
    bool writeStarted = false;  // "erase" was reported: no cancel from here on
    std::string stage;
  };
  FirmwareState _firmware;
  FirmwareFileReader _firmwareReader;

  bool _realtimeActive(std::uint64_t generation) const;
  async::Task<void> _realtimeLoop(ServoRequestId requestId, std::uint64_t generation, int servoId,
                                  int rate);
  async::Task<ServoCapturedRead> _realtimeRead(std::uint64_t generation, int servoId);

  async::Task<void> _writePositionInner(int servoId, std::string mode, bool noWait, std::int64_t acceleration,
                                        std::int64_t speed, std::int64_t position, std::int64_t runTime,
                                        std::vector<int> syncIds);
  async::Task<void> _writePositionNoWait(int servoId, ServoBytes block);
  async::Task<void> _writePositionJob(ServoRequestId id, int servoId, std::string mode, bool noWait,
                                      std::int64_t acceleration, std::int64_t speed, std::int64_t position,
                                      std::int64_t runTime, std::vector<int> syncIds);
  async::Task<void> _writeTorqueJob(ServoRequestId id, int servoId, bool enabled, std::string mode,
                                    std::vector<int> syncIds);
  // A sweep's position write, queued with noWait; completes when it has run, whether it failed or not.
  async::Future<void> _queueSweepWrite(const detail::SweepWrite& write, std::int64_t position);
  bool _autoScanActive(std::uint64_t generation) const;
  bool _autoStepActive(std::uint64_t generation) const;
  async::Task<void> _autoScanLoop(std::uint64_t generation);
  async::Task<void> _autoStepLoop(std::uint64_t generation);

  std::shared_ptr<SerialLink> _link;
  SerialHostClock _clock;
  bool _initialized = false;
  async::Broadcast<ServoEvent> _events;
  async::JobQueue _queue;
  std::optional<std::string> _portName;
  std::optional<int> _baudRate;
  std::optional<detail::AutoScanConfig> _autoScanConfig;
  std::optional<detail::AutoStepConfig> _autoStepConfig;
};

}  // namespace corvantis::serial
