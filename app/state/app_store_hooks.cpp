// The handlers that the event dispatch and the timers already route to, whose behaviour the later
// concerns build: each moves to its concern's file (firmware batch) with the issue that builds it. Until
// then the events they receive change nothing beyond what the dispatch itself does.
#include "app/state/app_store.hpp"

namespace corvantis::state {

// Firmware batch.
void AppStore::_handleFirmwareLoaded(const ServoEventKind::FirmwareLoaded&) {}
void AppStore::_handleFirmwareEvent(const ServoEventKind&) {}
void AppStore::_handleFirmwareCancelRejected(const ServoEventKind::FirmwareCancelRejected&) {}
void AppStore::_failFirmwareTarget(const std::string&) {}

}  // namespace corvantis::state
