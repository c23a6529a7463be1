#pragma once
// The process-wide bridge the application talks to.

#include "app/backend/serial/worker/background_servo_bridge.hpp"

namespace corvantis {

// The one bridge proxy of the process, made on the first call (on the UI worker's loop, which it then
// belongs to) and returned by every later call. It is never destroyed, but whoever ends that loop shuts it
// down first (`shutDown`). It may be used once `SerialServoBridge::instance()` has been marked initialised.
serial::BackgroundServoBridge& createSerialPlatformBridge();

}  // namespace corvantis
