/*
 * Checks how firmware keys are read. loadFirmwareKeys reads the file kFirmwareKeysFileName from a
 * given folder and returns its aesKey, aesIv and trustedPublicKey text fields. When the file can't
 * be read, it throws StateError with the full path in the message. parseFirmwareKeys throws
 * FormatException with a fixed message for each kind of malformed input, so a message can never
 * contain the file's contents.
 */
#include "app/backend/serial/firmware/firmware_keys.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/failure.hpp"

namespace corvantis::serial {
namespace {

// A 32-character aesKey, a 16-character aesIv and an armored public key whose \n sequences are
// JSON escapes, which parsing turns into real newlines as checked below.
const char* const kGood = R"({"aesKey": "0123456789abcdef0123456789abcdef", "aesIv": "fedcba9876543210",
  "trustedPublicKey": "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEZ\n-----END PGP PUBLIC KEY BLOCK-----\n"})";

TEST(FirmwareKeys, ReadsTheThreeValuesFromTheFileBesideTheApplication) {
  // A folder name beyond ASCII, as a Chinese user's install folder may be: read, and named in UTF-8.
  const auto folder = std::filesystem::temp_directory_path() / u8"corvantis-固件密钥-test";
  std::filesystem::create_directories(folder);
  {
    // Binary mode writes the bytes unchanged, and the inner block closes the stream so the file is
    // complete before it is loaded.
    std::ofstream out(folder / kFirmwareKeysFileName, std::ios::binary);
    out << kGood;
  }
  const FirmwareKeys keys = loadFirmwareKeys(folder);
  EXPECT_EQ(keys.aesKey, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(keys.aesIv, "fedcba9876543210");
  EXPECT_TRUE(keys.trustedPublicKey.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----\n"));
  std::filesystem::remove_all(folder);

  try {
    // The folder was removed just above, so the same call now finds no file.
    loadFirmwareKeys(folder);
    ADD_FAILURE() << "a missing file loaded";
  } catch (const StateError& e) {
    EXPECT_TRUE(e.message().starts_with("无法读取固件密钥配置: ")) << e.message();
    EXPECT_NE(e.message().find("corvantis-固件密钥-test"), std::string::npos) << e.message();
    EXPECT_TRUE(e.message().ends_with("firmware_keys.json")) << e.message();
  }
}

// Each message is compared whole, so echoing text such as the SECRET-KEY-TEXT markers would fail.
// A numeric aesKey counts as missing, like an absent field.
TEST(FirmwareKeys, MalformedConfigurationFailsWithoutQuotingIt) {
  struct Case {
    const char* text;
    const char* failure;
  } cases[] = {
      {R"({"aesKey": "SECRET-KEY-TEXT-0123456789abcdef", "aesIv": )", "固件密钥配置不是有效的 JSON"},
      {"", "固件密钥配置不是有效的 JSON"},
      {R"(["SECRET-KEY-TEXT"])", "固件密钥配置必须是 JSON 对象"},
      {R"({"aesKey": "SECRET-KEY-TEXT", "aesIv": "x"})", "固件密钥配置缺少文本字段 trustedPublicKey"},
      {R"({"aesKey": 12, "aesIv": "x", "trustedPublicKey": "k"})", "固件密钥配置缺少文本字段 aesKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseFirmwareKeys(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.failure);
    }
  }
}

}  // namespace
}  // namespace corvantis::serial
