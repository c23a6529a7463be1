#pragma once
// Paths are UTF-8 text in our code. On Windows a std::filesystem::path made from a narrow string, a
// narrow fopen, ifstream or getenv all read the bytes in the ANSI code page, so a folder in Chinese
// characters becomes "?" or mojibake. Every path that reaches a file API is made here, from UTF-16.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::win32 {

// The path named by UTF-8 text (malformed bytes become U+FFFD).
std::filesystem::path pathOf(std::string_view utf8);
// The text of a path, UTF-8, for display and for paths kept as text; what is not valid text becomes
// U+FFFD.
std::string textOf(const std::filesystem::path& path);

// An environment variable as UTF-8: GetEnvironmentVariableW on Windows (set but empty is ""), the
// process environment here; none when it is not set.
std::optional<std::string> environmentText(std::string_view name);

}  // namespace corvantis::win32
