#pragma once
// Baud rates outside the B* constants, through termios2 (BOTHER). A header of its own: the kernel's
// termios2 types cannot share a translation unit with the C library's <termios.h>.

namespace corvantis::serial::detail {

// Sets both speeds of the tty to `rate`; 0 or the errno of the failed ioctl.
int setTtyCustomBaudRate(int fd, int rate);
// The output speed the tty reports, or -1 with errno set.
int ttyBaudRate(int fd);

}  // namespace corvantis::serial::detail
