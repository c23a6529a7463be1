#pragma once
// A bridge of the tools' own (proxy, worker thread, Linux serial link, as the application's) that lists
// the serial devices under `deviceRoot` instead of /dev: a test puts a pseudo-terminal at
// DIR/serial/by-id/NAME, where a USB adapter's name would be. Made on the loop it is to belong to; like
// the process-wide bridge it is never marked uninitialised.

#include <memory>
#include <string>

#include "app/backend/serial/worker/background_servo_bridge.hpp"

namespace corvantis::testing {

std::unique_ptr<serial::BackgroundServoBridge> bridgeListingDevicesUnder(std::string deviceRoot);

}  // namespace corvantis::testing
