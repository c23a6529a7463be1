#pragma once
// Unpacks the payload archive into a version folder, entry by entry in central-directory order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace corvantis::launcher {

struct EntryPath {
  std::filesystem::path relative;  // empty for the version folder itself
  bool isFolder = false;
};

// The entry's name as a path inside the version folder, or none for a name that could leave it: a NUL,
// a drive or UNC prefix, a root, a ".." above the top, or a name that is not valid UTF-8; nor a part
// that Windows would turn into another file or a device (a final dot or space, CON, NUL, COM1, LPT1, ...,
// with or without extension), on every platform alike. "/" and "\" both separate folders; "." and empty
// parts are dropped.
std::optional<EntryPath> entryPath(std::string_view name);

// Throws ZipError for an unreadable archive or a data mismatch, OsError for a file-system failure and
// LaunchError("invalid zip entry path") for an unsafe name; the first failure ends the unpacking.
void extract_payload(std::span<const std::uint8_t> payload, const std::filesystem::path& versionFolder);

}  // namespace corvantis::launcher
