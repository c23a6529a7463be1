/*
 * Turns a picked or dropped path, plain or a "file:" URI, into an absolute path, and reads a
 * file's bytes whole. The read is done either at once on the caller's thread or on a helper
 * thread. uriPath strips the scheme and the authority slashes, percent-decodes the rest and drops
 * the slash in front of a Windows drive letter. absoluteFilePath then joins a relative result to
 * the working directory and, for Windows, turns every "/" into "\". readBinaryFile hands the read
 * to a jthread, which posts the outcome back to the loop to complete the awaited future.
 */
#include "app/state/file_reader_io.hpp"

#include <filesystem>
#include <system_error>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/async/future.hpp"
#include "platform/core/failure.hpp"
#include "platform/win32/native_path.hpp"

namespace corvantis::state {

namespace {

// Returns -1 for any character that is not a hexadecimal digit, so a malformed escape is left as
// it is.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must follow the "%": "a%20b" decodes to "a b", while "%zz" and a "%4" at the end
    // are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexDigit(text[i + 1]);
      const int low = hexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The file path a "file:" URI names: "file:///C:/a%20b" is "C:/a b" on Windows, "file:///x" is "/x",
// "file://host/share/x" is "//host/share/x".
std::string uriPath(const std::string& uri, SettingsPlatform platform) {
  std::string rest = uri.substr(5);
  if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    if (!rest.empty() && rest[0] != '/') rest = "//" + rest;  // a host: a network path
  }
  std::string path = percentDecoded(rest);
  // The drive check runs after decoding, so "/C:/a b" becomes "C:/a b" and a path without a drive
  // keeps its leading slash.
  if (platform == SettingsPlatform::windows && path.size() >= 3 && path[0] == '/' && isDriveLetter(path[1]) &&
      path[2] == ':') {
    path = path.substr(1);
  }
  return path;
}

}  // namespace

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(win32::pathOf(path), std::ios::binary);
  if (!in) throw StateError("Cannot open file: " + path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets only eof and fail; bad marks a read that broke off part way.
  if (in.bad()) throw StateError("Cannot read file: " + path);
  return bytes;
}

std::optional<std::string> absoluteFilePath(const std::optional<std::string>& path, SettingsPlatform platform,
                                            const std::function<std::string()>& workingDirectory) {
  if (!path || path->empty()) return std::nullopt;
  std::string result = path->rfind("file:", 0) == 0 ? uriPath(*path, platform) : *path;
  if (platform == SettingsPlatform::windows) {
    // Only a drive letter with a colon and a separator, or a leading "//" or "\\", counts as
    // absolute, so the drive-relative "C:foo" gets the working directory in front.
    const bool absolute = (result.size() >= 3 && isDriveLetter(result[0]) && result[1] == ':' &&
                           (result[2] == '/' || result[2] == '\\')) ||
                          result.rfind("//", 0) == 0 || result.rfind("\\\\", 0) == 0;
    if (!absolute) {
      std::string base = workingDirectory();
      // A separator is added only when the base lacks one, and an empty base leaves the path
      // relative.
      if (!base.empty() && base.back() != '/' && base.back() != '\\') base.push_back('\\');
      result = base + result;
    }
    for (auto& c : result) {
      if (c == '/') c = '\\';
    }
    return result;
  }
  if (result.front() != '/') {
    std::string base = workingDirectory();
    if (!base.empty() && base.back() != '/') base.push_back('/');
    result = base + result;
  }
  return result;
}

std::optional<std::string> absoluteFilePath(const std::optional<std::string>& path) {
#ifdef _WIN32
  constexpr auto platform = SettingsPlatform::windows;
#else
  constexpr auto platform = SettingsPlatform::xdg;
#endif
  return absoluteFilePath(path, platform, [] {
    // The error_code overload does not throw; on failure it yields an empty path, so a relative
    // path stays relative.
    std::error_code error;
    return win32::textOf(std::filesystem::current_path(error));
  });
}

async::Task<std::vector<std::uint8_t>> readBinaryFile(async::EventLoop& loop, std::string path) {
  async::Completer<std::vector<std::uint8_t>> done;
  // Joined before the read's outcome is handed on (or when the frame goes away), so the helper thread is
  // never still inside `post` on a loop that is being destroyed.
  std::jthread reader([&loop, path, done] {
    std::exception_ptr failure;
    std::vector<std::uint8_t> bytes;
    try {
      bytes = readWholeFile(path);
    } catch (...) {
      failure = std::current_exception();
    }
    // The completer is set only inside the posted task, so the awaiting coroutine resumes on the
    // loop's thread.
    loop.post([done, bytes = std::move(bytes), failure]() mutable {
      if (failure) {
        done.completeError(failure);
      } else {
        done.complete(std::move(bytes));
      }
    });
  });
  auto bytes = co_await done.future();
  reader.join();
  co_return bytes;
}

}  // namespace corvantis::state
