/*
 * Finds the local application data folder through a replaceable function table. On Windows the
 * table calls SHGetKnownFolderPath and CoTaskMemFree. Elsewhere it builds the path from
 * XDG_DATA_HOME or HOME into a malloc'd UTF-16 buffer and frees it with free. localAppDataFolder
 * asks the table, keeps a non-empty result and always frees the buffer it got.
 */
#include "platform/win32/known_folder.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#endif

namespace corvantis::win32 {

namespace {

// A negative value, so callers testing result >= 0 treat it as failure.
constexpr std::int32_t kFailed = static_cast<std::int32_t>(0x80004005);  // E_FAIL

#if defined(_WIN32)

std::int32_t systemGetLocalAppData(Dword flags, Handle token, Wchar** path) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, flags, token, &raw);
  *path = reinterpret_cast<Wchar*>(raw);
  return result;
}

void systemFree(void* buffer) { CoTaskMemFree(buffer); }

#else

std::string nonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An unset or empty XDG_DATA_HOME falls back to HOME. For example, HOME=/home/u gives
// /home/u/.local/share. Without HOME the lookup fails.
std::int32_t systemGetLocalAppData(Dword, Handle, Wchar** path) {
  *path = nullptr;
  std::string folder = nonEmptyVariable("XDG_DATA_HOME");
  if (folder.empty()) {
    const std::string home = nonEmptyVariable("HOME");
    if (home.empty()) return kFailed;
    folder = home + "/.local/share";
  }
  const std::u16string wide = toUtf16(folder);
  // The buffer is allocated with malloc so that systemFree can release it with free. The
  // terminating NUL is copied too.
  auto* buffer = static_cast<Wchar*>(std::malloc((wide.size() + 1) * sizeof(Wchar)));
  if (!buffer) return kFailed;
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(Wchar));
  *path = buffer;
  return 0;
}

void systemFree(void* buffer) { std::free(buffer); }

#endif

}  // namespace

const KnownFolderApi& systemKnownFolderApi() {
  // Built once, on the first call, and shared after that.
  static const KnownFolderApi api{systemGetLocalAppData, systemFree};
  return api;
}

std::optional<std::filesystem::path> localAppDataFolder(const KnownFolderApi& api) {
  Wchar* buffer = nullptr;
  const std::int32_t result = api.getLocalAppData(0, nullptr, &buffer);
  std::optional<std::filesystem::path> folder;
  // A non-negative result counts as success. An empty string is treated like a failure.
  if (result >= 0 && buffer && buffer[0] != 0) folder = std::filesystem::path(std::u16string(buffer));
  if (buffer) api.free(buffer);
  return folder;
}

}  // namespace corvantis::win32
