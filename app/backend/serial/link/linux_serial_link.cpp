#include "app/backend/serial/link/linux_serial_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/backend/serial/link/linux_termios2.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {
namespace {

namespace fs = std::filesystem;

std::optional<speed_t> standardSpeed(int rate) {
  static const std::pair<int, speed_t> kSpeeds[] = {
      {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& [value, speed] : kSpeeds) {
    if (value == rate) return speed;
  }
  return std::nullopt;
}

// ttyUSB<n>, ttyACM<n> or ttyS<n>.
bool isSerialDeviceName(const std::string& name) {
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    const std::string_view p(prefix);
    if (name.size() > p.size() && name.starts_with(p) &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(p.size()), name.end(),
                    [](unsigned char c) { return std::isdigit(c); })) {
      return true;
    }
  }
  return false;
}

// The kernel makes a ttyS node for every possible 8250 port; sysfs type 0 means no UART answers there.
bool hasNoUart(const std::string& sysfsTtyRoot, const std::string& name) {
  std::ifstream type(fs::path(sysfsTtyRoot) / name / "type");
  int value = -1;
  return type >> value && value == 0;
}

void releaseAndClose(int fd) {
  ioctl(fd, TIOCNXCL);  // the exclusive flag would outlive us on a pty whose other end stays open
  ::close(fd);
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::size_t si = i;
      std::size_t sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      const auto na = std::string_view(a).substr(si, ei - si);
      const auto nb = std::string_view(b).substr(sj, ej - sj);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // same up to leading zeros: still a strict order
}

LinuxSerialLink::~LinuxSerialLink() { _closeNow(); }

async::Task<bool> LinuxSerialLink::isSupported() { co_return true; }

async::Task<std::vector<std::string>> LinuxSerialLink::availablePortNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(_options.deviceRoot, error)) {
    const std::string name = entry.path().filename().string();
    if (!isSerialDeviceName(name)) continue;
    if (name.starts_with("ttyS") && hasNoUart(_options.sysfsTtyRoot, name)) continue;
    names.push_back(entry.path().string());
  }
  for (const auto& entry : fs::directory_iterator(fs::path(_options.deviceRoot) / "serial" / "by-id", error)) {
    names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end(), naturalLess);
  co_return names;
}

async::Task<void> LinuxSerialLink::open(int baudRate, std::string portName) {
  _openNow(baudRate, portName);
  co_return;
}

void LinuxSerialLink::_openNow(int baudRate, const std::string& portName) {
  if (_fd >= 0) return;
  if (portName.empty()) throw StateError("未指定串口");
  const int fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SerialOsError("无法打开串口 " + portName, errno);
  // One owner per port, like a COM port opened with share mode 0. TIOCEXCL keeps out other programs
  // (root passes it), the lock keeps out a second link of ours.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    throw SerialOsError("无法打开串口 " + portName, code);
  }
  ioctl(fd, TIOCEXCL);

  _fd = fd;
  _remember(portName, baudRate);
  try {
    _configurePort(baudRate);
  } catch (...) {
    _fd = -1;
    _forget();
    releaseAndClose(fd);
    throw;
  }
  // Raise DTR and RTS as the Win32 link does; a pseudo-terminal has neither, so the result does not matter.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
}

void LinuxSerialLink::_configurePort(int baudRate) {
  if (baudRate <= 0) throw SerialOsError("设置波特率 " + std::to_string(baudRate) + " 失败", EINVAL);
  termios settings{};
  if (tcgetattr(_fd, &settings) != 0) throw SerialOsError("tcgetattr 失败", errno);
  // Raw 8N1, no flow control, reads that never wait inside the driver (poll does the waiting).
  cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  const auto speed = standardSpeed(baudRate);
  cfsetispeed(&settings, speed.value_or(B38400));
  cfsetospeed(&settings, speed.value_or(B38400));
  if (tcsetattr(_fd, TCSANOW, &settings) != 0) throw SerialOsError("tcsetattr 失败", errno);
  if (!speed) {
    if (const int code = detail::setTtyCustomBaudRate(_fd, baudRate)) {
      throw SerialOsError("设置波特率 " + std::to_string(baudRate) + " 失败", code);
    }
  }
}

void LinuxSerialLink::_closeNow() {
  const int old = std::exchange(_fd, -1);
  _forget();
  if (old >= 0) releaseAndClose(old);
}

async::Task<void> LinuxSerialLink::write(SerialBytes bytes) {
  _writeNow(bytes);
  co_return;
}

void LinuxSerialLink::_writeNow(const SerialBytes& bytes) {
  if (_fd < 0) throw StateError("串口未连接");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) _failClosed("串口写入失败", errno);
    pollfd waitFor{_fd, POLLOUT, 0};
    const int ready = poll(&waitFor, 1, static_cast<int>(_options.writeStallTimeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) _failClosed("串口写入失败", errno);
    if (ready == 0) _failClosed("串口写入失败", ETIMEDOUT);  // part of the bytes went out, or none
    if (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL)) _failClosed("串口写入失败", EIO);
  }
  while (tcdrain(_fd) != 0 && errno == EINTR) {
  }
}

async::Task<std::optional<SerialBytes>> LinuxSerialLink::nextChunk(async::Duration timeout) {
  co_return _readNow(timeout);
}

std::optional<SerialBytes> LinuxSerialLink::_readNow(async::Duration timeout) {
  if (_fd < 0) throw StateError("串口未连接");
  const int ms = static_cast<int>(std::min<std::uint32_t>(serialReadTimeoutMs(timeout), INT_MAX));
  pollfd waitFor{_fd, POLLIN, 0};
  int ready = 0;
  // A signal cuts the wait short; it starts again in full, which only matters for signals we never use.
  while ((ready = poll(&waitFor, 1, ms)) < 0 && errno == EINTR) {
  }
  if (ready < 0) _failClosed("串口读取失败", errno);
  if (ready == 0) return std::nullopt;

  SerialBytes buffer(kSerialChunkLimit);
  ssize_t n = 0;
  while ((n = ::read(_fd, buffer.data(), buffer.size())) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
  const int code = n < 0 ? errno : 0;
  if (n < 0 && code != EAGAIN) _failClosed("串口读取失败", code);
  // Nothing to read: a hang-up (the far end or the device is gone) or a spurious wake-up.
  if (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL)) _failClosed("串口读取失败", EIO);
  return std::nullopt;
}

void LinuxSerialLink::discardInput() {
  if (_fd >= 0) tcflush(_fd, TCIFLUSH);
}

}  // namespace corvantis::serial
