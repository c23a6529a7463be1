#pragma once
// A Linux serial port over termios, standing in for the Win32 COM port with the same contract. Ports are
// named by their device paths (/dev/ttyUSB0, /dev/serial/by-id/...); any tty path opens, so tests use
// pseudo-terminal pairs. Calls block the calling worker like the Win32 ones.

#include <chrono>
#include <optional>
#include <string>

#include "app/backend/serial/link/basic_serial_link.hpp"

namespace corvantis::serial {

class LinuxSerialLink final : public BasicSerialLink {
 public:
  struct Options {
    // Where the listing looks for devices, and the tty class in sysfs (tests point both elsewhere).
    std::string deviceRoot = "/dev";
    std::string sysfsTtyRoot = "/sys/class/tty";
    // A write that makes no progress for this long fails (the Win32 port's write time-out).
    std::chrono::milliseconds writeStallTimeout{5000};
  };

  LinuxSerialLink() : LinuxSerialLink(Options{}) {}
  explicit LinuxSerialLink(Options options) : _options(std::move(options)) {}
  ~LinuxSerialLink() override;
  LinuxSerialLink(const LinuxSerialLink&) = delete;
  LinuxSerialLink& operator=(const LinuxSerialLink&) = delete;

  async::Task<bool> isSupported() override;
  // ttyUSB*, ttyACM*, ttyS* (those with a UART behind them) and the serial/by-id links, in natural order.
  async::Task<std::vector<std::string>> availablePortNames() override;
  // Exclusive: a port another link holds fails with EWOULDBLOCK's code.
  async::Task<void> open(int baudRate, std::string portName) override;
  // Waits until every byte has been sent; a write that stalls fails, also when part of it went out.
  async::Task<void> write(SerialBytes bytes) override;
  async::Task<std::optional<SerialBytes>> nextChunk(async::Duration timeout) override;
  void discardInput() override;

  bool isOpen() const override { return _fd >= 0; }

 private:
  void _openNow(int baudRate, const std::string& portName);
  void _configurePort(int baudRate) override;
  void _closeNow() override;
  void _writeNow(const SerialBytes& bytes);
  std::optional<SerialBytes> _readNow(async::Duration timeout);

  Options _options;
  int _fd = -1;
};

// Natural order: runs of digits compare by their value, so ttyUSB2 sorts before ttyUSB10.
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace corvantis::serial
