// The handlers that the event dispatch and the timers already route to, whose behaviour the later
// concerns build: each moves to its concern's file (connection, servo list and scan, live data, servo
// control, firmware batch) with the issue that builds it. Until then the events they receive change
// nothing beyond what the dispatch itself does.
#include "app/state/app_store.hpp"

namespace corvantis::state {

// Connection: port list, connected and disconnected, check of the open port.
void AppStore::_handlePorts(const ServoEventKind::Ports&) {}
void AppStore::_handleConnected(RequestId, const ServoEventKind::Connected&) {}
void AppStore::_handleDisconnected(RequestId) {}
void AppStore::_handleConnectionState(const ServoEventKind::ConnectionState&) {}

// Servo list and scan; the status poll step.
void AppStore::_handleServoStatus(const ServoListItem&) {}
void AppStore::_handleScanEvent(const ServoEventKind&) {}
void AppStore::_pollServoStatus() {}

// Live data: events of the current real-time request, start and stop.
void AppStore::_handleRealtimeEvent(const ServoEventKind&) {}
void AppStore::ensureDebugRunning() {}
void AppStore::stopDebug() {}

// Servo control: the next preview write once the slot is free.
void AppStore::_sendPendingPreview() {}

// Firmware batch.
void AppStore::_handleFirmwareLoaded(const ServoEventKind::FirmwareLoaded&) {}
void AppStore::_handleFirmwareEvent(const ServoEventKind&) {}
void AppStore::_handleFirmwareCancelRejected(const ServoEventKind::FirmwareCancelRejected&) {}
void AppStore::_failFirmwareTarget(const std::string&) {}

}  // namespace corvantis::state
