/*
 * Finds the running program's file by calling a GetModuleFileNameW-shaped function with a buffer
 * that starts at 260 units and doubles, capped at 32768. On Windows that function is the real API.
 * Elsewhere it reads /proc/self/exe, converts the path to UTF-16, and copies the API's return
 * values for success, truncation and failure.
 */
#include "platform/win32/program_file.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace corvantis::win32 {
namespace {

constexpr Dword kFirstBuffer = 260;      // MAX_PATH: enough for nearly every install
constexpr Dword kLongestPath = 32768;    // the longest path the wide-character calls take, with its NUL

}  // namespace

#if defined(_WIN32)

Dword systemModuleFileNameW(Handle module, Wchar* buffer, Dword size) {
  return GetModuleFileNameW(static_cast<HMODULE>(module), reinterpret_cast<wchar_t*>(buffer), size);
}

#else

Dword systemModuleFileNameW(Handle module, Wchar* buffer, Dword size) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Only the null module, meaning the program itself, gets an answer. A size of 0 fails because
  // there is no room for the NUL.
  if (module != nullptr || error || size == 0) return 0;
  const std::u16string name = toUtf16(program.string());
  // Cuts the name the way Windows does. Example: with size 4, the buffer holds the first 3 units
  // and a NUL, and the call returns 4.
  if (name.size() >= size) {
    std::copy_n(name.begin(), size - 1, buffer);
    buffer[size - 1] = 0;
    return size;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  return static_cast<Dword>(name.size());
}

#endif

std::optional<std::filesystem::path> runningProgramFile(const ModuleFileNameW& moduleFileName) {
  std::vector<Wchar> buffer;
  // The sizes run 260, 520, …, 16640, then 32768 (the min clamps 33280). A name that still fills
  // 32768 gives none.
  for (Dword size = kFirstBuffer;; size = std::min(size * 2, kLongestPath)) {
    buffer.assign(size, 0);
    const Dword length = moduleFileName(nullptr, buffer.data(), size);
    if (length == 0) return std::nullopt;
    // A name that fills the whole buffer was cut short.
    if (length < size) return std::filesystem::path(std::u16string(buffer.data(), length));
    if (size == kLongestPath) return std::nullopt;
  }
}

}  // namespace corvantis::win32
