#pragma once
// The user's local application data folder: the shell's known folder FOLDERID_LocalAppData on Windows;
// here $XDG_DATA_HOME, else ~/.local/share, answered through the same contract.

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/win32/win32_types.hpp"

namespace corvantis::win32 {

// SHGetKnownFolderPath(FOLDERID_LocalAppData, flags, token, &path) and CoTaskMemFree, as a table that tests
// replace. The shell may hand back a buffer even when it fails; it is freed all the same.
struct KnownFolderApi {
  std::function<std::int32_t(Dword flags, Handle token, Wchar** path)> getLocalAppData;
  std::function<void(void* buffer)> free;
};

const KnownFolderApi& systemKnownFolderApi();

// The folder, asked without flags and without a user token; none when the lookup fails or is empty.
std::optional<std::filesystem::path> localAppDataFolder(const KnownFolderApi& api = systemKnownFolderApi());

}  // namespace corvantis::win32
