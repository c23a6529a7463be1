/*
 * Checks that createSerialPlatformBridge returns the same object on every call. The object is
 * unavailable until the serial bridge singleton is marked initialised, and it posts nothing to the
 * loop before that.
 */
#include "app/backend/bridge_factory_io.hpp"

#include <gtest/gtest.h>

#include "app/backend/serial/bridge/serial_servo_bridge.hpp"

namespace corvantis {
namespace {

TEST(BridgeFactory, OneProxyPerProcessUsableOnceTheBridgeIsMarkedInitialised) {
  async::ManualLoop loop;
  auto& bridge = createSerialPlatformBridge();
  EXPECT_EQ(&bridge, &createSerialPlatformBridge());
  EXPECT_FALSE(bridge.isAvailable());
  serial::SerialServoBridge::instance().markInitialized();
  EXPECT_TRUE(bridge.isAvailable());
  EXPECT_EQ(loop.pendingCount(), 0u);  // nothing is started before the first request
}

}  // namespace
}  // namespace corvantis
