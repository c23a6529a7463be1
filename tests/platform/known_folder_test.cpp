/*
 * Tests localAppDataFolder against a fake shell call. The call must be made with no flags and no
 * token, and a path is returned only for a successful, non-empty answer. Every buffer the call
 * hands out is freed whatever the outcome. On Windows the real shell is also asked; elsewhere the
 * folder comes from XDG_DATA_HOME, then from HOME.
 */
#include "platform/win32/known_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvantis::win32 {
namespace {

// The shell's call as a table: answers `result` with a copy of `path` (or no buffer), noting what it
// was asked with and which buffers were freed.
struct FakeShell {
  // Status the fake call returns; the cases below treat 0 as success and the others as failures.
  std::int32_t result = 0;
  // Copied into a fresh buffer on each call; nullopt leaves the out pointer null.
  std::optional<std::u16string> path;
  std::vector<std::pair<Dword, Handle>> calls;
  // The test compares these two lists for equality, so each handed-out buffer must be freed
  // exactly once, in the same order.
  std::vector<void*> handedOut, freed;

  KnownFolderApi api() {
    return {[this](Dword flags, Handle token, Wchar** out) {
              calls.emplace_back(flags, token);
              *out = nullptr;
              if (path) {
                *out = static_cast<Wchar*>(std::malloc((path->size() + 1) * sizeof(Wchar)));
                std::memcpy(*out, path->c_str(), (path->size() + 1) * sizeof(Wchar));
                handedOut.push_back(*out);
              }
              return result;
            },
            [this](void* buffer) {
              freed.push_back(buffer);
              std::free(buffer);
            }};
  }
};

TEST(LocalAppDataFolder, AsksWithoutFlagsOrTokenAndFreesTheShellsBuffer) {
  FakeShell shell;
  shell.path = u"C:\\Users\\伺服\\AppData\\Local";
  EXPECT_EQ(localAppDataFolder(shell.api()), std::filesystem::path(*shell.path));
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].first, 0u);
  EXPECT_EQ(shell.calls[0].second, nullptr);
  EXPECT_EQ(shell.freed, shell.handedOut);
}

TEST(LocalAppDataFolder, AFailedOrEmptyAnswerIsNoneAndItsBufferIsStillFreed) {
  struct Case {
    const char* name;
    std::int32_t result;
    std::optional<std::u16string> path;
  } cases[] = {
      {"failure with a buffer", static_cast<std::int32_t>(0x80070002), u"C:\\stale"},
      {"failure without a buffer", static_cast<std::int32_t>(0x80004005), std::nullopt},
      {"success with an empty path", 0, u""},
      {"success without a buffer", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    shell.result = c.result;
    shell.path = c.path;
    // A failure with or without a buffer, an empty path, and a success without a buffer all give
    // no folder, and any buffer given is still freed.
    EXPECT_EQ(localAppDataFolder(shell.api()), std::nullopt);
    EXPECT_EQ(shell.freed, shell.handedOut);
  }
}

#if defined(_WIN32)
TEST(LocalAppDataFolder, TheShellNamesAnExistingFolder) {
  const auto folder = localAppDataFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute()) << *folder;
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << *folder;
}
#else
TEST(LocalAppDataFolder, HereItIsXdgDataHomeElseTheHomesLocalShare) {
  // The saved values are copied into strings before the variables are changed, so they can be
  // restored at the end. An empty XDG_DATA_HOME falls back to HOME/.local/share, and with neither
  // variable set there is no folder.
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const std::string xdg = savedXdg ? savedXdg : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  setenv("XDG_DATA_HOME", "/data/伺服", 1);
  EXPECT_EQ(localAppDataFolder(), std::filesystem::path("/data/伺服"));
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/home/user", 1);
  EXPECT_EQ(localAppDataFolder(), std::filesystem::path("/home/user/.local/share"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(localAppDataFolder(), std::nullopt);
  if (savedXdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  if (savedHome) setenv("HOME", home.c_str(), 1);
}
#endif

}  // namespace
}  // namespace corvantis::win32
