#pragma once
// The few file-system calls the launcher makes, failing with the system's own error number (OsError):
// the Win32 calls on Windows, POSIX here. Links are never descended into when a tree is removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvantis::win32 {

// Creates the folder and every missing parent; an existing folder is fine.
void createDirectories(const std::filesystem::path& folder);

// Removes a file, or a folder with everything in it (a link is removed, not what it points to).
void removeAll(const std::filesystem::path& path);

// Whether anything is at the path, of whatever kind.
bool pathExists(const std::filesystem::path& path);

struct DirectoryEntry {
  std::filesystem::path path;
  std::optional<std::string> utf8Name;  // none when the name is not valid text
  bool isDirectory = false;             // links followed; a dangling link is none
};

// The entries of a folder, without "." and "..".
std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& folder);

// A file created or truncated for writing, which others may read, write and delete meanwhile.
class NewFile {
 public:
  explicit NewFile(const std::filesystem::path& file);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void write(std::span<const std::uint8_t> bytes);

 private:
#if defined(_WIN32)
  void* _handle;
#else
  int _fd;
#endif
};

// An exclusive lock on a file, created when missing, held until destruction and waited for while another
// holder has it; the system drops it when its holder dies. The handle is not inherited by child processes.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
#if defined(_WIN32)
  void* _handle;
#else
  int _fd;
#endif
};

}  // namespace corvantis::win32
