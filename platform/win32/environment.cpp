/*
 * Answers GetEnvironmentVariableW's contract on every platform. On Windows it calls the system
 * function directly; elsewhere it converts between UTF-16 and the process environment.
 */
#include "platform/win32/environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace corvantis::win32 {

#if defined(_WIN32)

Dword systemEnvironmentVariableW(const Wchar* name, Wchar* buffer, Dword size) {
  return GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name), reinterpret_cast<wchar_t*>(buffer), size);
}

#else

Dword systemEnvironmentVariableW(const Wchar* name, Wchar* buffer, Dword size) {
  // A null name is treated as an unset variable.
  const char* value = name ? std::getenv(fromUtf16(name).c_str()) : nullptr;
  if (!value || !*value) return 0;
  const std::u16string wide = toUtf16(value);
  // Sizes count UTF-16 units. For "abc" with size 3, nothing is written and 4 is returned. With
  // size 4, "abc" and a NUL are written and 3 is returned.
  if (wide.size() >= size) return static_cast<Dword>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return static_cast<Dword>(wide.size());
}

#endif

}  // namespace corvantis::win32
