#include "launcher/extract_payload.hpp"

#include <algorithm>
#include <vector>

#include "launcher/launch_error.hpp"
#include "launcher/zip_reader.hpp"
#include "platform/win32/file_system.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/utf16.hpp"

namespace corvantis::launcher {

namespace fs = std::filesystem;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return upper(x) == upper(y);
         });
}

// A name that Windows does not keep as given: it drops a final dot or space ("Corvantis.exe." is the host
// program), and opens the device of a reserved name whatever extension or stream follows ("COM1.txt" is
// the port), and a colon names a stream of another file ("Corvantis.exe::$DATA" is the host program too).
bool changedByWindows(std::string_view part) {
  if (part.back() == '.' || part.back() == ' ' || part.find(':') != std::string_view::npos) return true;
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const auto device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equalsIgnoringCase(stem, device)) return true;
  }
  for (const auto port : {"COM", "LPT"}) {
    if (stem.size() < 4 || !equalsIgnoringCase(stem.substr(0, 3), port)) continue;
    const std::string_view number = stem.substr(3);
    // 1 to 9, and the superscript digits ¹ ² ³, which Windows counts as digits here.
    if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "¹" || number == "²" ||
        number == "³") {
      return true;
    }
  }
  return false;
}

}  // namespace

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
      if (changedByWindows(part)) return std::nullopt;
      parts.push_back(part);
    }
    start = end + 1;
  }
  EntryPath path;
  path.isFolder = !name.empty() && (name.back() == '/' || name.back() == '\\');
  for (const auto part : parts) path.relative /= win32::pathOf(part);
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
