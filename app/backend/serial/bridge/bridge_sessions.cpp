/*
 * Runs the long-lived sessions on top of the bridge core: a scan of every bus ID, periodic reads
 * of one servo, and two position sweeps, one that swings between two targets and one that steps
 * between two ends. Each session is a coroutine spawned on the bridge's loop and tied to a
 * generation from its own controller. It keeps running only while that generation is current, and
 * it checks again after every await. Stopping makes the generation stale, so the loop ends itself
 * at its next check. All bus reads and writes go through the core's job queue, so sessions take
 * turns with other operations one transaction at a time.
 */
#include "app/backend/serial/bridge/bridge_sessions.hpp"

#include <algorithm>
#include <limits>

#include "app/backend/serial/protocol/servo_records.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::serial {

namespace {

using Kind = ServoEventKind;

// Scanned IDs run from 0 to kScanLastId inclusive, which is the 254 reported as the progress
// total.
constexpr int kScanLastId = 253;
constexpr int kScanTotal = 254;

// A negative dwell gives no pause at all, and a large one is capped at sweepPauseMaxMs.
async::Duration sweepPause(std::int64_t ms) {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, BridgeSessions::sweepPauseMaxMs));
}

// a + b without overflow: the sweep's step comes from outside and may be anything.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // For example, a = max - 1 and b = 5 gives max instead of wrapping to a negative value.
  if (b > 0 && a > max - b) return max;
  if (b < 0 && a < min - b) return min;
  return a + b;
}

// Keeps sweep targets in the signed 16-bit range whatever the start, end and step were.
std::int64_t limitPosition(std::int64_t position) { return std::clamp<std::int64_t>(position, -32768, 32767); }

}  // namespace

// Only marks the generations stale. The loops notice at their next check and emit their own end
// events. Clearing the stored request id stops a later stopRealtime with the old id from matching.
void BridgeSessions::_stopAllSessions() {
  _realtime.stop();
  _realtimeRequestId.reset();
  _autoScan.stop();
  _autoStep.stop();
  _scan.stop();
}

// Bus scan

ServoRequestId BridgeSessions::startScan() {
  const auto id = _nextId();
  if (_refusedWhileClosed(id, Kind::Error{"未连接到串口，无法扫描舵机"})) return id;
  // The loop runs until its first suspension, so ScanStarted is emitted before this call returns.
  async::spawn(_scanLoop(id, _scan.start()));
  return id;
}

async::Task<void> BridgeSessions::_scanLoop(ServoRequestId requestId, std::uint64_t generation) {
  _emit(requestId, Kind::ScanStarted{});
  std::vector<std::uint8_t> found;
  for (int servoId = 0; servoId <= kScanLastId; ++servoId) {
    // Checked before each ID and again after each await, because stop may arrive while a read is
    // queued.
    if (!_scan.isCurrent(generation)) {
      _emit(requestId, Kind::ScanCancelled{});
      co_return;
    }
    // The progress count is one-based: ID 0 reports 1 of 254.
    _emit(requestId, Kind::ScanProgress{servoId, servoId + 1, kScanTotal});
    bool answered = false;
    try {
      // A nine-byte read from address 0 serves as the presence probe. Any exception counts as no
      // servo.
      co_await _enqueueValue<ServoBytes>([this, servoId] { return _readData(servoId, 0, 9); });
      answered = true;
    } catch (...) {
      // No answer, a short one or a closed link: nobody at this ID.
    }
    if (!_scan.isCurrent(generation)) {
      _emit(requestId, Kind::ScanCancelled{});
      co_return;
    }
    if (answered) {
      found.push_back(static_cast<std::uint8_t>(servoId));
      // A second queued read fetches the status used to build the found entry.
      auto status = co_await _enqueueValue<ServoStatusRaw>([this, servoId] { return _readServoStatusRaw(servoId); });
      _emit(requestId, Kind::ServoFound{servoListItemFromStatus(servoId, status)});
    }
    co_await async::delay(scanPause);
  }
  const auto count = static_cast<std::int64_t>(found.size());
  // The count is the number of IDs that answered the probe.
  _emit(requestId, Kind::ScanComplete{true, std::move(found), count});
}

ServoRequestId BridgeSessions::cancelScan() {
  const auto id = _nextId();
  // The running loop also emits ScanCancelled under the scan's own id. Listeners can therefore see
  // two cancellations, and one is sent even when no scan is running.
  _scan.stop();
  // It goes through the queue, so this answer follows the jobs queued before it.
  _enqueue([this, id] { return _emitJob(id, Kind::ScanCancelled{}); });
  return id;
}

// Real-time polling

