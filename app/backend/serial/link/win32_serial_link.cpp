#include "app/backend/serial/link/win32_serial_link.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "app/backend/serial/link/win32_serial_device.hpp"
#include "platform/core/failure.hpp"
#include "platform/win32/utf16.hpp"

namespace corvantis::serial {
namespace {

// The first buffer for the DOS device names, and the largest one tried: every USB, HID, audio or storage
// interface adds a name, and a machine with many of them needs more than the first.
constexpr win32::Dword kDosDeviceCapacity = 65536;
constexpr win32::Dword kDosDeviceMaxCapacity = 1u << 21;  // 4 MiB of UTF-16
constexpr win32::Dword kErrorInsufficientBuffer = 122;
constexpr win32::Dword kErrorMoreData = 234;
constexpr std::uint32_t kDefaultReadTimeoutMs = 50;

// COM followed by decimal digits, any case.
bool isComPortName(std::u16string_view name) {
  if (name.size() < 4) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  if (lower(name[0]) != u'c' || lower(name[1]) != u'o' || lower(name[2]) != u'm') return false;
  return std::all_of(name.begin() + 3, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The integer after the first three characters, 0 when there is none (or it does not fit).
std::int64_t portNumber(const std::string& name) {
  std::int64_t number = 0;
  const char* first = name.data() + std::min<std::size_t>(3, name.size());
  const char* last = name.data() + name.size();
  auto [end, error] = std::from_chars(first, last, number);
  return error == std::errc{} && end == last ? number : 0;
}

}  // namespace

Win32SerialLink::Win32SerialLink() : Win32SerialLink(std::make_unique<win32::DynamicLibrary>("kernel32.dll")) {}

Win32SerialLink::Win32SerialLink(std::unique_ptr<win32::SymbolSource> kernel32) : _kernel32(std::move(kernel32)) {}

Win32SerialLink::~Win32SerialLink() {
  try {
    _closeNow();
  } catch (...) {  // a destructor has nobody to report to; the handle is forgotten either way
  }
}

template <class Fn>
Fn Win32SerialLink::_bind(Fn& slot, const char* name) {
  if (!slot) {
    slot = reinterpret_cast<Fn>(_kernel32->symbol(name));
    if (!slot) throw StateError(std::string("kernel32.dll 中找不到函数 ") + name);
  }
  return slot;
}

win32::Dword Win32SerialLink::_lastError() { return _bind(_getLastError, "GetLastError")(); }

async::Task<bool> Win32SerialLink::isSupported() { co_return _kernel32->isLoaded(); }

async::Task<std::vector<std::string>> Win32SerialLink::availablePortNames() { co_return _listPorts(); }

std::vector<std::string> Win32SerialLink::_listPorts() {
  const auto query = _bind(_queryDosDeviceW, "QueryDosDeviceW");
  std::vector<win32::Wchar> buffer;
  win32::Dword stored = 0;
  for (win32::Dword capacity = kDosDeviceCapacity;; capacity *= 2) {
    buffer.assign(capacity, 0);
    stored = query(nullptr, buffer.data(), capacity);
    if (stored != 0) break;
    const win32::Dword code = _lastError();
    if ((code != kErrorInsufficientBuffer && code != kErrorMoreData) || capacity >= kDosDeviceMaxCapacity) return {};
  }
  const std::u16string_view all(buffer.data(), std::min<std::size_t>(stored, buffer.size()));

  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(u'\0', start);
    if (end == std::u16string_view::npos) end = all.size();
    const auto name = all.substr(start, end - start);
    if (isComPortName(name)) names.push_back(win32::fromUtf16(name));
    start = end + 1;
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return portNumber(a) < portNumber(b); });
  return names;
}

async::Task<void> Win32SerialLink::open(int baudRate, std::string portName) {
  _openNow(baudRate, portName);
  co_return;
}

void Win32SerialLink::_openNow(int baudRate, const std::string& portName) {
  if (_handle) return;
  if (portName.empty()) throw StateError("未指定串口");
  const std::u16string path = win32::toUtf16(win32SerialDevicePath(portName));
  const win32::Handle handle = _bind(_createFileW, "CreateFileW")(
      path.c_str(), win32::kGenericRead | win32::kGenericWrite, 0, nullptr, win32::kOpenExisting, 0, nullptr);
  const win32::Dword code = _lastError();
  if (isInvalidWin32FileHandle(handle)) throw SerialOsError("无法打开串口 " + portName, code);

  _handle = handle;
  _remember(portName, baudRate);
  try {
    _configurePort(baudRate);
    // Raise DTR and RTS: some adapters power the bus transceiver from them. Their results do not matter.
    auto escape = _bind(_escapeCommFunction, "EscapeCommFunction");
    escape(handle, win32::kSetDtr);
    escape(handle, win32::kSetRts);
  } catch (...) {
    _handle = nullptr;
    _forget();
    try {
      _bind(_closeHandle, "CloseHandle")(handle);
    } catch (...) {  // the configuration failure is the one to report
    }
    throw;
  }
}

void Win32SerialLink::_configurePort(int baudRate) {
  win32::Dcb dcb{};
  dcb.DCBlength = sizeof(win32::Dcb);
  if (!_bind(_getCommState, "GetCommState")(_handle, &dcb)) {
    throw SerialOsError("GetCommState 失败", _lastError());
  }
  // Raw binary 8N1 without any flow control: the bus is half duplex and the adapter switches direction.
  dcb.DCBlength = sizeof(win32::Dcb);
  dcb.BaudRate = static_cast<win32::Dword>(baudRate);
  dcb.flags = win32::kDcbBinary;
  dcb.wReserved = 0;
  dcb.XonLim = 128;
  dcb.XoffLim = 128;
  dcb.ByteSize = 8;
  dcb.Parity = 0;
  dcb.StopBits = 0;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = 0;
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x10;
  dcb.wReserved1 = 0;
  if (!_bind(_setCommState, "SetCommState")(_handle, &dcb)) {
    throw SerialOsError("SetCommState 失败", _lastError());
  }
  _setReadTimeout(kDefaultReadTimeoutMs);
}

void Win32SerialLink::_setReadTimeout(std::uint32_t ms) {
  // MAXDWORD interval and multiplier with a constant: return at once with what is waiting, else as soon
  // as one byte arrives, else after the constant.
  win32::CommTimeouts timeouts{};
  timeouts.ReadIntervalTimeout = 0xFFFFFFFF;
  timeouts.ReadTotalTimeoutMultiplier = 0xFFFFFFFF;
  timeouts.ReadTotalTimeoutConstant = std::clamp<std::uint32_t>(ms, 1, 0xFFFFFFFE);
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 5000;
  if (!_bind(_setCommTimeouts, "SetCommTimeouts")(_handle, &timeouts)) {
    throw SerialOsError("SetCommTimeouts 失败", _lastError());
  }
}

void Win32SerialLink::_closeNow() {
  const win32::Handle old = _handle;
  _handle = nullptr;
  _forget();
  if (old) _bind(_closeHandle, "CloseHandle")(old);
}

async::Task<void> Win32SerialLink::write(SerialBytes bytes) {
  _writeNow(bytes);
  co_return;
}

void Win32SerialLink::_writeNow(const SerialBytes& bytes) {
  if (!_handle) throw StateError("串口未连接");
  const auto count = static_cast<win32::Dword>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFF));
  win32::Dword written = 0;
  if (!_bind(_writeFile, "WriteFile")(_handle, bytes.data(), count, &written, nullptr)) {
    const win32::Dword code = _lastError();
    _failClosed("串口写入失败", code);
  }
  // The driver took only part of the frame before the write time-out: the frame is lost on the bus, and
  // reporting success would let the caller wait for a reply that cannot come.
  if (written < bytes.size()) _failClosed("串口写入失败", win32::kErrorTimeout);
  _bind(_flushFileBuffers, "FlushFileBuffers")(_handle);
}

async::Task<std::optional<SerialBytes>> Win32SerialLink::nextChunk(async::Duration timeout) {
  co_return _readNow(timeout);
}

std::optional<SerialBytes> Win32SerialLink::_readNow(async::Duration timeout) {
  if (!_handle) throw StateError("串口未连接");
  _setReadTimeout(serialReadTimeoutMs(timeout));
  SerialBytes buffer(kSerialChunkLimit);
  win32::Dword read = 0;
  if (!_bind(_readFile, "ReadFile")(_handle, buffer.data(), static_cast<win32::Dword>(buffer.size()), &read,
                                    nullptr)) {
    const win32::Dword code = _lastError();
    _failClosed("串口读取失败", code);
  }
  if (read == 0) return std::nullopt;
  buffer.resize(std::min<std::size_t>(read, buffer.size()));
  return buffer;
}

void Win32SerialLink::discardInput() {
  if (_handle) _bind(_purgeComm, "PurgeComm")(_handle, win32::kPurgeRxClear);
}

}  // namespace corvantis::serial
