// The one handler of the bridge's events: which request an event answers, and what it then does.
#include <exception>

#include "app/state/app_store.hpp"

namespace corvantis::state {

using Kind = ServoEventKind;

void AppStore::_handleBridgeEvent(const ServoEvent& event) {
  if (_disposed) return;
  // One event's failure stays with that event: the proxy's delivery pass and its acknowledgement go on.
  try {
    _dispatch(event.requestId, event.kind);
  } catch (...) {
    _loop.reportError(std::current_exception());
  }
}

void AppStore::_dispatch(RequestId id, const ServoEventKind& kind) {
  switch (kind.type()) {
    case Kind::Type::ports:
      _handlePorts(*kind.as<Kind::Ports>());
      return;
    case Kind::Type::connected:
      if (_cancelledConnectRequestId == id) {
        // The user gave this connect up: close what it opened and change nothing else. Not when the
        // user has connected again since: that disconnect would reach the bridge after the newer
        // connect and close it.
        _cancelledConnectRequestId.reset();
        if (!_pendingConnectRequestId) (void)_bridge.disconnect();
        return;
      }
      _handleConnected(id, *kind.as<Kind::Connected>());  // completes the operation waiting on the id
      return;
    case Kind::Type::disconnected:
      _handleDisconnected(id);
      _completeBridgeOperation(id);
      return;
    case Kind::Type::connectionState:
      _handleConnectionState(*kind.as<Kind::ConnectionState>());
      return;
    case Kind::Type::error:
      _statusPollAnswered(id);
      _handleError(id, kind.as<Kind::Error>()->message);
      return;
    case Kind::Type::operationComplete:
      if (_previewRequestId == id && kind.as<Kind::OperationComplete>()->operation == "writePosition") {
        _previewRequestId.reset();
        _schedulePreviewWrite();
      }
      _completeBridgeOperation(id);
      return;
    case Kind::Type::firmwareLoaded:
      _handleFirmwareLoaded(id, *kind.as<Kind::FirmwareLoaded>());
      _completeBridgeOperation(id);
      return;
    case Kind::Type::firmwareProgress:
    case Kind::Type::firmwareBaudNegotiated:
    case Kind::Type::firmwareFinished:
      if (_firmwareUpgrading && _firmwareRequestId == id) _handleFirmwareEvent(kind);
      return;
    case Kind::Type::firmwareCancelRejected:
      if (_firmwareUpgrading && _firmwareCancelRequestId == id) {
        _handleFirmwareCancelRejected(*kind.as<Kind::FirmwareCancelRejected>());
      }
      return;
    case Kind::Type::realtimeStarted:
    case Kind::Type::realtimeSamples:
    case Kind::Type::realtimeError:
    case Kind::Type::realtimeStopped:
      if (_realtimeRequestId == id) _handleRealtimeEvent(kind);
      return;
    case Kind::Type::parameters:
      _handleParameterSnapshot(id, *kind.as<Kind::Parameters>());
      return;
    case Kind::Type::status:
      _handleServoStatus(id, kind.as<Kind::Status>()->servo);
      return;
    case Kind::Type::scanStarted:
    case Kind::Type::scanProgress:
    case Kind::Type::servoFound:
    case Kind::Type::scanComplete:
    case Kind::Type::scanCancelled:
      _handleScanEvent(kind);
      return;
    case Kind::Type::autoScanStarted:
    case Kind::Type::autoScanStopped:
      _autoScanRunning = kind.type() == Kind::Type::autoScanStarted;
      notifyListeners();
      return;
    case Kind::Type::autoStepStarted:
    case Kind::Type::autoStepStopped:
      _autoStepRunning = kind.type() == Kind::Type::autoStepStarted;
      notifyListeners();
      return;
  }
}

// The first matching owner of the id takes the error; what the user sees depends on who asked.
void AppStore::_handleError(RequestId id, const std::string& message) {
  if (_previewRequestId == id) {
    // The slot is free again, but the position waiting behind the failed one is not sent either.
    _previewRequestId.reset();
    _discardPendingPreview();
  }
  if (_firmwareUpgrading && _firmwareRequestId == id) {
    _failFirmwareTarget(message);
    return;
  }
  if (auto found = _pendingOperations.find(id); found != _pendingOperations.end()) {
    auto completer = found->second;
    _pendingOperations.erase(found);
    if (!completer.isCompleted()) completer.completeError(std::make_exception_ptr(StateError(message)));
    return;
  }
  if (auto found = _pendingParameterReads.find(id); found != _pendingParameterReads.end()) {
    auto completer = found->second;
    _pendingParameterReads.erase(found);
    if (_parameterReadRequestId == id) {
      _parameterReadRequestId.reset();
      _parameterReadInFlight = false;
    }
    if (!completer.isCompleted()) completer.completeError(std::make_exception_ptr(StateError(message)));
    return;
  }
  if (_cancelledConnectRequestId == id) {
    _cancelledConnectRequestId.reset();
    return;
  }
  if (_pendingConnectRequestId == id) {
    _connecting = false;
    _pendingConnectRequestId.reset();
    notifyListeners();
    error(message);
    return;
  }
  if (_reconnectRequestId == id) {
    _reconnectRequestId.reset();  // the next port list tries again
    return;
  }
  if (_parameterReadRequestId == id) {
    // A failed automatic read: nothing to show, and the next one may go out.
    _parameterReadRequestId.reset();
    _parameterReadInFlight = false;
    return;
  }
  error(message);
}

void AppStore::_handleParameterSnapshot(RequestId id, const ServoEventKind::Parameters& parameters) {
  if (_parameterReadRequestId != id) return;
  _parameterReadRequestId.reset();
  _parameterReadInFlight = false;
  if (auto found = _pendingParameterReads.find(id); found != _pendingParameterReads.end()) {
    if (!found->second.isCompleted()) found->second.complete(parameters.snapshot);
  }
  // Shown when it comes from the selected servo: the id the read was sent to.
  if (_selectedServoId == parameters.servoId) {
    models::applyParameterSnapshot(_parameterState, models::ParameterConfigSnapshot::fromBridge(parameters.snapshot),
                                   _dirtyParameterFields);
    notifyListeners();
  }
}

}  // namespace corvantis::state
