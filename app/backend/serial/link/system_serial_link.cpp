/*
 * Picks the platform's serial link at compile time: the Win32 link on Windows builds, the Linux
 * termios link everywhere else.
 */
#include "app/backend/serial/link/serial_link.hpp"

#if defined(_WIN32)
#include "app/backend/serial/link/win32_serial_link.hpp"
#else
#include "app/backend/serial/link/linux_serial_link.hpp"
#endif

namespace corvantis::serial {

std::unique_ptr<SerialLink> createSystemSerialLink() {
#if defined(_WIN32)
  return std::make_unique<Win32SerialLink>();
#else
  return std::make_unique<LinuxSerialLink>();
#endif
}

}  // namespace corvantis::serial
