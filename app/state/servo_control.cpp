// Servo control on the real-time page: the control values, their commands, the slider's preview writes
// and the two automatic sweeps.
#include "app/state/servo_control.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/state/settings.hpp"

namespace corvantis::state {

namespace {

using namespace std::chrono_literals;
using Kind = ServoEventKind;

// The slider's range. applyPosition also clamps the target into it, so a target of 5000 leaves the
// slider at 4095 and a target of -10 leaves it at 0.
constexpr double kSliderMin = 0;
constexpr double kSliderMax = 4095;
// The target may go beyond the slider's range, to ±30719, so a target typed in is not cut to
// 0..4095.
constexpr double kTargetLimit = 30719;
// changed() needs a difference strictly above this. Going from 100 to 100.0000000005 is no change,
// so the setter neither stores the value nor notifies.
constexpr double kNoChange = 1e-9;
// _schedulePreviewWrite waits 16 minus the ms since the last preview write, and never less than 0.
// A write 10 ms ago gives a 6 ms timer; one 20 ms ago gives 0.
constexpr std::int64_t kPreviewGapMs = 16;
constexpr auto kControlNotifyDelay = 16ms;
constexpr int kMiddleAddress = 40;
constexpr std::uint8_t kMiddleCommand = 128;

bool changed(double from, double to) { return std::abs(to - from) > kNoChange; }

// Half away from zero, as every command value is sent.
std::int64_t rounded(double value) { return std::llround(value); }

}  // namespace

// The queued preview is dropped before the mode changes because the flush reads _operationMode
// only when it sends. Without this, a position queued under the old mode would go out with the new
// one.
void ServoControl::setOperationMode(std::string mode) {
  if (mode == _operationMode) return;
  discardPendingPreview();
  _operationMode = std::move(mode);
  _changes.notifyListeners();
}

void ServoControl::setPositionSlider(double value) {
  // Torque is marked on locally even when the clamped value equals the current one. No torque
  // write reaches the bridge from here.
  value = std::clamp(value, kSliderMin, kSliderMax);
  _turnTorqueOn();
  if (!changed(_positionSlider, value)) return;
  _positionSlider = value;
  // The target follows the slider, so a later applyPosition sends the position the slider shows.
  _controlTarget = value;
  // A slider value of 1023.5 is queued as 1024.
  _queuePreviewPositionWrite(rounded(value));
  // A drag rebuilds the pages at most once per 16 ms.
  _queueControlNotification();
}

// Unlike the slider, this setter sends nothing and notifies at once instead of through the
// coalescing timer.
void ServoControl::setControlTarget(double value) {
  value = std::clamp(value, -kTargetLimit, kTargetLimit);
  _turnTorqueOn();
  if (!changed(_controlTarget, value)) return;
  _controlTarget = value;
  _changes.notifyListeners();
}

void ServoControl::setControlSpeed(double value) {
  if (!changed(_controlSpeed, value)) return;
  _controlSpeed = value;
  _changes.notifyListeners();
}

void ServoControl::setAcceleration(double value) {
  if (!changed(_acceleration, value)) return;
  _acceleration = value;
  _changes.notifyListeners();
}

void ServoControl::setRunTime(double value) {
  if (!changed(_runTime, value)) return;
  _runTime = value;
  _changes.notifyListeners();
}

void ServoControl::applyPosition() {
  const auto servoId = _host.commandServo(true);
  if (!servoId) return;
  _turnTorqueOn();
  // This delivers any notification the slider still has queued and cancels its timer, so no late
  // rebuild follows this command's own notification.
  _runControlNotification();
  _positionSlider = std::clamp(_controlTarget, kSliderMin, kSliderMax);
  // The queued slider position is dropped so it cannot reach the servo after, and override, the
  // applied target. A preview already in flight is not affected.
  discardPendingPreview();
  (void)_bridge.writePosition(static_cast<int>(*servoId), writeModeNamed(_operationMode), false, rounded(_acceleration),
                              rounded(_controlSpeed), rounded(_controlTarget), rounded(_runTime), _host.commandIds());
  _changes.notifyListeners();
}

void ServoControl::setMiddle() {
  const auto servoId = _host.commandServo(true);
  if (!servoId) return;
  discardPendingPreview();
  (void)_bridge.writeParameter(static_cast<int>(*servoId), kMiddleAddress, {kMiddleCommand});
  _changes.notifyListeners();
}

// Outside "async" mode nothing happens, not even the torque marking. The flush sends at once,
// ignoring both the 16 ms gap and a preview still in flight.
void ServoControl::executeAsyncAction() {
  const auto servoId = _host.commandServo(true);
  if (!servoId || _operationMode != "async") return;
  // The staged position must be on the servo before the action carries it out.
  _flushPreviewPositionWrite();
  (void)_bridge.executeAction(static_cast<int>(*servoId));
  _turnTorqueOn();
}

// The flag is set before the servo is asked for, and reset if there is none. Listeners are
// notified either way, so the switch redraws in its old state. Switching off drops the queued
// preview so no position follows the torque-off write.
void ServoControl::toggleTorqueOutput(bool on) {
  if (on == _torqueOutput) return;
  if (!on) discardPendingPreview();
  _torqueOutput = on;
  if (const auto servoId = _host.commandServo(true)) {
    (void)_bridge.writeTorque(static_cast<int>(*servoId), on, writeModeNamed(_operationMode), _host.commandIds());
  } else {
    _torqueOutput = !on;  // the switch springs back
  }
  _changes.notifyListeners();
}

// Neither start nor stop changes _autoScanRunning here; handleSweepEvent sets it from the bridge's
// started and stopped events. A running step sweep, by contrast, is marked stopped locally at
// once.
void ServoControl::toggleAutoScan() {
  const auto servoId = _host.commandServo(true);
  if (!servoId) return;
  discardPendingPreview();
  if (!_autoScanRunning) _turnTorqueOn();
  if (_autoScanRunning) {
    (void)_bridge.stopAutoScan();
    return;
  }
  // One sweep at a time: the bridge must not run both.
  if (_autoStepRunning) (void)_bridge.stopAutoStep();
  _autoStepRunning = false;
  const auto& range = _store.settings();
  (void)_bridge.startAutoScan(static_cast<int>(*servoId), rounded(range.autoScanStart()), rounded(range.autoScanEnd()),
                              rounded(range.autoScanDelay()), writeModeNamed(_operationMode), rounded(_acceleration),
                              rounded(_controlSpeed), rounded(_runTime), _host.commandIds());
}

// This mirrors toggleAutoScan, with the two sweeps swapped and a step count sent as well.
void ServoControl::toggleAutoStep() {
  const auto servoId = _host.commandServo(true);
  if (!servoId) return;
  discardPendingPreview();
  if (!_autoStepRunning) _turnTorqueOn();
  if (_autoStepRunning) {
    (void)_bridge.stopAutoStep();
    return;
  }
  if (_autoScanRunning) (void)_bridge.stopAutoScan();
  _autoScanRunning = false;
  const auto& range = _store.settings();
  (void)_bridge.startAutoStep(static_cast<int>(*servoId), rounded(range.autoStepStart()), rounded(range.autoStepEnd()),
                              rounded(range.autoStepCount()), rounded(range.autoStepDelay()),
                              writeModeNamed(_operationMode), rounded(_acceleration), rounded(_controlSpeed),
                              rounded(_runTime), _host.commandIds());
}

// The flags are cleared at once, without waiting for the bridge's stopped events. Listeners are
// not notified.
void ServoControl::stopSweeps() {
  if (_autoScanRunning) {
    (void)_bridge.stopAutoScan();
    _autoScanRunning = false;
  }
  if (_autoStepRunning) {
    (void)_bridge.stopAutoStep();
    _autoStepRunning = false;
  }
}

// Only the flags are cleared. Nothing is sent to the bridge and listeners are not notified.
void ServoControl::endSweeps() {
  _autoScanRunning = false;
  _autoStepRunning = false;
}

// A started event sets the matching flag and a stopped event clears it. Any other kind returns
// without notifying.
void ServoControl::handleSweepEvent(const ServoEventKind& kind) {
  switch (kind.type()) {
    case Kind::Type::autoScanStarted:
    case Kind::Type::autoScanStopped:
      _autoScanRunning = kind.type() == Kind::Type::autoScanStarted;
      break;
    case Kind::Type::autoStepStarted:
    case Kind::Type::autoStepStopped:
      _autoStepRunning = kind.type() == Kind::Type::autoStepStarted;
      break;
    default:
      return;
  }
  _changes.notifyListeners();
}

// Only the completion of the current preview write frees the slot. The newest queued position, if
// any, is then scheduled behind the 16 ms gap.
void ServoControl::handleOperationComplete(RequestId id, const ServoEventKind::OperationComplete& complete) {
  if (_previewRequestId != id || complete.operation != "writePosition") return;
  _previewRequestId.reset();
  _schedulePreviewWrite();
}

void ServoControl::previewFailed(RequestId id) {
  if (_previewRequestId != id) return;
  _previewRequestId.reset();
  discardPendingPreview();
}

// This is local state only. Callers that need the servo's torque changed send that write
// themselves.
void ServoControl::_turnTorqueOn() {
  if (_torqueOutput) return;
  _torqueOutput = true;
  _changes.notifyListeners();
}

// The servo is asked for without a warning, so a drag does not raise one warning per move. Each
// call overwrites the queued preview, so the newest position wins.
void ServoControl::_queuePreviewPositionWrite(std::int64_t position) {
  const auto servoId = _host.commandServo(false);
  if (!servoId) return;
  _pendingPreview = PendingPreview{*servoId, position};
  _schedulePreviewWrite();
}

void ServoControl::_schedulePreviewWrite() {
  // Nothing is scheduled while a write is in flight or a timer is already running. Both paths
  // return here later: through handleOperationComplete, or through the timer's flush.
  if (_store.isDisposed() || _previewRequestId || !_pendingPreview || _previewTimer.isActive()) return;
  const std::int64_t wait =
      _lastPreviewWriteMs ? std::max<std::int64_t>(0, kPreviewGapMs - (nowMs(_loop) - *_lastPreviewWriteMs)) : 0;
  _previewTimer = _loop.setTimeout(std::chrono::milliseconds(wait), [this] { _flushPreviewPositionWrite(); });
}

void ServoControl::_flushPreviewPositionWrite() {
  // The queue is emptied before the checks, so a preview dropped for a changed selection does not
  // stay queued.
  const auto preview = std::exchange(_pendingPreview, std::nullopt);
  _previewTimer.cancel();
  if (!preview) return;
  // The selection may have changed since the slider moved.
  if (_host.commandServo(false) != preview->servoId) return;
  _lastPreviewWriteMs = nowMs(_loop);
  // The stored request id blocks further previews until handleOperationComplete or previewFailed
  // matches it.
  _previewRequestId = _bridge.writePosition(static_cast<int>(preview->servoId), writeModeNamed(_operationMode), true,
                                            rounded(_acceleration), rounded(_controlSpeed), preview->position,
                                            rounded(_runTime), _host.commandIds());
}

void ServoControl::discardPendingPreview() {
  _previewTimer.cancel();
  _pendingPreview.reset();
}

void ServoControl::endPreviews() {
  discardPendingPreview();
  _previewRequestId.reset();
  _controlNotifyTimer.cancel();
  _controlNotifyPending = false;
}

// Unlike endPreviews, this keeps the queued preview, the in-flight id and the pending notification
// flag.
void ServoControl::stopTimers() {
  _previewTimer.cancel();
  _controlNotifyTimer.cancel();
}

void ServoControl::_queueControlNotification() {
  // The flag is set even when no timer can start. A later _runControlNotification, for example
  // from applyPosition, still delivers it.
  _controlNotifyPending = true;
  // At most one timer runs, so any number of slider moves within 16 ms leads to a single
  // notification.
  if (_store.isDisposed() || _controlNotifyTimer.isActive()) return;
  _controlNotifyTimer = _loop.setTimeout(kControlNotifyDelay, [this] { _runControlNotification(); });
}

void ServoControl::_runControlNotification() {
  _controlNotifyTimer.cancel();
  if (!_controlNotifyPending) return;
  _controlNotifyPending = false;
  _changes.notifyListeners();
}

}  // namespace corvantis::state
