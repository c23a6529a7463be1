// Servo control on the real-time page: the control values, the commands they send, the slider's preview
// writes (one in flight, at least 16 ms apart, the newest position wins) and the two automatic sweeps.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/state/app_store.hpp"

namespace corvantis::state {

namespace {

using namespace std::chrono_literals;

// The slider's range. setPositionSlider clamps into it, and applyPosition pulls the slider back
// into it after sending a target that lies outside it: a target of 5000 leaves the slider at 4095.
constexpr double kSliderMin = 0;
constexpr double kSliderMax = 4095;
// The typed target is clamped to [-30719, 30719] in both directions, so it can go past the
// slider's range.
constexpr double kTargetLimit = 30719;
// Two values that differ by this much or less count as equal, so setting the same value again
// neither writes nor notifies.
constexpr double kNoChange = 1e-9;
// The least time between the starts of two preview writes. _schedulePreviewWrite waits only for
// what is left of it: if the last write started 10 ms ago, it waits 6 ms; if 20 ms ago, it waits
// 0.
constexpr std::int64_t kPreviewGapMs = 16;
constexpr auto kControlNotifyDelay = 16ms;
constexpr int kMiddleAddress = 40;
constexpr std::uint8_t kMiddleCommand = 128;

bool changed(double from, double to) { return std::abs(to - from) > kNoChange; }

// Half away from zero, as every command value is sent.
std::int64_t rounded(double value) { return std::llround(value); }

}  // namespace

void AppStore::setOperationMode(std::string mode) {
  // A staged preview is dropped here because the flush reads the mode only when it sends, and
  // would otherwise send the old slider position under the new mode.
  if (mode == _operationMode) return;
  _discardPendingPreview();
  _operationMode = std::move(mode);
  notifyListeners();
}

void AppStore::setPositionSlider(double value) {
  value = std::clamp(value, kSliderMin, kSliderMax);
  // Torque goes on before the no-change check, so a drag that lands on the same value still
  // switches it on.
  _turnTorqueOn();
  if (!changed(_positionSlider, value)) return;
  _positionSlider = value;
  // The target follows the slider, so a later applyPosition sends this same position.
  _controlTarget = value;
  _queuePreviewPositionWrite(rounded(value));
  // A drag rebuilds the pages at most once per 16 ms.
  _queueControlNotification();
}

void AppStore::setControlTarget(double value) {
  value = std::clamp(value, -kTargetLimit, kTargetLimit);
  _turnTorqueOn();
  if (!changed(_controlTarget, value)) return;
  _controlTarget = value;
  notifyListeners();
}

void AppStore::setControlSpeed(double value) {
  if (!changed(_controlSpeed, value)) return;
  _controlSpeed = value;
  notifyListeners();
}

void AppStore::setAcceleration(double value) {
  if (!changed(_acceleration, value)) return;
  _acceleration = value;
  notifyListeners();
}

void AppStore::setRunTime(double value) {
  if (!changed(_runTime, value)) return;
  _runTime = value;
  notifyListeners();
}

void AppStore::applyPosition() {
  const auto servoId = _validSelectedServoId();
  if (!servoId) return;
  _turnTorqueOn();
  // A notification held back by a drag is delivered now and its timer is cancelled, so no late
  // notification fires after the one below.
  _runControlNotification();
  // The slider shows the sent target, clamped to its own range.
  _positionSlider = std::clamp(_controlTarget, kSliderMin, kSliderMax);
  // Drops the staged slider position so an older preview cannot reach the servo after this
  // command. This call passes false for the preview flag, where the flush passes true.
  _discardPendingPreview();
  (void)_bridge.writePosition(static_cast<int>(*servoId), writeModeNamed(_operationMode), false, rounded(_acceleration),
                              rounded(_controlSpeed), rounded(_controlTarget), rounded(_runTime), _syncIds());
  notifyListeners();
}

void AppStore::setMiddle() {
  const auto servoId = _validSelectedServoId();
  if (!servoId) return;
  _discardPendingPreview();
  (void)_bridge.writeParameter(static_cast<int>(*servoId), kMiddleAddress, {kMiddleCommand});
  notifyListeners();
}

void AppStore::executeAsyncAction() {
  const auto servoId = _validSelectedServoId();
  // Works only in the "async" mode. In any other mode the call does nothing.
  if (!servoId || _operationMode != "async") return;
  // The staged position must be on the servo before the action carries it out.
  _flushPreviewPositionWrite();
  (void)_bridge.executeAction(static_cast<int>(*servoId));
  _turnTorqueOn();
}

void AppStore::toggleTorqueOutput(bool on) {
  if (on == _torqueOutput) return;
  // Turning torque off drops the staged preview so it is never sent. Turning it on keeps it.
  if (!on) _discardPendingPreview();
  _torqueOutput = on;
  // With no valid selection nothing is written, and the flag is set back. Listeners are still
  // notified, so the switch redraws in its old state.
  if (const auto servoId = _validSelectedServoId()) {
    (void)_bridge.writeTorque(static_cast<int>(*servoId), on, writeModeNamed(_operationMode), _syncIds());
  } else {
    _torqueOutput = !on;  // the switch springs back
  }
  notifyListeners();
}

void AppStore::toggleAutoScan() {
  const auto servoId = _validSelectedServoId();
  if (!servoId) return;
  _discardPendingPreview();
  // Torque is switched on only when a sweep starts, not when it stops.
  if (!_autoScanRunning) _turnTorqueOn();
  // A running scan gets only a stop request. _autoScanRunning is not cleared here.
  if (_autoScanRunning) {
    (void)_bridge.stopAutoScan();
    return;
  }
  // One sweep at a time: the bridge must not run both.
  if (_autoStepRunning) (void)_bridge.stopAutoStep();
  // The step flag is cleared at once, without waiting for the bridge to report the stop.
  _autoStepRunning = false;
  (void)_bridge.startAutoScan(static_cast<int>(*servoId), rounded(_autoScanStart), rounded(_autoScanEnd),
                              rounded(_autoScanDelay), writeModeNamed(_operationMode), rounded(_acceleration),
                              rounded(_controlSpeed), rounded(_runTime), _syncIds());
}

void AppStore::toggleAutoStep() {
  const auto servoId = _validSelectedServoId();
  if (!servoId) return;
  _discardPendingPreview();
  if (!_autoStepRunning) _turnTorqueOn();
  if (_autoStepRunning) {
    (void)_bridge.stopAutoStep();
    return;
  }
  // The mirror of toggleAutoScan: a running scan is stopped and its flag is cleared before the
  // step sweep starts.
  if (_autoScanRunning) (void)_bridge.stopAutoScan();
  _autoScanRunning = false;
  (void)_bridge.startAutoStep(static_cast<int>(*servoId), rounded(_autoStepStart), rounded(_autoStepEnd),
                              rounded(_autoStepCount), rounded(_autoStepDelay), writeModeNamed(_operationMode),
                              rounded(_acceleration), rounded(_controlSpeed), rounded(_runTime), _syncIds());
}

void AppStore::_turnTorqueOn() {
  if (_torqueOutput) return;
  _torqueOutput = true;
  notifyListeners();
}

void AppStore::_queuePreviewPositionWrite(std::int64_t position) {
  const auto servoId = _validSelectedServoId(false);
  // Nothing is staged without a valid selection. A newer position replaces the staged one, so only
  // the latest one is sent.
  if (!servoId) return;
  _pendingPreview = PendingPreview{*servoId, position};
  _schedulePreviewWrite();
}

void AppStore::_schedulePreviewWrite() {
  // No timer is set after disposal, while a preview write still awaits its answer
  // (_previewRequestId is set), when nothing is staged, or when a timer already runs. In each
  // case, whatever is staged stays in place for a later flush.
  if (_disposed || _previewRequestId || !_pendingPreview || _previewTimer.isActive()) return;
  const std::int64_t wait =
      _lastPreviewWriteMs ? std::max<std::int64_t>(0, kPreviewGapMs - (_nowMs() - *_lastPreviewWriteMs)) : 0;
  _previewTimer = _loop.setTimeout(std::chrono::milliseconds(wait), [this] { _flushPreviewPositionWrite(); });
}

void AppStore::_flushPreviewPositionWrite() {
  // Taking the value empties the slot, so a second flush, from executeAsyncAction or the timer,
  // sends nothing.
  const auto preview = std::exchange(_pendingPreview, std::nullopt);
  _previewTimer.cancel();
  if (!preview) return;
  // The selection may have changed since the slider moved.
  if (_validSelectedServoId(false) != preview->servoId) return;
  // The time is stamped before the write, so the 16 ms gap is counted from when a write starts.
  _lastPreviewWriteMs = _nowMs();
  // The returned id marks this write as in flight, and _schedulePreviewWrite waits until it is
  // cleared.
  _previewRequestId = _bridge.writePosition(static_cast<int>(preview->servoId), writeModeNamed(_operationMode), true,
                                            rounded(_acceleration), rounded(_controlSpeed), preview->position,
                                            rounded(_runTime), _syncIds());
}

void AppStore::_discardPendingPreview() {
  _previewTimer.cancel();
  _pendingPreview.reset();
}

void AppStore::_queueControlNotification() {
  // The flag is set even while a timer runs, so a burst of drags collapses into one notification
  // when the timer ends. After disposal the flag stays set, but no timer is scheduled.
  _controlNotifyPending = true;
  if (_disposed || _controlNotifyTimer.isActive()) return;
  _controlNotifyTimer = _loop.setTimeout(kControlNotifyDelay, [this] { _runControlNotification(); });
}

void AppStore::_runControlNotification() {
  // The timer is cancelled so that an early call from applyPosition also stops the later timeout.
  // With nothing pending, only that cancel happens.
  _controlNotifyTimer.cancel();
  if (!_controlNotifyPending) return;
  _controlNotifyPending = false;
  notifyListeners();
}

}  // namespace corvantis::state
