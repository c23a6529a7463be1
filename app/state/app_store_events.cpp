// The one handler of the bridge's events: which concern an event is for, by its kind and request id.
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
      handlePorts(*kind.as<Kind::Ports>());
      return;
    case Kind::Type::connected:
      handleConnected(id, *kind.as<Kind::Connected>());  // completes the operation waiting on the id
      return;
    case Kind::Type::disconnected:
      handleDisconnected(id);
      complete(id);
      return;
    case Kind::Type::connectionState:
      handleConnectionState(*kind.as<Kind::ConnectionState>());
      return;
    case Kind::Type::error:
      statusAnswered(id);
      _handleError(id, kind.as<Kind::Error>()->message);
      return;
    case Kind::Type::operationComplete:
      handleOperationComplete(id, *kind.as<Kind::OperationComplete>());
      complete(id);
      return;
    case Kind::Type::firmwareLoaded:
      handleLoaded(id, *kind.as<Kind::FirmwareLoaded>());
      complete(id);
      return;
    case Kind::Type::firmwareProgress:
    case Kind::Type::firmwareBaudNegotiated:
    case Kind::Type::firmwareFinished:
      handleTargetEvent(id, kind);
      return;
    case Kind::Type::firmwareCancelRejected:
      handleCancelRejected(id);
      return;
    case Kind::Type::realtimeStarted:
    case Kind::Type::realtimeSamples:
    case Kind::Type::realtimeError:
    case Kind::Type::realtimeStopped:
      LiveSession::handleEvent(id, kind);
      return;
    case Kind::Type::parameters:
      handleSnapshot(id, *kind.as<Kind::Parameters>());
      return;
    case Kind::Type::status:
      handleStatus(id, kind.as<Kind::Status>()->servo);
      return;
    case Kind::Type::scanStarted:
    case Kind::Type::scanProgress:
    case Kind::Type::servoFound:
    case Kind::Type::scanComplete:
    case Kind::Type::scanCancelled:
      handleScanEvent(id, kind);
      return;
    case Kind::Type::autoScanStarted:
    case Kind::Type::autoScanStopped:
    case Kind::Type::autoStepStarted:
    case Kind::Type::autoStepStopped:
      handleSweepEvent(kind);
      return;
  }
}

// The table of owners, in the order they are asked.
void AppStore::_handleError(RequestId id, const std::string& message) {
  previewFailed(id);  // frees the preview slot, and the error goes on to its owner
  if (failTarget(id, message)) return;
  if (fail(id, message)) return;
  if (failRead(id, message)) return;
  if (takeError(id, message)) return;
  if (failAutoRead(id)) return;
  error(message);
}

}  // namespace corvantis::state
