#pragma once
// Owns servo control on the real-time page: the control values, the commands they send, the slider's
// preview writes (one in flight, at least 16 ms apart, the newest position wins) and the state of the
// two automatic sweeps. Every command goes to the selected servo with the operation mode and the listed
// ids; its values are rounded half away from zero, and a change of 1e-9 or less is no change. Asks the
// store for the sweep ranges, its host for the servo to command and the listed ids.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

class ServoControlHost {
 public:
  // The selected servo when commands may use it, else none (with a warning when `notify`).
  virtual std::optional<std::int64_t> commandServo(bool notify) = 0;
  // The listed ids as a synchronous write addresses them.
  virtual std::vector<int> commandIds() const = 0;

 protected:
  ~ServoControlHost() = default;
};

class ServoControl {
 public:
  ServoControl(async::EventLoop& loop, ServoBridge& bridge, const StoreContext& store, const Notifier& changes,
               ServoControlHost& host)
      : _loop(loop), _bridge(bridge), _store(store), _changes(changes), _host(host) {}

  void setOperationMode(std::string mode);
  // Moves the servo while the slider is dragged: the newest position goes out once the previous write
  // has completed, at least 16 ms after it.
  void setPositionSlider(double value);
  void setControlTarget(double value);
  void setControlSpeed(double value);
  void setAcceleration(double value);
  void setRunTime(double value);
  void applyPosition();
  void setMiddle();
  // Only in "async" mode: sends the pending preview, then the action that carries out the staged writes.
  void executeAsyncAction();
  void toggleTorqueOutput(bool on);
  void toggleAutoScan();
  void toggleAutoStep();

  void discardPendingPreview();
  // The live session stopped: no preview waits or is in flight, no rebuild is due.
  void endPreviews();
  // Stops a running sweep on the bridge too.
  void stopSweeps();
  // The bridge has ended the sweeps itself.
  void endSweeps();
  void handleSweepEvent(const ServoEventKind& kind);
  void handleOperationComplete(RequestId id, const ServoEventKind::OperationComplete& complete);
  // The preview write `id` failed: the slot is free, the position waiting behind it is not sent either.
  void previewFailed(RequestId id);
  void stopTimers();

  CORVANTIS_STORE_VALUE(std::string, operationMode, "normal");
  CORVANTIS_STORE_VALUE(bool, torqueOutput, false);
  CORVANTIS_STORE_VALUE(double, positionSlider, 2047.0);
  CORVANTIS_STORE_VALUE(double, controlTarget, 2797.0);
  CORVANTIS_STORE_VALUE(double, controlSpeed, 0.0);
  CORVANTIS_STORE_VALUE(double, acceleration, 0.0);
  CORVANTIS_STORE_VALUE(double, runTime, 0.0);
  CORVANTIS_STORE_VALUE(bool, autoScanRunning, false);
  CORVANTIS_STORE_VALUE(bool, autoStepRunning, false);

 private:
  friend struct AppStoreTestAccess;

  struct PendingPreview {
    std::int64_t servoId = 0;
    std::int64_t position = 0;
  };

  void _turnTorqueOn();
  void _queuePreviewPositionWrite(std::int64_t position);
  void _schedulePreviewWrite();
  void _flushPreviewPositionWrite();
  void _queueControlNotification();
  void _runControlNotification();

  async::EventLoop& _loop;
  ServoBridge& _bridge;
  const StoreContext& _store;
  const Notifier& _changes;
  ServoControlHost& _host;
  std::optional<PendingPreview> _pendingPreview;
  std::optional<RequestId> _previewRequestId;
  std::optional<std::int64_t> _lastPreviewWriteMs;
  bool _controlNotifyPending = false;
  async::Timer _previewTimer;
  async::Timer _controlNotifyTimer;
};

}  // namespace corvantis::state
