/*
 * Builds OsError, whose message is the system's description of a code followed by " (os error N)".
 * The description comes from FormatMessageW on Windows and from strerror elsewhere. lastOsError
 * reads the thread's last Win32 error or errno.
 */
#include "platform/win32/os_error.hpp"

#include <cerrno>
#include <cstring>

#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace corvantis::win32 {

// The code is kept separately so callers can compare it without parsing the message.
OsError::OsError(int code)
    : std::runtime_error(osErrorMessage(code) + " (os error " + std::to_string(code) + ")"), _code(code) {}

#if defined(_WIN32)

std::string osErrorMessage(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // If FormatMessageW fails, buffer stays null and length is 0. The text is then empty, LocalFree
  // gets null, and the result is "Unknown error".
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
  if (text.empty()) return "Unknown error";
  return fromUtf16(text);
}

// The value must be read before any other system call overwrites it.
int lastOsError() { return static_cast<int>(GetLastError()); }

#else

std::string osErrorMessage(int code) { return std::strerror(code); }

int lastOsError() { return errno; }

#endif

}  // namespace corvantis::win32
