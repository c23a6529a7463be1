// The live data session, its samples on the chart's time line, the page's feedback and the watchdog.
#include "app/state/live_session.hpp"

#include <algorithm>
#include <chrono>

#include "app/models/value_errors.hpp"
#include "app/state/settings.hpp"

namespace corvantis::state {

namespace {

using Kind = ServoEventKind;
using namespace std::chrono_literals;

// Feedback reaches the page at most once per this period; samples arriving in between only replace
// the value the next publish sends.
constexpr auto kFeedbackPeriod = 100ms;
constexpr auto kWatchdogPeriod = 500ms;
// A start unanswered for longer than this, or a running session with no event for longer than
// kStallTimeoutMs, makes the watchdog restart the session.
constexpr std::int64_t kStartTimeoutMs = 1200;
constexpr std::int64_t kStallTimeoutMs = 1800;
// Only the newest 600 seconds of chart points are kept after each batch of samples.
constexpr double kRetentionSecs = 600;
// A new session starts this far after the newest stored point, so sessions never overlap on the chart.
constexpr double kSessionGapSecs = 0.001;
// Samples stamped only in milliseconds can share a stamp; they are spread this far apart.
constexpr double kRepeatedStampGapSecs = 0.000001;

// Widens the sample's integer readings to doubles, in the field order of RealtimeFeedback.
models::RealtimeFeedback feedbackOf(const RealtimeSample& sample) {
  return {static_cast<double>(sample.position), static_cast<double>(sample.speed), static_cast<double>(sample.load),
          sample.voltage, static_cast<double>(sample.current), sample.temperature,
          static_cast<double>(sample.target), sample.moving, sample.status};
}

}  // namespace

// Acts only on the realtime-plot page: a closed port stops any session, and otherwise a running
// session or a start already matching the live servo and rate is left alone, while any other
// session is stopped and a new start is sent.
void LiveSession::ensureDebugRunning() {
  if (_store.currentView() != "realtime-plot") return;
  if (!_store.portOpen()) {
    if (_debugRunning || _debugStarting) stopDebug();
    return;
  }
  const auto servoId = _host.liveServo();
  if (!servoId) return;
  // A setting of 0 becomes 1 Hz and 5000 becomes 1000 Hz, so the comparisons below use the rate
  // actually requested.
  const auto rate = std::clamp<std::int64_t>(_store.settings().servoDebugFreq(), 1, 1000);
  if (_debugRunning && _debugServoId == servoId && _debugFrequencyHz == rate) return;
  if (_debugStarting && _debugStartingServoId == servoId && _debugStartingFrequencyHz == rate) return;
  if (_debugRunning || _debugStarting) stopDebug();

  _debugStarting = true;
  _debugStartingServoId = servoId;
  _debugStartingFrequencyHz = rate;
  // The watchdog measures the start timeout from this stamp.
  _debugStartRequestedMs = nowMs(_loop);
  // Cleared so the stall check cannot use the previous session's last event.
  _lastRealtimeEventMs.reset();
  _chartDataSource.endLiveSegment();
  _realtimeFirstCaptureUs.reset();
  // With the newest stored point at t = 12.5 s the new session begins at 12.501 s; an empty chart
  // starts at 0.
  _realtimeTimeBase = _chartDataSource.isNotEmpty() ? _chartDataSource.latestT() + kSessionGapSecs : 0.0;
  _realtimeRequestId = _bridge.startRealtime(static_cast<int>(*servoId), static_cast<int>(rate));
  // One watchdog serves every session, and none is created after disposal.
  if (!_watchdogTimer.isActive() && !_store.isDisposed()) {
    _watchdogTimer = _loop.setInterval(kWatchdogPeriod, [this] { _checkWatchdog(); });
  }
  _changes.notifyListeners();
}

void LiveSession::stopDebug() {
  // The bridge is told only when a request exists, but local state is always cleared.
  if (_realtimeRequestId) (void)_bridge.stopRealtime(*_realtimeRequestId);
  stopLocally();
  _changes.notifyListeners();
}

void LiveSession::stopLocally() {
  _forgetSession();
  stopTimers();
  _host.liveSessionStopped();
}

// Ends the chart's live segment and forgets the session and any start in progress.
void LiveSession::_forgetSession() {
  _chartDataSource.endLiveSegment();
  _debugRunning = false;
  _debugStarting = false;
  _debugStartingServoId.reset();
  _debugStartingFrequencyHz.reset();
  _realtimeRequestId.reset();
  _debugServoId.reset();
  _debugFrequencyHz.reset();
}

// Resetting the stopwatch lets the next feedback publish at once instead of waiting out an old
// period.
void LiveSession::stopTimers() {
  _watchdogTimer.cancel();
  _feedbackTimer.cancel();
  _feedbackStopwatch.stop();
  _feedbackStopwatch.reset();
}

// Runs after the current work as a microtask, and is skipped if the store was disposed meanwhile.
void LiveSession::scheduleEnsure() {
  _loop.queueMicrotask([this] {
    if (!_store.isDisposed()) ensureDebugRunning();
  });
}

void LiveSession::handleEvent(RequestId id, const ServoEventKind& kind) {
  // Events of any other request are dropped, including late ones from a session given up in
  // recovery.
  if (_realtimeRequestId != id) return;
  switch (kind.type()) {
    case Kind::Type::realtimeStarted: {
      const auto& started = *kind.as<Kind::RealtimeStarted>();
      _lastRealtimeEventMs = nowMs(_loop);
      _debugServoId = started.servoId;
      _debugFrequencyHz = started.frequencyHz;
      // Cleared so the new session's values are not smoothed together with the previous session's.
      _chartDataSource.resetSmoothingState();
      _debugStarting = false;
      _debugStartingServoId.reset();
      _debugStartingFrequencyHz.reset();
      _debugRunning = true;
      _changes.notifyListeners();
      return;
    }
    case Kind::Type::realtimeSamples:
      _lastRealtimeEventMs = nowMs(_loop);
      _ingestSamples(kind.as<Kind::RealtimeSamples>()->samples);
      return;
    // The last feedback is kept but shown halted with status "timeout" and the slider's target;
    // stamping the event keeps the watchdog from treating it as a stall.
    case Kind::Type::realtimeError: {
      _lastRealtimeEventMs = nowMs(_loop);
      _chartDataSource.endLiveSegment();
      auto timedOut = _latestFeedback;
      timedOut.speed = 0;
      timedOut.current = 0;
      timedOut.target = _host.sliderPosition();
      timedOut.moving = false;
      timedOut.status = "timeout";
      _latestFeedback = std::move(timedOut);
      _publishFeedbackAtFixedRate();
      return;
    }
    case Kind::Type::realtimeStopped:
      // The bridge ended the session by itself; on the page it starts again.
      _chartDataSource.endLiveSegment();
      _debugServoId.reset();
      _debugFrequencyHz.reset();
      _realtimeRequestId.reset();
      _debugStarting = false;
      _debugStartingServoId.reset();
      _debugStartingFrequencyHz.reset();
      _debugRunning = false;
      _changes.notifyListeners();
      // A restart is queued only while the page is shown.
      if (_store.currentView() == "realtime-plot") scheduleEnsure();
      return;
    default:
      return;
  }
}

void LiveSession::_ingestSamples(const std::vector<RealtimeSample>& samples) {
  if (samples.empty()) return;
  for (const auto& sample : samples) {
    // Samples without a microsecond stamp use milliseconds × 1000.
    const std::int64_t capture =
        sample.timestampUs ? *sample.timestampUs : static_cast<std::int64_t>(sample.timestampMs) * 1000;
    if (!_realtimeFirstCaptureUs) _realtimeFirstCaptureUs = capture;
    // With base 12.501 s, first capture 5,000,000 µs and this capture 5,250,000 µs, t = 12.751 s.
    double t = _realtimeTimeBase + static_cast<double>(capture - *_realtimeFirstCaptureUs) / 1'000'000.0;
    // Only millisecond-stamped samples are moved: with latest t = 12.751 and this t = 12.751, it
    // becomes 12.751001.
    if (!sample.timestampUs) {
      if (_chartDataSource.isNotEmpty()) {
        if (t <= _chartDataSource.latestT()) t = _chartDataSource.latestT() + kRepeatedStampGapSecs;
      } else if (t < 0) {
        t = 0;
      }
    }
    try {
      _chartDataSource.add({t, static_cast<double>(sample.position), static_cast<double>(sample.load),
                            static_cast<double>(sample.speed), sample.temperature,
                            static_cast<double>(sample.current), sample.voltage});
    } catch (const models::ArgumentError&) {
      // A microsecond stamp before the session's first one can fall before zero on the time line: that
      // sample alone is lost, not the rest of the batch.
    }
  }
  // The page shows the batch's last sample only.
  _latestFeedback = feedbackOf(samples.back());
  _chartDataSource.trim(kRetentionSecs);
  _publishFeedbackAtFixedRate();
}

// If the last publish was 30 ms ago, a single timer publishes in 70 ms whatever _latestFeedback
// holds then; at 100 ms or more, or before any publish, it publishes now.
void LiveSession::_publishFeedbackAtFixedRate() {
  if (_store.isDisposed()) return;
  const auto elapsed = _feedbackStopwatch.elapsed();
  if (_feedbackStopwatch.isRunning() && elapsed < kFeedbackPeriod) {
    if (!_feedbackTimer.isActive()) {
      _feedbackTimer = _loop.setTimeout(kFeedbackPeriod - elapsed, [this] {
        _feedbackStopwatch.reset();
        _feedbackStopwatch.start();
        feedbackNotifier.set(_latestFeedback);
      });
    }
    return;
  }
  // The pending timer would only repeat this publish.
  _feedbackTimer.cancel();
  _feedbackStopwatch.reset();
  _feedbackStopwatch.start();
  feedbackNotifier.set(_latestFeedback);
}

void LiveSession::_checkWatchdog() {
  // The watchdog cancels itself off the page or with the port closed; the next ensureDebugRunning
  // creates it again.
  if (_store.currentView() != "realtime-plot" || !_store.portOpen()) {
    _watchdogTimer.cancel();
    return;
  }
  // The proxy still passes samples on: a quiet servo is not a stalled session.
  if (_bridge.hasActiveRealtimeRequest() && !_bridge.hasFailed()) return;
  // A start requested at 1000 ms and unanswered at 2300 ms is 1300 ms old, over 1200, so it
  // restarts.
  const auto now = nowMs(_loop);
  if (_debugStarting && _realtimeRequestId && _debugStartRequestedMs &&
      now - *_debugStartRequestedMs > kStartTimeoutMs) {
    _restartForRecovery();
  } else if (_debugRunning && _realtimeRequestId && _lastRealtimeEventMs &&
             now - *_lastRealtimeEventMs > kStallTimeoutMs) {
    _restartForRecovery();
  }
}

// The stopped request's id is forgotten, so the queued ensure sends a fresh start and late events
// of the old request fail the id check in handleEvent.
void LiveSession::_restartForRecovery() {
  if (_realtimeRequestId) (void)_bridge.stopRealtime(*_realtimeRequestId);
  _forgetSession();
  _changes.notifyListeners();
  scheduleEnsure();
}

}  // namespace corvantis::state
