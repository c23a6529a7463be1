/*
 * Tests the launcher, which unpacks a ZIP payload into a version folder named by the payload's
 * hash under the local data folder, marks a finished install with a `.payload_ready` file holding
 * that hash, sweeps away other versions and starts the host program from the folder. The fixture
 * replaces the three system hooks of `LauncherSystem` with recorders. Tests read back the host
 * starts and error texts these hooks collect, and inspect the disk. Unit tests follow for
 * `payload_version_id`, `errorBoxScript` and `entryPath`, the rule that keeps each archive entry
 * inside the version folder.
 */
#include "launcher/launcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <atomic>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/extract_payload.hpp"
#include "launcher/zip_reader.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/utf16.hpp"

namespace corvantis::launcher {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads a whole payload from the test payload folder, throwing when it is absent so that a missing
// fixture fails loudly rather than acting as an empty payload.
Bytes readPayload(const std::string& name) {
  std::ifstream in(std::string(CORVANTIS_TEST_PAYLOADS) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test payload " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that cannot be opened reads as an empty string, so checks on a missing marker compare
// against "" instead of throwing.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file; binary mode keeps the text byte for byte on every platform.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Turns UTF-8 into the platform's native string through UTF-16, the same form the launcher
// receives its arguments in.
NativeString native(std::string_view utf8) { return fs::path(win32::toUtf16(utf8)).native(); }

// A private local data folder, and a system that records the host starts and the error box.
class LauncherTest : public ::testing::Test {
 protected:
  // A random folder name keeps concurrent runs apart. The data-folder hook counts its calls so
  // tests can check how often the launcher resolves it.
  void SetUp() override {
    std::random_device seed;
    dataDir = fs::temp_directory_path() / ("corvantis-launcher-" + std::to_string(seed()));
    fs::create_directories(dataDir);
    system.local_data_dir = [this]() -> std::optional<fs::path> {
      ++lookups;
      return dataDir;
    };
    system.startProcess = [this](const win32::ProcessStart& start) { starts.push_back(start); };
    system.show_error_box = [this](const std::string& text) { boxes.push_back(text); };
  }
  // Owner rights are added back first so that `remove_all` can still delete folders whose
  // permissions were narrowed; every error is ignored.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dataDir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dataDir, ignored);
  }

  // Keeps the payload in the fixture, so `versionFolder()` afterwards names the folder this launch
  // used.
  int launchWith(const std::string& payloadName, std::vector<NativeString> arguments = {}) {
    payload = readPayload(payloadName);
    return launch(payload, arguments, system);
  }
  fs::path versions() const { return versionsFolder(dataDir); }
  // Depends on `payload`: before any `launchWith`, it names the folder of an empty payload.
  fs::path versionFolder() const { return versions() / payload_version_id(payload); }

  fs::path dataDir;
  LauncherSystem system;
  Bytes payload;
  int lookups = 0;
  std::vector<win32::ProcessStart> starts;
  std::vector<std::string> boxes;
};

// Known SHA-256 vectors pin the hash and its lower-case hex form; the second call hashes an empty
// span.
TEST(PayloadVersionId, IsTheSha256InLowerCaseHex) {
  const std::string abc = "abc";
  EXPECT_EQ(payload_version_id(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(payload_version_id({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The arguments include a space and embedded quotes, and must arrive in `ProcessStart` exactly as
// given. A single lookup shows the data folder is resolved once when nothing fails.
TEST_F(LauncherTest, FirstStartUnpacksWritesTheMarkerAndStartsTheHostWithoutWaiting) {
  const std::vector<NativeString> arguments{native("--port"), native("COM 5"), native("say \"hi\"")};
  ASSERT_EQ(launchWith("good.zip", arguments), 0);
  EXPECT_THAT(boxes, ::testing::IsEmpty());
  const std::string id = payload_version_id(payload);
  EXPECT_EQ(versions(), dataDir / "Velmorak" / "Corvantis" / "versions");
  EXPECT_EQ(readText(versionFolder() / ".payload_ready"), id);
  // The first two characters are CJK, three bytes each in UTF-8, hence the 6-byte prefix.
  EXPECT_EQ(readText(versionFolder() / "data" / "readme.txt").substr(0, 6), "伺服");
  EXPECT_EQ(fs::file_size(versionFolder() / "data" / "quenlow_assets" / "big.bin"), 100u * 1024);
  EXPECT_TRUE(fs::is_directory(versionFolder() / "data" / "empty"));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, fs::absolute(versionFolder() / kHostProgramName));
  EXPECT_EQ(starts[0].arguments, arguments);
  EXPECT_EQ(starts[0].workingDirectory, versionFolder());
  EXPECT_EQ(starts[0].creationFlags, win32::kCreateUnicodeEnvironment);
  EXPECT_EQ(lookups, 1);
}

// Only the marker's presence counts, not its content. The readme removed between launches staying
// gone proves nothing was unpacked again.
TEST_F(LauncherTest, AMarkedVersionIsNotUnpackedAgain) {
  ASSERT_EQ(launchWith("good.zip"), 0);
  fs::remove(versionFolder() / "data" / "readme.txt");
  writeText(versionFolder() / ".payload_ready", "whatever it holds");
  ASSERT_EQ(launchWith("good.zip"), 0);
  EXPECT_FALSE(fs::exists(versionFolder() / "data" / "readme.txt"));
  EXPECT_EQ(starts.size(), 2u);
}

// Without the marker the folder counts as an unfinished install. It is cleared before unpacking,
// so the left-over file vanishes and a fresh marker holds the hash.
TEST_F(LauncherTest, AVersionFolderWithoutMarkerIsUnpackedAfresh) {
  ASSERT_EQ(launchWith("good.zip"), 0);
  fs::remove(versionFolder() / ".payload_ready");
  writeText(versionFolder() / "left-over.txt", "from an interrupted install");
  ASSERT_EQ(launchWith("good.zip"), 0);
  EXPECT_FALSE(fs::exists(versionFolder() / "left-over.txt"));
  EXPECT_TRUE(fs::exists(versionFolder() / "data" / "readme.txt"));
  EXPECT_EQ(readText(versionFolder() / ".payload_ready"), payload_version_id(payload));
}

// Every file of the payload on disk with its bytes, and the marker: a whole install.
void expectWholeInstall(std::span<const std::uint8_t> payload, const fs::path& folder) {
  // An ASSERT inside this void helper returns only from the helper; the calling test carries on.
  const ZipArchive archive(payload);
  for (const auto& entry : archive.entries()) {
    const auto path = entryPath(entry.name);
    ASSERT_TRUE(path);
    if (path->isFolder) {
      EXPECT_TRUE(fs::is_directory(folder / path->relative)) << entry.name;
      continue;
    }
    std::string bytes;
    archive.read(entry, [&](std::span<const std::uint8_t> piece) { bytes.append(piece.begin(), piece.end()); });
    EXPECT_TRUE(readText(folder / path->relative) == bytes) << entry.name << " is not the payload's";
  }
  EXPECT_EQ(readText(folder / ".payload_ready"), payload_version_id(payload));
}

// A second start while the first is unpacking (a double-click): it waits for that install and starts
// the host from it; both starts find the whole payload, and so does every later one.
TEST_F(LauncherTest, ASecondStartDuringAnInstallWaitsForItAndBothStartTheHost) {
  // The start hook checks the install is whole at the moment the host would start. The mutex
  // guards the vectors both launching threads push into.
  payload = readPayload("good.zip");
  std::mutex mutex;
  system.local_data_dir = [this] { return std::optional(dataDir); };
  system.startProcess = [&](const win32::ProcessStart& start) {
    expectWholeInstall(payload, *start.workingDirectory);
    const std::lock_guard lock(mutex);
    starts.push_back(start);
  };
  system.show_error_box = [&](const std::string& text) {
    const std::lock_guard lock(mutex);
    boxes.push_back(text);
  };
  // Twenty trials try different interleavings. Each clears the versions folder so that both
  // launches race on a fresh install.
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(versions());
    starts.clear();
    std::atomic<bool> firstDone = false;
    int codes[2] = {-1, -1};
    {
      // The `jthread` joins when the block ends, so `codes[0]` is written before the checks below.
      std::jthread first([&] {
        codes[0] = launch(payload, {}, system);
        firstDone = true;
      });
      // The second start comes once the first has begun to unpack (or is through).
      while (!firstDone && !fs::exists(versionFolder())) std::this_thread::yield();
      // Reached once the first launch has created the version folder or has returned.
      codes[1] = launch(payload, {}, system);
    }
    EXPECT_THAT(codes, ::testing::ElementsAre(0, 0));
    EXPECT_THAT(boxes, ::testing::IsEmpty());
    EXPECT_EQ(starts.size(), 2u);
    expectWholeInstall(payload, versionFolder());
    // Stops at the first failing trial rather than repeating the same failure twenty times.
    if (::testing::Test::HasFailure()) break;
  }
}

// Sets up a versions folder holding another version, a 64-character folder name, a plain file, a
// link to a folder outside, and a name that is not valid text. Only the folders and the link may
// go.
TEST_F(LauncherTest, TheSweepRemovesOtherVersionsFoldersOnly) {
  fs::create_directories(versions() / "older" / "data");
  writeText(versions() / "older" / "data" / "app.so", "old");
  fs::create_directories(versions() / std::string(64, '0'));
  writeText(versions() / "notes.txt", "a file stays");
  // What a link to another folder points to is not removed with the link.
  fs::create_directories(dataDir / "elsewhere");
  writeText(dataDir / "elsewhere" / "keep.txt", "kept");
  // Stays false where the system refuses to make the link; the link checks are then skipped.
  bool linked = true;
  try {
    fs::create_directory_symlink(dataDir / "elsewhere", versions() / "linked");
  } catch (const fs::filesystem_error&) {
    linked = false;  // Windows without the right to make links
  }
  // A name that is not valid text stays (where the file system takes such a name).
#if defined(_WIN32)
  const fs::path notText = versions() / std::wstring(L"v\xD800");
#else
  // A lone 0xFF byte is never valid UTF-8.
  const fs::path notText = versions() / std::string("v\xFF");
#endif
  // A file system that refuses the name sets this, and the check on it is skipped.
  std::error_code notTaken;
  fs::create_directories(notText, notTaken);
  ASSERT_EQ(launchWith("good.zip"), 0);
  EXPECT_FALSE(fs::exists(versions() / "older"));
  EXPECT_FALSE(fs::exists(versions() / std::string(64, '0')));
  EXPECT_TRUE(fs::exists(versions() / "notes.txt"));
  if (linked) {
    // `symlink_status` looks at the link itself, so this proves the link, not just its target, is
    // gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(versions() / "linked")));
  }
  EXPECT_EQ(readText(dataDir / "elsewhere" / "keep.txt"), "kept");
  if (!notTaken) {
    EXPECT_TRUE(fs::is_directory(notText));
  }
  EXPECT_TRUE(fs::exists(versionFolder() / ".payload_ready"));
}

// Each broken payload must end in code 1 with exactly one box: the prefix, a newline, then the
// reader's text. No marker and no host start may follow. `boxes` is cleared per case, while
// `starts` must stay empty across all of them.
TEST_F(LauncherTest, FailuresShowTheirTextAfterThePrefixAndLeaveNoMarker) {
  struct Case {
    const char* payload;
    std::string text;
  } cases[] = {
      {"climbing.zip", "invalid zip entry path"},
      {"bad_crc.zip", "Invalid checksum"},
      {"stored.zip", "unsupported Zip archive: Compression method not supported"},
      {"truncated.zip", "invalid Zip archive: Could not find EOCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    boxes.clear();
    EXPECT_EQ(launchWith(c.payload), 1);
    EXPECT_THAT(boxes, ::testing::ElementsAre("启动失败:\n" + c.text));
    EXPECT_FALSE(fs::exists(versionFolder() / ".payload_ready"));
    EXPECT_THAT(starts, ::testing::IsEmpty());
  }
  // Nothing of the climbing entry landed outside the version folder.
  for (const auto& entry : fs::recursive_directory_iterator(dataDir)) {
    EXPECT_NE(entry.path().filename(), "escaped.txt") << entry.path();
  }
}

// The host program is missing after a successful unpack; the message names its full path,
// converted from UTF-16 to UTF-8.
TEST_F(LauncherTest, AMissingHostProgramIsNamedWithItsPath) {
  EXPECT_EQ(launchWith("no_host.zip"), 1);
  const fs::path host = versionFolder() / kHostProgramName;
  EXPECT_THAT(boxes, ::testing::ElementsAre("启动失败:\nmissing extracted app: " + win32::fromUtf16(host.u16string())));
}

// Two lookups show a failed resolution is retried exactly once. In the second part, a retry that
// succeeds is enough for the launch to go ahead.
TEST_F(LauncherTest, TheLocalDataFolderIsAskedOnceMoreBeforeTheLaunchFails) {
  system.local_data_dir = [this]() -> std::optional<fs::path> {
    ++lookups;
    return std::nullopt;
  };
  EXPECT_EQ(launchWith("good.zip"), 1);
  EXPECT_EQ(lookups, 2);
  EXPECT_THAT(boxes, ::testing::ElementsAre("启动失败:\nfailed to resolve local data directory"));

  lookups = 0;
  system.local_data_dir = [this]() -> std::optional<fs::path> {
    if (++lookups == 1) return std::nullopt;
    return dataDir;
  };
  EXPECT_EQ(launchWith("good.zip"), 0);
  EXPECT_EQ(lookups, 2);
}

// A plain file named like the root folder makes folder creation fail with a system error. The box
// must end in the system's message and " (os error N)". The second part throws error 2 from the
// start hook and expects the same shape.
TEST_F(LauncherTest, SystemFailuresCarryTheSystemsMessageAndNumber) {
  const std::regex osError("启动失败:\n.+ \\(os error [0-9]+\\)");
  // A file where the root folder should go.
  writeText(dataDir / "Velmorak", "not a folder");
  EXPECT_EQ(launchWith("good.zip"), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(std::regex_match(boxes[0], osError)) << boxes[0];
  fs::remove(dataDir / "Velmorak");

  boxes.clear();
  system.startProcess = [](const win32::ProcessStart&) { throw win32::OsError(2); };
  EXPECT_EQ(launchWith("good.zip"), 1);
  EXPECT_THAT(boxes, ::testing::ElementsAre("启动失败:\n" + win32::osErrorMessage(2) + " (os error 2)"));
}

// The arguments, as the real stand-in host received them, with its working folder first.
std::vector<std::string> waitForReport(const fs::path& report) {
  // The host runs detached, so the launch returns before it writes. The report is polled every 20
  // ms for up to 60 s, and a report still missing reads as empty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string text = readText(report);
  std::vector<std::string> words;
  // Each word must end in a NUL, and bytes after the last NUL are dropped: "a\0\0b\0" gives "a",
  // "" and "b".
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(text.substr(start, end - start));
  }
  return words;
}

// Starts the real host from the payload, which writes its working folder and then each argument it
// received to the file the environment variable names. The words cover an empty argument, trailing
// backslashes, backslashes before a quote, a tab and non-ASCII text.
TEST_F(LauncherTest, ArgumentsReachTheRealHostUnchanged) {
  const fs::path report = dataDir / "report.bin";
#if defined(_WIN32)
  _wputenv_s(L"CORVANTIS_STAND_IN_REPORT", report.c_str());
#else
  setenv("CORVANTIS_STAND_IN_REPORT", report.c_str(), 1);
#endif
  system.startProcess = win32::startDetachedProcess;
  const std::vector<std::string> words{"plain", "with space", "say \"hi\"", "", "trailing\\", "a\\\\\"b",
                                       "\t", "伺服 \\\" ✓"};
  std::vector<NativeString> arguments;
  for (const auto& word : words) arguments.push_back(native(word));
  ASSERT_EQ(launchWith("good.zip", arguments), 0) << (boxes.empty() ? "" : boxes[0]);
  const auto reported = waitForReport(report);
  ASSERT_FALSE(reported.empty()) << "the stand-in host wrote no report";
  EXPECT_EQ(fs::path(win32::toUtf16(reported[0])), versionFolder());
  EXPECT_EQ(std::vector<std::string>(reported.begin() + 1, reported.end()), words);
}

// The script wraps the text in a single-quoted PowerShell string, so each quote inside is doubled.
// The second case expects the typographic single quotes doubled as well.
TEST(ErrorBoxScript, DoublesSingleQuotesInTheOneLineScript) {
  EXPECT_EQ(errorBoxScript("启动失败:\nit's 'x'"),
            "[void][System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms'); "
            "[System.Windows.Forms.MessageBox]::Show('启动失败:\nit''s ''x''', 'Corvantis', 'OK', 'Error')");
  // Nor can a path with a typographic single quote end the string.
  EXPECT_EQ(errorBoxScript("C:\\Users\\O\u2019Brien\u2018x"),
            "[void][System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms'); "
            "[System.Windows.Forms.MessageBox]::Show('C:\\Users\\O\u2019\u2019Brien\u2018\u2018x', 'Corvantis', "
            "'OK', 'Error')");
}

// Backslashes become separators, while "." and empty parts drop out. ".." is resolved, but
// rejected once it would climb above the folder. Rooted, drive, UNC, NUL and non-UTF-8 names are
// refused. A trailing separator marks a folder, and the later cases refuse Windows device names,
// trailing dots or spaces, and colons.
TEST(EntryPath, KeepsEveryEntryInsideTheVersionFolder) {
  struct Case {
    std::string name;
    std::optional<std::string> path;  // "/"-joined; none when rejected
    bool folder = false;
  } cases[] = {
      {"Corvantis.exe", "Corvantis.exe"},
      {"data/app.so", "data/app.so"},
      {"data\\quenlow_assets\\a.png", "data/quenlow_assets/a.png"},
      {"data/", "data", true},
      {"data\\fonts\\", "data/fonts", true},
      {"./data/./x", "data/x"},
      {"data//x", "data/x"},
      {"data/../x", "x"},
      {"./", "", true},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"data/../../x", std::nullopt},
      {"data\\..\\..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:\\x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a\xFF", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      // Names Windows turns into another file or a device, in any part, in any case, on every platform.
      {"Corvantis.exe.", std::nullopt},
      {"Corvantis.exe ", std::nullopt},
      {"data./app.so", std::nullopt},
      {"data /app.so", std::nullopt},
      {"...", std::nullopt},
      {"data/COM1", std::nullopt},
      {"CON", std::nullopt},
      {"nul.txt", std::nullopt},
      {"data/Aux.tar.gz", std::nullopt},
      {"prn/x", std::nullopt},
      {"data\\lpt9\\", std::nullopt},
      {"LPT1 .log", std::nullopt},
      {"com\u00B9", std::nullopt},
      {"NUL:stream", std::nullopt},
      {"Corvantis.exe::$DATA", std::nullopt},
      {"data/app.so:x", std::nullopt},
      {"data/CONSOLE", "data/CONSOLE"},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"LPT", "LPT"},
      {"data/con_x.txt", "data/con_x.txt"},
      {"data/.hidden", "data/.hidden"},
      {"data/x.y", "data/x.y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = entryPath(c.name);
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (!path) continue;
    // The generic form uses "/" on every platform, so the expected paths stay the same everywhere.
    EXPECT_EQ(path->relative.generic_u8string(), std::u8string(c.path->begin(), c.path->end()));
    EXPECT_EQ(path->isFolder, c.folder);
  }
}

}  // namespace
}  // namespace corvantis::launcher
