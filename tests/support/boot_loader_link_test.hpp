#pragma once
// A boot-loader conversation on the scripted link, open at the boot loader's default speed. The boot
// loader's line carries no echo.

#include <gtest/gtest.h>

#include "app/backend/serial/bootloader/iap_protocol.hpp"
#include "tests/support/fake_serial_link.hpp"
#include "tests/support/run_to_end.hpp"

namespace corvantis::serial::testing {

class BootLoaderLinkTest : public ::testing::Test {
 protected:
  BootLoaderLinkTest() {
    link.echo = false;
    run(link.open(230400, "COM7"));
  }

  template <class T>
  T run(async::Task<T> task) {
    return corvantis::testing::runToEnd(loop, std::move(task));
  }

  async::ManualLoop loop;
  corvantis::testing::FakeSerialLink link{loop};
  IapProtocol iap{link, loop};
};

}  // namespace corvantis::serial::testing
