#include "launcher/extract_payload.hpp"

#include <vector>

#include "launcher/launch_error.hpp"
#include "launcher/zip_reader.hpp"
#include "platform/win32/file_system.hpp"
#include "platform/win32/utf16.hpp"

namespace corvantis::launcher {

namespace fs = std::filesystem;

std::optional<EntryPath> entryPath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || !win32::toUtf16Strict(name)) return std::nullopt;
  const bool rooted = !name.empty() && (name.front() == '/' || name.front() == '\\');
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (rooted || drive) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  EntryPath path;
  path.isFolder = !name.empty() && (name.back() == '/' || name.back() == '\\');
  for (const auto part : parts) path.relative /= fs::path(win32::toUtf16(part));
  // A file needs a name of its own.
  if (!path.isFolder && path.relative.empty()) return std::nullopt;
  return path;
}

void extract_payload(std::span<const std::uint8_t> payload, const fs::path& versionFolder) {
  const ZipArchive archive(payload);
  for (const auto& entry : archive.entries()) {
    const auto path = entryPath(entry.name);
    if (!path) throw LaunchError("invalid zip entry path");
    const fs::path target = versionFolder / path->relative;
    if (path->isFolder) {
      win32::createDirectories(target);
      continue;
    }
    win32::createDirectories(target.parent_path());
    win32::NewFile file(target);
    archive.read(entry, [&](std::span<const std::uint8_t> piece) { file.write(piece); });
  }
}

}  // namespace corvantis::launcher
