/*
 * Tests turning a file path or a file URI into an absolute path for a given platform, and reading
 * a file's bytes asynchronously on a real thread loop. absoluteFilePath takes the working
 * directory as a callable, so each platform's cases get a fixed directory. readOnLoop starts
 * readBinaryFile as a future from inside the loop, and the future's completion stores the bytes or
 * the failure's message, then quits the loop.
 */
#include "app/state/file_reader_io.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/async/future.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::state {
namespace {

namespace fs = std::filesystem;

TEST(AbsoluteFilePath, UrisPlatformsAndTheWorkingDirectory) {
  struct Case {
    std::optional<std::string> path;
    SettingsPlatform platform;
    std::optional<std::string> expected;
  };
  const auto win = SettingsPlatform::windows;
  const auto xdg = SettingsPlatform::xdg;
  // Absent or empty paths give no result; escapes are decoded, so %25 gives a literal percent,
  // while an invalid escape such as %zz stays as written; on Windows slashes become backslashes
  // and a URI with a host becomes a UNC path; relative paths are joined to the working directory.
  const std::vector<Case> cases{
      {std::nullopt, win, std::nullopt},
      {"", xdg, std::nullopt},
      {"file:///C:/Firm%20ware/a%2Bb.sfw", win, "C:\\Firm ware\\a+b.sfw"},
      {"file://server/share/fw.sfw", win, "\\\\server\\share\\fw.sfw"},
      {"C:/fw/x.sfw", win, "C:\\fw\\x.sfw"},
      {"D:\\fw\\x.sfw", win, "D:\\fw\\x.sfw"},
      {"fw/x.sfw", win, "C:\\work\\fw\\x.sfw"},
      {"file:///home/a%20b/x.sfw", xdg, "/home/a b/x.sfw"},
      {"/home/a/x.sfw", xdg, "/home/a/x.sfw"},
      {"x.sfw", xdg, "/home/u/x.sfw"},
      {"file:///tmp/100%25.sfw", xdg, "/tmp/100%.sfw"},
      {"file:///tmp/bad%zz.sfw", xdg, "/tmp/bad%zz.sfw"},
  };
  for (const auto& c : cases) {
    const auto cwd = [&] { return c.platform == win ? std::string("C:\\work") : std::string("/home/u"); };
    EXPECT_EQ(absoluteFilePath(c.path, c.platform, cwd), c.expected) << c.path.value_or("(none)");
  }
}

// The bytes, or the failure's message, of reading `path` on a real loop.
std::string readOnLoop(const std::string& path, std::vector<std::uint8_t>& bytes) {
  async::ThreadLoop loop;
  std::string outcome = "not finished";
  // The read is started from a task posted to the loop, so its completion runs on the loop thread
  // and quit() ends the blocking run() below.
  loop.post([&] {
    auto future = async::startFuture(readBinaryFile(loop, path));
    future.onComplete([&](const async::Future<std::vector<std::uint8_t>>& done) {
      if (auto error = done.errorOrNull()) {
        // The failure is rethrown only to recover its StateError message; an exception of any
        // other type is not caught here.
        try {
          std::rethrow_exception(error);
        } catch (const StateError& failure) {
          outcome = failure.message();
        }
      } else {
        bytes = done.get();
        outcome = "read";
      }
      loop.quit();
    });
  });
  loop.run();
  return outcome;
}

TEST(ReadBinaryFile, ReadsTheWholeFileOffTheLoopThread) {
  const auto file = fs::temp_directory_path() / "corvantis_read_binary_file_test.sfw";
  const std::vector<std::uint8_t> image{0, 1, 0xff, 0x0a, 0x0d, 7};
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(readOnLoop(file.string(), bytes), "read");
  EXPECT_EQ(bytes, image);
  fs::remove(file);
  // Once the file is removed the same path yields the open failure's message, and bytes keeps the
  // earlier content because only a successful read writes it.
  EXPECT_EQ(readOnLoop(file.string(), bytes), "Cannot open file: " + file.string());
}

}  // namespace
}  // namespace corvantis::state
