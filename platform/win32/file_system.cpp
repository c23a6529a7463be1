/*
 * Gives the file-system operations one contract on both platforms, with every failure thrown as an
 * OsError carrying the system's error number. Windows uses Win32 handles and attributes. Elsewhere
 * it uses std::filesystem and POSIX calls. Both directory walks skip "." and "..". NewFile and
 * FileLock each own one handle or descriptor from construction to destruction.
 */
#include "platform/win32/file_system.hpp"

#include "platform/win32/os_error.hpp"
#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#endif

namespace corvantis::win32 {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

[[noreturn]] void throwLastError() { throw OsError(lastOsError()); }

// The attributes of what a link points to; none when that cannot be opened.
std::optional<DWORD> targetAttributes(const fs::path& path) {
  // Access 0 only reads metadata. Backup semantics lets a folder be opened. Without an
  // open-reparse-point flag, the link is followed to its target.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  // The handle is closed before the result is checked, so it is released on both paths.
  CloseHandle(handle);
  if (!ok) return std::nullopt;
  return info.dwFileAttributes;
}

// Calls `visit` for every entry of the folder but "." and "..", with its find data.
template <class Visit>
void forEachEntry(const fs::path& folder, Visit visit) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) throwLastError();
  // The find handle is closed on every exit, including a throw from visit or from throwLastError.
  struct Closer {
    HANDLE find;
    ~Closer() { FindClose(find); }
  } closer{find};
  // The first entry is already in data from FindFirstFileW, so the body runs before the first
  // FindNextFileW.
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") visit(data);
  } while (FindNextFileW(find, &data));
  // FindNextFileW also fails on a real error; only ERROR_NO_MORE_FILES means the listing ended.
  if (GetLastError() != ERROR_NO_MORE_FILES) throwLastError();
}

}  // namespace

void createDirectories(const fs::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (folder.has_relative_path() && folder.parent_path() != folder) createDirectories(folder.parent_path());
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    const DWORD now = GetFileAttributesW(folder.c_str());
    // Made meanwhile by someone else: fine.
    if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return;
    // Any other failure is thrown, including an existing file of the same name.
    throw OsError(static_cast<int>(error));
  }
}

void removeAll(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throwLastError();
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A folder that is a reparse point is removed as an entry by RemoveDirectoryW; its target is
  // left alone.
  if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<fs::path> children;
    // Children are collected first, so the find handle is closed before anything is deleted.
    forEachEntry(path, [&](const WIN32_FIND_DATAW& data) { children.push_back(path / data.cFileName); });
    for (const auto& child : children) removeAll(child);
  }
  // A read-only file or folder would refuse deletion, so the flag is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) throwLastError();
}

bool pathExists(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<DirectoryEntry> listDirectory(const fs::path& folder) {
  std::vector<DirectoryEntry> entries;
  forEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
    DirectoryEntry entry;
    entry.path = folder / data.cFileName;
    entry.utf8Name = fromUtf16Strict(reinterpret_cast<const char16_t*>(data.cFileName));
    DWORD attributes = data.dwFileAttributes;
    // For a link, the target's attributes decide. A dangling link gets 0 and so is not a
    // directory.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) attributes = targetAttributes(entry.path).value_or(0);
    entry.isDirectory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    entries.push_back(std::move(entry));
  });
  return entries;
}

// CREATE_ALWAYS truncates an existing file.
NewFile::NewFile(const fs::path& file)
    : _handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (_handle == INVALID_HANDLE_VALUE) throwLastError();
}

NewFile::~NewFile() { CloseHandle(_handle); }

void NewFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD length, so each call writes at most 1 GiB. A partial write continues
    // from the byte count written.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(_handle, bytes.data(), chunk, &written, nullptr)) throwLastError();
    bytes = bytes.subspan(written);
  }
}

// OPEN_ALWAYS creates the file when missing. Leaving out delete sharing stops the lock file from
// being deleted while it is held.
FileLock::FileLock(const fs::path& file)
    : _handle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (_handle == INVALID_HANDLE_VALUE) throwLastError();
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the current holder. The range from offset
  // 0 with the maximum length covers the whole file.
  if (!LockFileEx(_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    // The error is read before CloseHandle, which may overwrite it.
    const int error = lastOsError();
    CloseHandle(_handle);
    throw OsError(error);
  }
}

// Unlocked before the close: a lock left to the close is dropped only when the system gets to it.
FileLock::~FileLock() {
  OVERLAPPED whole{};
  UnlockFileEx(_handle, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(_handle);
}

#else

namespace {

[[noreturn]] void throwErrorCode(const std::error_code& error) { throw OsError(error.value()); }

[[noreturn]] void throwErrno() { throw OsError(errno); }

}  // namespace

void createDirectories(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throwErrorCode(error);
}

// A missing path removes nothing and is not an error here.
void removeAll(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) throwErrorCode(error);
}

bool pathExists(const fs::path& path) {
  struct stat info;
  // lstat does not follow links, so a dangling link still counts as present.
  return lstat(path.c_str(), &info) == 0;
}

std::vector<DirectoryEntry> listDirectory(const fs::path& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) throwErrno();
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error; only a changed errno tells the two apart.
    errno = 0;
    const dirent* found = readdir(dir.get());
    if (!found) {
      if (errno != 0) throwErrno();
      break;
    }
    const std::string name(found->d_name);
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.path = folder / name;
    // The name is kept only when it converts strictly as UTF-8.
    if (toUtf16Strict(name)) entry.utf8Name = name;
    struct stat info;
    // stat follows links; when the target is missing, the call fails and the entry is not a
    // directory.
    entry.isDirectory = stat(entry.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Windows has no execute bit: every unpacked file may be run, as the host program must be.
NewFile::NewFile(const fs::path& file) : _fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777)) {
  if (_fd < 0) throwErrno();
}

NewFile::~NewFile() { close(_fd); }

void NewFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A write may be partial or interrupted by a signal; the loop retries until every byte is
    // written.
    const ssize_t written = ::write(_fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

// flock, not fcntl: its lock belongs to the open file, so two opens in one process exclude each other too.
FileLock::FileLock(const fs::path& file) : _fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
  if (_fd < 0) throwErrno();
  // LOCK_EX without LOCK_NB blocks until the holder releases. A signal interrupts the wait, so it
  // is retried.
  while (flock(_fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // errno is saved before close, which may change it.
    const int error = errno;
    close(_fd);
    throw OsError(error);
  }
}

// Closing the only descriptor of this open file releases the flock.
FileLock::~FileLock() { close(_fd); }

#endif

}  // namespace corvantis::win32
