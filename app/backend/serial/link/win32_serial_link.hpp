#pragma once
// A Windows COM port through the serial functions of kernel32, bound by name at run time. All calls are
// synchronous and block the calling worker; the returned tasks are complete when they are first resumed.

#include <memory>
#include <optional>
#include <string>

#include "app/backend/serial/link/basic_serial_link.hpp"
#include "platform/win32/dynamic_library.hpp"
#include "platform/win32/win32_types.hpp"

namespace corvantis::serial {

namespace kernel32 {
using CreateFileW = win32::Handle(CORVANTIS_WINAPI*)(const win32::Wchar* path, win32::Dword access,
                                                     win32::Dword share, void* security, win32::Dword disposition,
                                                     win32::Dword flags, win32::Handle templateFile);
using CloseHandle = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle);
using ReadFile = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle, void* buffer, win32::Dword count,
                                                win32::Dword* countRead, void* overlapped);
using WriteFile = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle, const void* buffer, win32::Dword count,
                                                 win32::Dword* countWritten, void* overlapped);
using FlushFileBuffers = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle);
using PurgeComm = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle, win32::Dword flags);
using EscapeCommFunction = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle, win32::Dword function);
using GetLastError = win32::Dword(CORVANTIS_WINAPI*)();
using GetCommState = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle, win32::Dcb* dcb);
using SetCommState = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle, win32::Dcb* dcb);
using SetCommTimeouts = win32::Bool(CORVANTIS_WINAPI*)(win32::Handle handle, win32::CommTimeouts* timeouts);
using QueryDosDeviceW = win32::Dword(CORVANTIS_WINAPI*)(const win32::Wchar* deviceName, win32::Wchar* targetPath,
                                                        win32::Dword capacity);
}  // namespace kernel32

class Win32SerialLink final : public BasicSerialLink {
 public:
  // Opens "kernel32.dll".
  Win32SerialLink();
  // Binds against `kernel32` instead (a fake table in tests).
  explicit Win32SerialLink(std::unique_ptr<win32::SymbolSource> kernel32);
  ~Win32SerialLink() override;
  Win32SerialLink(const Win32SerialLink&) = delete;
  Win32SerialLink& operator=(const Win32SerialLink&) = delete;

  // True once kernel32 is loaded, which on Windows it always is.
  async::Task<bool> isSupported() override;
  async::Task<std::vector<std::string>> availablePortNames() override;
  async::Task<void> open(int baudRate, std::string portName) override;
  async::Task<void> write(SerialBytes bytes) override;
  async::Task<std::optional<SerialBytes>> nextChunk(async::Duration timeout) override;
  void discardInput() override;

  bool isOpen() const override { return _handle != nullptr; }

 private:
  // Looks the function up on first use and keeps it; a missing function is a StateError.
  template <class Fn>
  Fn _bind(Fn& slot, const char* name);

  void _openNow(int baudRate, const std::string& portName);
  void _closeNow() override;
  void _writeNow(const SerialBytes& bytes);
  std::optional<SerialBytes> _readNow(async::Duration timeout);
  void _configurePort(int baudRate) override;
  void _setReadTimeout(std::uint32_t ms);
  std::vector<std::string> _listPorts();
  win32::Dword _lastError();

  std::unique_ptr<win32::SymbolSource> _kernel32;
  win32::Handle _handle = nullptr;

  kernel32::CreateFileW _createFileW = nullptr;
  kernel32::CloseHandle _closeHandle = nullptr;
  kernel32::ReadFile _readFile = nullptr;
  kernel32::WriteFile _writeFile = nullptr;
  kernel32::FlushFileBuffers _flushFileBuffers = nullptr;
  kernel32::PurgeComm _purgeComm = nullptr;
  kernel32::EscapeCommFunction _escapeCommFunction = nullptr;
  kernel32::GetLastError _getLastError = nullptr;
  kernel32::GetCommState _getCommState = nullptr;
  kernel32::SetCommState _setCommState = nullptr;
  kernel32::SetCommTimeouts _setCommTimeouts = nullptr;
  kernel32::QueryDosDeviceW _queryDosDeviceW = nullptr;
};

}  // namespace corvantis::serial
