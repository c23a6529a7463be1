// A Windows user whose profile folder is in Chinese characters, as most of this tool's users have it:
// the program is started the way Explorer starts it, with LOCALAPPDATA in UTF-16 in its environment
// block, and the system's ANSI code page (936 or 1252, set by the test's locale) cannot spell the folder
// (1252) or spells it in GBK (936). The settings are written there and read back on the next start; a
// signed firmware file in that user's Downloads folder is read as the store reads a picked or dropped
// file, and parses.
//
// Each start is a child process of this program (the same tests, filtered, with
// CORVANTIS_UNICODE_CHILD set), so every step sees the environment as a fresh program does.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/backend/serial/firmware/system_firmware_reader.hpp"
#include "app/state/file_reader_io.hpp"
#include "app/state/settings_storage_io.hpp"
#include "platform/core/failure.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/utf16.hpp"
#include "tests/app/state/store_fixture.hpp"
#include "tests/support/fixture_files.hpp"

namespace corvantis::state::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocalAppData = "C:\\users\\用户\\AppData\\Local";
constexpr const char* kFirmwareFile = "C:\\users\\用户\\Downloads\\舵机固件.sfw";
constexpr const char* kSettingsFile = "C:\\users\\用户\\AppData\\Local\\Velmorak\\Corvantis\\settings.json";

bool inChild() { return std::getenv("CORVANTIS_UNICODE_CHILD") != nullptr; }

std::wstring wide(std::string_view utf8) {
  const std::u16string text = win32::toUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// This program again, with `filter`, LOCALAPPDATA in UTF-16 and the child flag in its environment; its
// exit code.
DWORD runChild(const std::string& filter) {
  std::vector<std::wstring> variables;
  LPWCH block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    if (_wcsnicmp(text.c_str(), L"LOCALAPPDATA=", 13) != 0) variables.push_back(text);
  }
  FreeEnvironmentStringsW(block);
  variables.push_back(L"LOCALAPPDATA=" + wide(kLocalAppData));
  variables.push_back(L"CORVANTIS_UNICODE_CHILD=1");
  std::wstring environment;
  for (const auto& variable : variables) environment += variable + L'\0';
  environment += L'\0';

  wchar_t program[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
  if (length == 0 || length >= std::size(program)) return 9001;
  std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --gtest_brief=1 --gtest_filter=" + wide(filter);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &process)) {
    return 9002;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 9003;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UnicodeUserFolder, SettingsAndTheFirmwareFileLiveUnderAChineseProfileFolder) {
  if (inChild()) GTEST_SKIP() << "the parent's test";
  if (const char* expected = std::getenv("CORVANTIS_EXPECT_ACP")) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected))) << "the test's locale sets the code page";
  }
  // A fresh profile: no settings yet, the firmware file where the browser put it.
  const fs::path profile = win32::pathOf("C:\\users\\用户");
  std::error_code error;
  fs::remove_all(profile, error);
  fs::create_directories(win32::pathOf(kLocalAppData));
  fs::create_directories(win32::pathOf(kFirmwareFile).parent_path());
  fs::copy_file(corvantis::testing::fixturePath("sfw/signed_good.sfw"), win32::pathOf(kFirmwareFile));

  EXPECT_EQ(runChild("UnicodeUserFolderChild.FirstStartSavesTheSettings"), 0u);
  const fs::path settings = win32::pathOf(kSettingsFile);
  ASSERT_TRUE(fs::exists(settings)) << "no settings file in the profile folder";
  EXPECT_NE(contentsOf(settings).find("\"locale\": \"en-US\""), std::string::npos);
  EXPECT_EQ(runChild("UnicodeUserFolderChild.NextStartReadsThemBack"), 0u);
  EXPECT_EQ(runChild("UnicodeUserFolderChild.TheFirmwareFileInDownloadsReadsAndParses"), 0u);
  fs::remove_all(profile, error);
}

class UnicodeUserFolderChild : public StoreTest {
 protected:
  void SetUp() override {
    if (!inChild()) GTEST_SKIP() << "a step of the parent's test";
  }
};

TEST_F(UnicodeUserFolderChild, FirstStartSavesTheSettings) {
  ASSERT_EQ(win32::environmentText("LOCALAPPDATA"), std::string(kLocalAppData));
  ASSERT_EQ(defaultSettingsFilePath(), std::string(kSettingsFile));
  FileSettingsStorage file(defaultSettingsFile());
  store = std::make_unique<AppStore>(AppStore::Deps{loop, wallClock, bridge, file, dialog, reader});
  EXPECT_EQ(store->locale(), "zh-CN");
  store->setLocale("en-US");
  store->setBaudRate(115200);
  destroy();  // the save at exit
}

TEST_F(UnicodeUserFolderChild, NextStartReadsThemBack) {
  FileSettingsStorage file(defaultSettingsFile());
  store = std::make_unique<AppStore>(AppStore::Deps{loop, wallClock, bridge, file, dialog, reader});
  EXPECT_EQ(store->locale(), "en-US");
  EXPECT_EQ(store->baudRate(), 115200);
}

TEST_F(UnicodeUserFolderChild, TheFirmwareFileInDownloadsReadsAndParses) {
  // As a drop hands it over (forward slashes) and as the dialog does.
  const auto dropped = absoluteFilePath(std::string("C:/users/用户/Downloads/舵机固件.sfw"));
  ASSERT_EQ(dropped, std::string(kFirmwareFile));
  std::vector<std::uint8_t> bytes;
  ASSERT_NO_THROW(bytes = readWholeFile(*dropped));
  EXPECT_EQ(bytes, corvantis::testing::readFixture("sfw/signed_good.sfw"));
  const auto info = serial::firmwareFileReaderFrom(corvantis::testing::fixturePath("sfw"))(bytes);
  EXPECT_EQ(info.data, corvantis::testing::readFixture("sfw/firmware.data"));

  // A file that is not there is named as the user knows it.
  const std::string missing = "C:\\users\\用户\\Downloads\\旧固件.sfw";
  try {
    readWholeFile(missing);
    ADD_FAILURE() << "read a missing file";
  } catch (const StateError& e) {
    EXPECT_EQ(failureText(e), "Bad state: Cannot open file: " + missing);
  }
}

}  // namespace
}  // namespace corvantis::state::testing
