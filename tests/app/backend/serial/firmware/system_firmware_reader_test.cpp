// Where the bridge worker finds its firmware keys: beside the running program, nowhere else.
#include "app/backend/serial/firmware/system_firmware_reader.hpp"

#include <gtest/gtest.h>

#include "platform/core/failure.hpp"
#include "tests/support/fixture_files.hpp"

namespace corvantis::serial {
namespace {

using corvantis::testing::fixturePath;
using corvantis::testing::readFixture;

std::string failureOf(const FirmwareFileReader& reader, const std::vector<std::uint8_t>& bytes) {
  try {
    reader(bytes);
  } catch (...) {
    return failureText(std::current_exception());
  }
  return "read";
}

TEST(SystemFirmwareReader, KeysComeFromTheFolderOfTheRunningProgram) {
  const auto folder = runningProgramFolder();
  EXPECT_TRUE(std::filesystem::exists(folder / "test_system_firmware_reader") ||
              std::filesystem::exists(folder / "test_system_firmware_reader.exe"))
      << folder;
  // No keys beside this test program: the operation that needed them says which file is missing.
  const auto file = readFixture("sfw/signed_good.sfw");
  const auto missing = (folder / "firmware_keys.json").u8string();
  EXPECT_EQ(failureOf(systemFirmwareFileReader(), file),
            "Bad state: 无法读取固件密钥配置: " + std::string(missing.begin(), missing.end()));

  const auto info = firmwareFileReaderFrom(fixturePath("sfw"))(file);
  EXPECT_EQ(info.data, readFixture("sfw/firmware.data"));
  EXPECT_EQ(failureOf(firmwareFileReaderFrom(fixturePath("sfw")), {1, 0, 0}),
            "FormatException: File too small to contain version header");
}

}  // namespace
}  // namespace corvantis::serial