ServoRequestId BridgeSessions::startRealtime(int servoId, int frequencyHz) {
  const auto id = _nextId();
  if (_refusedWhileClosed(id, Kind::Error{"未连接到串口，无法启动数据采集"})) return id;
  const auto rate = std::clamp(frequencyHz, realtimeMinHz, realtimeMaxHz);
  const auto generation = _realtime.start();
  // Stored so that stopRealtime and the loop's exit can tell whether this session is still the
  // current one.
  _realtimeRequestId = id;
  // The loop only queues its first read before it suspends, so realtimeStarted precedes every sample.
  async::spawn(_realtimeLoop(id, generation, servoId, rate));
  _emit(id, Kind::RealtimeStarted{servoId, rate});
  return id;
}

ServoRequestId BridgeSessions::stopRealtime(ServoRequestId startRequestId) {
  const auto id = _nextId();
  // A stale or unknown start id leaves the running session alone but still gets OperationComplete.
  if (_realtimeRequestId == startRequestId) {
    _realtime.stop();
    _realtimeRequestId.reset();
  }
  _emit(id, Kind::OperationComplete{"stopRealtime"});
  return id;
}

bool BridgeSessions::_realtimeActive(std::uint64_t generation) const {
  // A closed link ends the loop just as a stop does.
  return _realtime.isCurrent(generation) && link().isOpen();
}

async::Task<ServoCapturedRead> BridgeSessions::_realtimeRead(std::uint64_t generation, int servoId) {
  // A read queued before a stop must not reach the bus after it.
  if (!_realtimeActive(generation)) throw ServoLinkException("数据采集会话已结束");
  auto read = co_await _readDataCaptured(servoId, ServoRegisters::realtime.address, ServoRegisters::realtime.length);
  co_return read;
}

async::Task<void> BridgeSessions::_realtimeLoop(ServoRequestId requestId, std::uint64_t generation, int servoId,
                                                   int rate) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const async::Duration period(1'000'000 / rate);
  async::Duration deadline = clock().elapsed() + period;
  // A day back, so that the first failure is always reported.
  async::Duration lastErrorReport = clock().elapsed() - std::chrono::hours(24);
  // Epoch microseconds minus elapsed microseconds at the last good reply: dates later failures.
  std::optional<std::int64_t> epochOffsetUs;

  while (_realtimeActive(generation)) {
    std::optional<ServoCapturedRead> read;
    try {
      auto result = co_await _enqueueValue<ServoCapturedRead>(
          [this, generation, servoId] { return _realtimeRead(generation, servoId); });
      read = std::move(result);
    } catch (...) {
      // Reported below, at most once per interval; a failed read never ends the session.
    }
    if (!_realtimeActive(generation)) break;

    if (read) {
      // The offset lets timeouts be dated in epoch time. A reply at epoch 5,000,000 µs and elapsed
      // 2,000,000 µs gives an offset of 3,000,000, so a failure at elapsed 2,500,000 is dated
      // 5,500,000 µs.
      if (read->receivedAtEpochUs) epochOffsetUs = *read->receivedAtEpochUs - read->observedAt.count();
      std::vector<RealtimeSample> samples;
      samples.push_back(realtimeSampleFromData(servoId, static_cast<std::uint64_t>(read->receivedAtMs),
                                                 read->receivedAtEpochUs, parseServoRealtimeData(read->bytes)));
      _emit(requestId, Kind::RealtimeSamples{std::move(samples)});
    } else {
      const auto now = clock().elapsed();
      // Errors are throttled to one per realtimeErrorInterval milliseconds, measured on the bridge
      // clock.
      if (duration_cast<milliseconds>(now - lastErrorReport) >= realtimeErrorInterval) {
        Kind::RealtimeError error;
        error.servoId = servoId;
        if (epochOffsetUs) {
          const std::int64_t us = now.count() + *epochOffsetUs;
          error.timestampUs = us;
          error.timestampMs = static_cast<std::uint64_t>(us / 1000);
        } else {
          // No good reply yet, so the time comes from the clock's epoch anchor plus elapsed
          // milliseconds.
          error.timestampMs = static_cast<std::uint64_t>(clock().epochAnchorMs() + now.count() / 1000);
        }
        error.status = "通信超时";
        _emit(requestId, std::move(error));
        lastErrorReport = now;
      }
    }

    // Late reads drop the periods they missed instead of catching up in a burst.
    const auto now = clock().elapsed();
    // With a 20 ms period, deadline 100 and now 95, the loop waits 5 ms and the next deadline is
    // 120. With now 130, the next deadline becomes 150 and 120 is skipped.
    if (now < deadline) {
      co_await async::delay(deadline - now);
    } else {
      // Yields so that a loop that is always late still lets other work on the loop run.
      co_await async::yieldNow();
      deadline = now;
    }
    deadline += period;
  }

  // A newer startRealtime may already have replaced the stored id, so it is cleared only if it is
  // still this one.
  if (_realtimeRequestId == requestId) _realtimeRequestId.reset();
  // Emitted however the loop ended: by stop, by a replacing session or by the link closing.
  _emit(requestId, Kind::RealtimeStopped{servoId});
}

// Automatic sweeps

