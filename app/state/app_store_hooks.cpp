// The handlers that the event dispatch and the timers already route to, whose behaviour the later
// concerns build: each moves to its concern's file (parameter auto-read, live data, servo control,
// firmware batch) with the issue that builds it. Until then the events they receive change nothing
// beyond what the dispatch itself does.
#include "app/state/app_store.hpp"

namespace corvantis::state {

// Parameter page: the automatic read step.
void AppStore::_requestParameterRefreshNow() {}

// Live data: events of the current real-time request, start and stop.
void AppStore::_handleRealtimeEvent(const ServoEventKind&) {}
void AppStore::ensureDebugRunning() {}
void AppStore::stopDebug() {}
// The live data's local stop, without a request to the bridge.
void AppStore::_stopDebug() {}

// Servo control: the next preview write once the slot is free.
void AppStore::_sendPendingPreview() {}
// Forgets the position waiting to be sent, not the one in flight.
void AppStore::_discardPendingPreview() {}

// Firmware batch.
void AppStore::_handleFirmwareLoaded(const ServoEventKind::FirmwareLoaded&) {}
void AppStore::_handleFirmwareEvent(const ServoEventKind&) {}
void AppStore::_handleFirmwareCancelRejected(const ServoEventKind::FirmwareCancelRejected&) {}
void AppStore::_failFirmwareTarget(const std::string&) {}

}  // namespace corvantis::state
