/*
 * Applies and reads arbitrary tty speeds through the kernel's termios2 ioctls instead of the fixed
 * B* constants.
 */
#include "app/backend/serial/link/linux_termios2.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace corvantis::serial::detail {

int setTtyCustomBaudRate(int fd, int rate) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
  // Both speed fields, the input one shifted by IBSHIFT, switch to BOTHER so the literal rates
  // below take effect.
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = static_cast<speed_t>(rate);
  settings.c_ospeed = static_cast<speed_t>(rate);
  if (ioctl(fd, TCSETS2, &settings) != 0) return errno;
  return 0;
}

int ttyBaudRate(int fd) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
  return static_cast<int>(settings.c_ospeed);
}

}  // namespace corvantis::serial::detail
