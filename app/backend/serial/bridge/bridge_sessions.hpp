#pragma once
// The bridge's long sessions: the bus scan, real-time polling and the two sweeps. Each is a loop outside
// the job queue that puts one transaction at a time into it, so other requests interleave with it. A
// session ends at its next check once its slot was stopped or started again.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/backend/serial/bridge/bridge_core.hpp"

namespace corvantis::serial {

namespace detail {

// One kind of session: every start begins a new generation, and a loop runs while its own generation
// is the current one of a running slot.
class SessionSlot {
 public:
  std::uint64_t start() {
    _running = true;
    return ++_generation;
  }
  void stop() {
    _running = false;
    ++_generation;
  }
  bool isCurrent(std::uint64_t generation) const { return _running && _generation == generation; }

 private:
  std::uint64_t _generation = 0;
  bool _running = false;
};

// How a sweep writes each of its positions (always without waiting for the servo).
struct SweepWrite {
  int servoId = 0;
  WriteMode mode;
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

class BridgeSessions : public BridgeCore {
 public:
  // The pause between two IDs of a bus scan.
  static constexpr async::Duration scanPause = std::chrono::milliseconds(5);
  static constexpr int realtimeMinHz = 1;
  static constexpr int realtimeMaxHz = 1000;
  // A failed poll is reported at most this often.
  static constexpr async::Duration realtimeErrorInterval = std::chrono::milliseconds(100);
  // The longest dwell of an auto-scan and interval of an auto-step.
  static constexpr std::int64_t sweepPauseMaxMs = 60000;

  using BridgeCore::BridgeCore;

  ServoRequestId startScan() override;
  ServoRequestId cancelScan() override;
  ServoRequestId startRealtime(int servoId, int frequencyHz) override;
  ServoRequestId stopRealtime(ServoRequestId startRequestId) override;
  bool hasActiveRealtimeRequest() const override { return _realtimeRequestId.has_value(); }
  // Writes posA and posB in turn, dwellMs (limited to 0..60000) at each, until stopped.
  ServoRequestId startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                               WriteMode mode, std::int64_t acceleration, std::int64_t speed, std::int64_t runTime,
                               std::vector<int> syncIds) override;
  ServoRequestId stopAutoScan() override;
  // A triangle sweep start..end..start in steps of `step` (at least 1), intervalMs (0..60000) apart.
  ServoRequestId startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                               std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration, std::int64_t speed,
                               std::int64_t runTime, std::vector<int> syncIds) override;
  ServoRequestId stopAutoStep() override;

 protected:
  void _stopAllSessions() override;

 private:
  async::Task<void> _scanLoop(ServoRequestId requestId, std::uint64_t generation);

  bool _realtimeActive(std::uint64_t generation) const;
  async::Task<void> _realtimeLoop(ServoRequestId requestId, std::uint64_t generation, int servoId, int rate);
  async::Task<ServoCapturedRead> _realtimeRead(std::uint64_t generation, int servoId);

  // A sweep's position write, queued with noWait; completes when it has run, whether it failed or not.
  async::Future<void> _queueSweepWrite(const detail::SweepWrite& write, std::int64_t position);
  async::Task<void> _autoScanLoop(std::uint64_t generation);
  async::Task<void> _autoStepLoop(std::uint64_t generation);

  detail::SessionSlot _scan;
  detail::SessionSlot _realtime;
  std::optional<ServoRequestId> _realtimeRequestId;  // the start of the running real-time session
  detail::SessionSlot _autoScan;
  detail::SessionSlot _autoStep;
  std::optional<detail::AutoScanConfig> _autoScanConfig;
  std::optional<detail::AutoStepConfig> _autoStepConfig;
};

}  // namespace corvantis::serial
