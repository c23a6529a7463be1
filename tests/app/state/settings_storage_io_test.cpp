/*
 * Checks the settings file's plumbing: where the file lives on each platform, how text decodes
 * into a settings object and encodes back, and how FileSettingsStorage writes. Path lookup gets
 * its environment and working directory through injected functions, so each case runs on any
 * platform. Decoding turns any unusable text into an empty object instead of failing. The storage
 * tests share one temporary folder that is wiped before and after each test; writes go through a
 * ".tmp" file beside the target and must leave the earlier file intact on any failure.
 */
#include "app/state/settings_storage_io.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace corvantis::state {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  SettingsPlatform platform;
  std::map<std::string, std::string> env;
  std::optional<std::string> expected;
};

TEST(SettingsFilePath, FollowsThePlatformsConfigurationFolder) {
  // Windows takes LOCALAPPDATA over XDG_CONFIG_HOME, and an empty LOCALAPPDATA still wins, which
  // gives a path starting with a backslash. XDG ignores an empty or relative XDG_CONFIG_HOME and
  // falls back to HOME/.config.
  const std::vector<PathCase> cases{
      {"windows local app data", SettingsPlatform::windows,
       {{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}, {"XDG_CONFIG_HOME", "/x"}},
       "C:\\Users\\a\\AppData\\Local\\Velmorak\\Corvantis\\settings.json"},
      {"windows empty variable counts", SettingsPlatform::windows, {{"LOCALAPPDATA", ""}},
       "\\Velmorak\\Corvantis\\settings.json"},
      {"windows xdg", SettingsPlatform::windows, {{"XDG_CONFIG_HOME", "D:\\cfg"}}, "D:\\cfg\\Velmorak\\Corvantis\\settings.json"},
      {"windows working directory", SettingsPlatform::windows, {}, "C:\\run\\Velmorak\\Corvantis\\settings.json"},
      {"xdg config home", SettingsPlatform::xdg, {{"XDG_CONFIG_HOME", "/home/u/cfg"}, {"HOME", "/home/u"}, {"LOCALAPPDATA", "/no"}},
       "/home/u/cfg/Velmorak/Corvantis/settings.json"},
      {"xdg empty falls back to home", SettingsPlatform::xdg, {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/Velmorak/Corvantis/settings.json"},
      {"xdg relative falls back to home", SettingsPlatform::xdg, {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       "/home/u/.config/Velmorak/Corvantis/settings.json"},
      {"no home, never the working directory", SettingsPlatform::xdg, {{"HOME", ""}}, std::nullopt},
      {"nothing set", SettingsPlatform::xdg, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Missing names give nullopt, so "not set" and "set but empty" stay different cases.
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    // The working directory "C:\run" should only show up in the Windows case with no variables; on
    // XDG, no HOME means no path at all.
    EXPECT_EQ(settingsFilePath(c.platform, env, [] { return std::string("C:\\run"); }), c.expected) << c.name;
  }
}

TEST(DecodeSettings, AnythingButAnObjectIsNoSettings) {
  const std::vector<std::pair<const char*, std::string>> bad{
      {"empty", ""},
      {"bad json", "{\"locale\": "},
      {"trailing garbage", "{} x"},
      {"bad utf-8 in a string", "{\"selected_port\": \"\xff\xfe\"}"},
      {"bad utf-8 outside", "\xc3{}"},
      {"array", "[1, 2]"},
      {"number", "7"},
      {"null", "null"},
      {"number beyond a double", "{\"line_width\": 1e400}"},
      {"NaN literal", "{\"line_width\": NaN}"},
  };
  // Every bad input, including 1e400 and a bare NaN, must give an empty object, not null, so
  // callers can still index into it.
  for (const auto& [name, text] : bad) EXPECT_EQ(decodeSettings(text), SettingsMap::object()) << name;

  // A leading UTF-8 byte order mark is skipped, and keys keep their file order (z, a, m), not
  // sorted order.
  const auto settings = decodeSettings("\xEF\xBB\xBF{\"z\": 1, \"a\": \"端口\", \"m\": [true]}");
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(settings["a"], "端口");
}

TEST(EncodeSettings, WritesTwoSpaceIndentedJsonWithoutATrailingNewline) {
  SettingsMap settings = SettingsMap::object();
  settings["selected_port"] = "COM3 \"端口\"\\\n\t\x01";
  settings["selected_baudrate"] = 1000000;
  settings["auto_scan_start"] = 2048.0;
  settings["line_width"] = 1.5;
  settings["tiny"] = 0.00001;
  settings["small"] = 0.0001;
  settings["big"] = 1e15;
  settings["bigger"] = 1e16;
  settings["negative"] = -0.0;
  settings["series_draw_order"] = {"position", "load"};
  settings["empty"] = SettingsMap::array();
  settings["nested"] = {{"a", SettingsMap::object()}, {"b", {1, false, nullptr}}};
  EXPECT_EQ(encodeSettings(settings),
            "{\n"
            "  \"selected_port\": \"COM3 \\\"端口\\\"\\\\\\n\\t\\u0001\",\n"
            "  \"selected_baudrate\": 1000000,\n"
            "  \"auto_scan_start\": 2048.0,\n"
            "  \"line_width\": 1.5,\n"
            "  \"tiny\": 1e-05,\n"
            "  \"small\": 0.0001,\n"
            "  \"big\": 1000000000000000.0,\n"
            "  \"bigger\": 1e+16,\n"
            "  \"negative\": -0.0,\n"
            "  \"series_draw_order\": [\n"
            "    \"position\",\n"
            "    \"load\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"nested\": {\n"
            "    \"a\": {},\n"
            "    \"b\": [\n"
            "      1,\n"
            "      false,\n"
            "      null\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(encodeSettings(SettingsMap::object()), "{}");
  // NaN and infinity throw even inside an array, since JSON has no literal for them.
  EXPECT_THROW(encodeSettings(SettingsMap{{"line_width", std::nan("")}}), std::invalid_argument);
  EXPECT_THROW(encodeSettings(SettingsMap{{"x", {1.0, -HUGE_VAL}}}), std::invalid_argument);
}

class FileSettingsStorageTest : public ::testing::Test {
 protected:
  // Removes leftovers from an earlier run that would otherwise be read back.
  FileSettingsStorageTest() {
    fs::remove_all(folder);
  }
  ~FileSettingsStorageTest() override {
    std::error_code error;
    // The read-only case takes away write permission, and remove_all cannot clear the folder
    // without it. The error_code keeps the destructor from throwing.
    fs::permissions(folder, fs::perms::owner_all, error);
    fs::remove_all(folder, error);
  }
  std::string contents() const {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  const fs::path folder = fs::path(::testing::TempDir()) / "settings_storage_test";
  const fs::path file = folder / "Velmorak" / "Corvantis" / "settings.json";
  // The file's parent folders do not exist yet; write must create them.
  FileSettingsStorage storage{file};
};

TEST_F(FileSettingsStorageTest, CreatesTheFoldersAndReadsBackWhatItWrote) {
  // A missing file reads as an empty object.
  EXPECT_EQ(storage.read(), SettingsMap::object());
  const SettingsMap settings{{"locale", "en-US"}, {"line_width", 2.5}};
  storage.write(settings);
  EXPECT_EQ(contents(), "{\n  \"locale\": \"en-US\",\n  \"line_width\": 2.5\n}");
  EXPECT_EQ(storage.read(), settings);
  // A successful write leaves no temporary file, because it was renamed onto the target.
  EXPECT_FALSE(fs::exists(fs::path(file).concat(".tmp")));

  // A truncated file reads as empty, the same as bad text passed to decodeSettings.
  std::ofstream(file, std::ios::binary) << "{\"locale\": ";
  EXPECT_EQ(storage.read(), SettingsMap::object());
  // With no path, write stores nothing and read gives an empty object.
  FileSettingsStorage nowhere{std::nullopt};
  nowhere.write(settings);
  EXPECT_EQ(nowhere.read(), SettingsMap::object());
}

TEST_F(FileSettingsStorageTest, AFailedWriteLeavesThePreviousFileWhole) {
  storage.write(SettingsMap{{"locale", "en-US"}});
  const std::string before = contents();
  const auto temporary = fs::path(file).concat(".tmp");

  // The temporary file cannot be made.
  fs::create_directory(temporary);
  // A folder sitting at the temporary path stops the temporary file from being created.
  storage.write(SettingsMap{{"locale", "zh-CN"}});
  EXPECT_EQ(contents(), before);
  fs::remove(temporary);

  // Nothing to write that JSON can hold.
  storage.write(SettingsMap{{"line_width", std::nan("")}});
  EXPECT_EQ(contents(), before);

#ifdef __linux__
  // A full disk in the middle of the write.
  fs::create_symlink("/dev/full", temporary);
  // 64 KiB is large enough that the write itself reaches /dev/full and fails for lack of space.
  storage.write(SettingsMap{{"locale", std::string(1 << 16, 'x')}});
  EXPECT_EQ(contents(), before);
  // symlink_status checks the link itself, which must be removed after the failed write.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

  // A read-only folder (root may write into it regardless).
  if (geteuid() != 0) {
    // With only read and execute permission, neither the temporary file nor the rename can go
    // ahead.
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    storage.write(SettingsMap{{"locale", "zh-CN"}});
    EXPECT_EQ(contents(), before);
  }
#endif
}

// A folder where the file should be stands for a file that another program holds open: the rename
// over it fails until that goes away.
TEST_F(FileSettingsStorageTest, AReplaceRefusedIsReportedAtOnceAndOnlyTheLastWriteWaitsForIt) {
  std::vector<std::chrono::milliseconds> pauses;
  int freeAfter = 0;  // pauses until the holder lets go; 0: never
  // Records each pause. Once the pause count reaches freeAfter, it removes whatever occupies the
  // file's path, so the next rename succeeds.
  FileSettingsStorage held{file, [&](std::chrono::milliseconds time) {
                             pauses.push_back(time);
                             if (static_cast<int>(pauses.size()) == freeAfter) fs::remove_all(file);
                           }};
  // A non-empty folder at the file's path makes the rename onto it fail.
  fs::create_directories(file / "held");

  // On the store's loop: one try, no waiting; the store tries again from a timer.
  EXPECT_FALSE(held.write(SettingsMap{{"locale", "zh-CN"}}));
  EXPECT_TRUE(pauses.empty());
  EXPECT_FALSE(fs::exists(fs::path(file).concat(".tmp")));
  EXPECT_TRUE(fs::is_directory(file / "held"));

  // At the exit: tried again after a pause, five times in all, about half a second.
  EXPECT_FALSE(held.writeLast(SettingsMap{{"locale", "zh-CN"}}));
  // kWriteTries attempts need one pause fewer than that, each kRetryPause long.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>(SettingsStorage::kWriteTries - 1,
                                                             SettingsStorage::kRetryPause)));
  EXPECT_EQ(SettingsStorage::kRetryPause * (SettingsStorage::kWriteTries - 1), std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(fs::path(file).concat(".tmp")));
  pauses.clear();
  freeAfter = 2;
  // The holder is freed after the second pause, so the third attempt succeeds and only two pauses
  // are recorded.
  EXPECT_TRUE(held.writeLast(SettingsMap{{"locale", "en-US"}}));
  EXPECT_EQ(pauses.size(), 2u);
  EXPECT_EQ(contents(), "{\n  \"locale\": \"en-US\"\n}");

  // Failures before the rename are reported too.
  pauses.clear();
  // NaN fails at encoding, before any file is touched.
  EXPECT_FALSE(held.write(SettingsMap{{"line_width", std::nan("")}}));
  fs::create_directory(fs::path(file).concat(".tmp"));
  EXPECT_FALSE(held.write(SettingsMap{{"locale", "zh-CN"}}));
  EXPECT_TRUE(pauses.empty());
  // With no path there is nothing to write, and that counts as success.
  EXPECT_TRUE(FileSettingsStorage{std::nullopt}.write(SettingsMap{{"locale", "zh-CN"}}));
}

}  // namespace
}  // namespace corvantis::state
