#pragma once
// Starting a program without waiting for it: CreateProcessW on Windows, posix_spawn here. Arguments are
// the system's own strings (UTF-16 on Windows, bytes here), passed on unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32_types.hpp"

namespace corvantis::win32 {

using NativeString = std::filesystem::path::string_type;

inline constexpr Dword kCreateUnicodeEnvironment = 0x00000400;

struct ProcessStart {
  std::filesystem::path program;           // absolute
  std::vector<NativeString> arguments;     // after the program name
  std::optional<std::filesystem::path> workingDirectory;  // none: the caller's
  Dword creationFlags = 0;                 // Windows only
};

// Starts the program with the caller's environment and standard handles and closes its handles at once;
// throws OsError when it cannot be started.
void startDetachedProcess(const ProcessStart& start);

// One argument quoted so that the standard Windows parsing (CommandLineToArgvW, the C run-time) gives
// it back unchanged.
std::u16string quoteWindowsArgument(std::u16string_view argument);

// The program's path in quotes, then every argument quoted, separated by blanks.
std::u16string windowsCommandLine(std::u16string_view program, const std::vector<std::u16string>& arguments);

// The folder of Windows' own programs (GetSystemDirectoryW); none when it cannot be had, and on Linux.
std::optional<std::filesystem::path> systemFolder();

}  // namespace corvantis::win32
