#pragma once
// The file of the running program, asked of GetModuleFileNameW. On Linux a stand-in with the same
// contract answers from /proc/self/exe, so the code that asks is the same on both.

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/win32/win32_types.hpp"

namespace corvantis::win32 {

// GetModuleFileNameW(module, buffer, size): the length written without the terminating NUL; `size` when
// the name was cut short (the buffer then holds size - 1 characters and a NUL); 0 when the call failed.
using ModuleFileNameW = std::function<Dword(Handle module, Wchar* buffer, Dword size)>;

// The system's call for the running program's own module (a null handle).
Dword systemModuleFileNameW(Handle module, Wchar* buffer, Dword size);

// The running program's file, asked with a buffer that grows until the name fits (up to the longest path
// Windows has); none when the call fails or the name never fits.
std::optional<std::filesystem::path> runningProgramFile(const ModuleFileNameW& moduleFileName = systemModuleFileNameW);

}  // namespace corvantis::win32