ServoRequestId BridgeSessions::startAutoScan(int servoId, std::int64_t posA, std::int64_t posB,
                                                std::int64_t dwellMs, WriteMode mode, std::int64_t acceleration,
                                                std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) {
  const auto id = _nextId();
  if (_refusedWhileClosed(id, Kind::Error{"未连接到串口，无法启动自动扫描"})) return id;
  const auto generation = _autoScan.start();
  // Stored in a member that the loop rereads, so a later start overwrites it.
  _autoScanConfig = detail::AutoScanConfig{
      detail::SweepWrite{servoId, mode, acceleration, speed, runTime, std::move(syncIds)}, posA, posB,
      dwellMs};
  _emit(id, Kind::AutoScanStarted{});
  async::spawn(_autoScanLoop(generation));
  return id;
}

ServoRequestId BridgeSessions::stopAutoScan() {
  const auto id = _nextId();
  // AutoScanStopped is emitted at once, even when no sweep was running.
  _autoScan.stop();
  _emit(id, Kind::AutoScanStopped{});
  return id;
}

async::Future<void> BridgeSessions::_queueSweepWrite(const detail::SweepWrite& write, std::int64_t position) {
  // Built outside the sweep coroutines: g++ 12 mishandles a capturing temporary inside co_await.
  return _enqueueAwaitable([this, write, position] {
    // Always uses noWait writes. The future completes whether or not the write failed, which is
    // how the sweeps skip over failures.
    return _writePositionInner(write.servoId, write.mode, true, write.acceleration, write.speed, position,
                               write.runTime, write.syncIds);
  });
}

async::Task<void> BridgeSessions::_autoScanLoop(std::uint64_t generation) {
  while (_autoScan.isCurrent(generation)) {
    // Each round writes posA and then posB, and dwells after each write.
    for (int leg = 0; leg < 2; ++leg) {
      if (!_autoScan.isCurrent(generation)) break;
      // While this sweep is active the configuration is its own.
      const detail::AutoScanConfig config = *_autoScanConfig;
      const std::int64_t target = leg == 0 ? config.posA : config.posB;
      // A failed write is skipped: the sweep ends only by being stopped.
      const auto written = _queueSweepWrite(config.write, target);
      co_await written;
      co_await async::delay(sweepPause(config.dwellMs));
    }
  }
}

ServoRequestId BridgeSessions::startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                                                std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration,
                                                std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) {
  const auto id = _nextId();
  if (_refusedWhileClosed(id, Kind::Error{"未连接到串口，无法启动自动步进"})) return id;
  const auto generation = _autoStep.start();
  _autoStepConfig = detail::AutoStepConfig{
      detail::SweepWrite{servoId, mode, acceleration, speed, runTime, std::move(syncIds)},
      start, end, step, intervalMs, start, 1};
  _emit(id, Kind::AutoStepStarted{});
  async::spawn(_autoStepLoop(generation));
  return id;
}

ServoRequestId BridgeSessions::stopAutoStep() {
  const auto id = _nextId();
  _autoStep.stop();
  _emit(id, Kind::AutoStepStopped{});
  return id;
}

async::Task<void> BridgeSessions::_autoStepLoop(std::uint64_t generation) {
  while (_autoStep.isCurrent(generation)) {
    const detail::AutoStepConfig config = *_autoStepConfig;
    const auto written = _queueSweepWrite(config.write, config.position);
    co_await written;
    // Stopped or replaced meanwhile: the configuration may be another sweep's now.
    if (!_autoStep.isCurrent(generation)) break;
    // Reads the live configuration, which the generation check above shows still belongs to this
    // sweep.
    const auto next = detail::advanceAutoStep(*_autoStepConfig);
    _autoStepConfig->direction = next.first;
    _autoStepConfig->position = next.second;
    co_await async::delay(sweepPause(config.intervalMs));
  }
}

namespace detail {

// Moves back and forth between start and end and always lands exactly on an end before turning.
// With start 0, end 100, step 30 the positions run 0, 30, 60, 90, 100, 70, 40, 10, 0. A step below
// 1 counts as 1. When start equals end the position stays there.
std::pair<int, std::int64_t> advanceAutoStep(const AutoStepConfig& config) {
  const std::int64_t width = config.step < 1 ? 1 : config.step;
  const bool ascending = config.end >= config.start;
  if (config.direction >= 0) {
    const auto next = limitPosition(saturatingAdd(config.position, ascending ? width : -width));
    // Reaching or passing the end returns the end itself with the direction reversed.
    const bool short_ = ascending ? next < config.end : next > config.end;
    return short_ ? std::pair<int, std::int64_t>(1, next) : std::pair<int, std::int64_t>(-1, config.end);
  }
  const auto next = limitPosition(saturatingAdd(config.position, ascending ? -width : width));
  const bool short_ = ascending ? next > config.start : next < config.start;
  return short_ ? std::pair<int, std::int64_t>(-1, next) : std::pair<int, std::int64_t>(1, config.start);
}

}  // namespace detail

}  // namespace corvantis::serial
