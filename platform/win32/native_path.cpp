/*
 * Converts between UTF-8 text and filesystem paths through UTF-16, so the ANSI code page never
 * reads the bytes. It also reads environment variables as UTF-8.
 */
#include "platform/win32/native_path.hpp"

#include <cstdlib>
#include <vector>

#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace corvantis::win32 {

std::filesystem::path pathOf(std::string_view utf8) { return std::filesystem::path(toUtf16(utf8)); }

std::string textOf(const std::filesystem::path& path) {
#if defined(_WIN32)
  return fromUtf16(path.u16string());
#else
  // The round trip through UTF-16 replaces invalid bytes in a native path with U+FFFD.
  return fromUtf16(toUtf16(path.native()));
#endif
}

std::optional<std::string> environmentText(std::string_view name) {
#if defined(_WIN32)
  const std::u16string wideName = toUtf16(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wideName.c_str());
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // A zero result means either unset or set but empty. Clearing the last error first lets
    // ERROR_ENVVAR_NOT_FOUND tell the two apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(key, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: the answer is the size it needs, NUL included (the value may grow meanwhile).
    if (length >= buffer.size()) {
      // A 300-unit value in the 256-unit buffer returns 301. The buffer grows to 302, and the next
      // call returns 300, which fits.
      buffer.resize(length + 1);
      continue;
    }
    return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
  }
#else
  // A variable that is set but empty gives "" here as well.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace corvantis::win32
