/*
 * Checks the secure-firmware reader end to end and in parts. parseSecureFirmware runs over every
 * fixture listed in sfw/cases.tsv, and each must give its header facts and data or an exact
 * failure text as failureText formats it. Altered keys show how a wrong key or a bad key length
 * fails. aes256CbcDecrypt and sha256HexInput are tested alone. Images built here go straight to
 * detail::parseDecryptedFirmware to test the digest and address-range checks, and
 * detail::tryParseLegacyFirmware must return nullopt for bodies that are not legacy images.
 */
#include "app/backend/serial/firmware/firmware_unpacker.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/backend/serial/firmware/pgp_verify.hpp"
#include "platform/core/failure.hpp"
#include "tests/support/fixture_files.hpp"

namespace corvantis::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::readFixture;

// The keys come from the same sfw fixture folder that holds the .sfw files checked against them.
FirmwareKeys fixtureKeys() { return loadFirmwareKeys(testing::fixturePath("sfw")); }

// The failure's text form, as the load job and the upgrade driver embed it.
std::string parseFailure(const Bytes& file, const FirmwareKeys& keys) {
  // Only FormatException and PgpVerificationException are caught, so any other exception escapes
  // and fails the test.
  try {
    parseSecureFirmware(file, keys);
  } catch (const FormatException& e) {
    return failureText(e);
  } catch (const PgpVerificationException& e) {
    return failureText(e);
  }
  return "(parsed)";
}

// Splits on whitespace into key=value items, and a later duplicate key overwrites an earlier one.
// An item without '=' maps to itself: find gives npos, npos + 1 wraps to 0, and "abc" gives abc ->
// abc.
std::map<std::string, std::string> facts(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string item; in >> item;) {
    auto eq = item.find('=');
    out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

// Files packed by python, encrypted by openssl and signed by gpg: each gives its facts or its failure.
TEST(SecureFirmware, FixtureFilesGiveTheirFactsOrTheirExactFailure) {
  const FirmwareKeys keys = fixtureKeys();
  auto rows = testing::readCaseTable("sfw/cases.tsv");
  ASSERT_GE(rows.size(), 25u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    SCOPED_TRACE(row[0]);
    const Bytes file = readFixture("sfw/" + row[0]);
    const std::string& expected = row[1];
    // A row is a file name and an expectation. The expectation is either "error:" plus the exact
    // failure text, with the 6-character prefix stripped, or "info:" plus facts, with 5 characters
    // stripped.
    if (!expected.starts_with("info:")) {
      ASSERT_TRUE(expected.starts_with("error:"));
      EXPECT_EQ(parseFailure(file, keys), expected.substr(6));
      continue;
    }
    auto want = facts(expected.substr(5));
    FirmwareInfo info;
    // info is declared first so the assertion can assign to it and the checks below can read it.
    ASSERT_NO_THROW(info = parseSecureFirmware(file, keys));
    const SfwHeader& h = info.header;
    EXPECT_EQ(std::to_string(h.dataOffset), want["dataOffset"]);
    EXPECT_EQ(std::to_string(h.dataSize), want["dataSize"]);
    EXPECT_EQ(std::to_string(h.originalSize), want["originalSize"]);
    EXPECT_EQ(std::to_string(h.crc32), want["crc32"]);
    EXPECT_EQ(std::to_string(h.hardwareVersion), want["hardwareVersion"]);
    EXPECT_EQ(std::to_string(h.flashAddress), want["flashAddress"]);
    EXPECT_EQ(std::to_string(h.nvsAddress), want["nvsAddress"]);
    EXPECT_EQ(std::to_string(h.nvsSize), want["nvsSize"]);
    EXPECT_EQ(std::to_string(h.versionMajor), want["versionMajor"]);
    EXPECT_EQ(std::to_string(h.versionMinor), want["versionMinor"]);
    // The data must equal the named fixture file, its SHA-256 must equal the header's digest, and
    // info's copies of the header fields must match the header.
    EXPECT_EQ(info.data, readFixture("sfw/" + want["data"]));
    EXPECT_EQ(sha256HexInput(info.data), h.dataDigest);
    EXPECT_EQ((std::vector<std::uint32_t>{info.flashAddress, info.dataSize, info.crc32, info.hardwareVersion,
                                          info.nvsAddress, info.nvsSize}),
              (std::vector<std::uint32_t>{h.flashAddress, h.dataSize, h.crc32, h.hardwareVersion, h.nvsAddress,
                                          h.nvsSize}));
  }
}

TEST(SecureFirmware, AnotherKeyPairMakesALegacyFileLookLikeAnUnsignedMessage) {
  FirmwareKeys keys = fixtureKeys();
  // Flipping the low bit of the first character changes the key but keeps its length at 32, so the
  // length check still passes and only decryption differs.
  keys.aesKey[0] ^= 0x01;
  // The first word no longer decrypts to 128, so the body goes to the signature check, which refuses it.
  EXPECT_THROW(parseSecureFirmware(readFixture("sfw/legacy_good.sfw"), keys), PgpVerificationException);
  // And the signature passes, but the image does not.
  EXPECT_EQ(parseFailure(readFixture("sfw/signed_good.sfw"), keys).substr(0, 17), "FormatException: ");
}

TEST(SecureFirmware, KeyAndIvOfTheWrongLengthAreReported) {
  const FirmwareKeys good = fixtureKeys();
  FirmwareKeys shortKey = good;
  shortKey.aesKey.pop_back();
  FirmwareKeys longIv = good;
  longIv.aesIv += "x";
  EXPECT_EQ(parseFailure(readFixture("sfw/legacy_good.sfw"), shortKey), "FormatException: AES 密钥必须是 32 字节");
  EXPECT_EQ(parseFailure(readFixture("sfw/signed_good.sfw"), longIv), "FormatException: AES IV 必须是 16 字节");
}

// The first case is wrong in all three ways and reports the key, and the third is wrong in IV and
// length and reports the IV. So the key is checked first, then the IV, then block alignment.
// Output keeps the input length with no padding removed: 48 bytes in, 48 out, and empty in, empty
// out.
TEST(Aes256CbcDecrypt, ChecksLengthsInOrderAndKeepsTheInputLength) {
  const std::string key(32, 'k');
  const std::string iv(16, 'i');
  struct Case {
    std::string key;
    std::string iv;
    std::size_t dataLength;
    const char* failure;
  } cases[] = {
      {std::string(31, 'k'), std::string(15, 'i'), 17, "AES 密钥必须是 32 字节"},
      {std::string(33, 'k'), iv, 16, "AES 密钥必须是 32 字节"},
      {key, std::string(15, 'i'), 17, "AES IV 必须是 16 字节"},
      {key, iv, 17, "AES 数据长度未按块对齐"},
      {key, iv, 8, "AES 数据长度未按块对齐"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    try {
      aes256CbcDecrypt(c.key, c.iv, Bytes(c.dataLength, 0));
      ADD_FAILURE() << "decrypted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.failure);
    }
  }
  EXPECT_TRUE(aes256CbcDecrypt(key, iv, {}).empty());
  EXPECT_EQ(aes256CbcDecrypt(key, iv, Bytes(48, 7)).size(), 48u);
}

TEST(Aes256CbcDecrypt, OpensTheLegacyFixtureIncludingItsPaddingBlock) {
  // The legacy fixture is `openssl enc` output: its last block decrypts to sixteen 0x10 bytes.
  const FirmwareKeys keys = fixtureKeys();
  const Bytes file = readFixture("sfw/legacy_good.sfw");
  // The ciphertext starts after the file's first four bytes, and because the padding block is
  // kept, the last 16 plaintext bytes can be checked.
  const Bytes plain = aes256CbcDecrypt(keys.aesKey, keys.aesIv, std::span(file).subspan(4));
  EXPECT_EQ(Bytes(plain.end() - 16, plain.end()), Bytes(16, 0x10));
  // After the 128-byte header come the 1008 data bytes, equal to firmware.data.
  EXPECT_EQ(Bytes(plain.begin() + 128, plain.begin() + 128 + 1008), readFixture("sfw/firmware.data"));
}

TEST(Sha256HexInput, IsTheRawDigest) {
  const std::string abc = "abc";
  // Bytes 0, 1 and 31 of the known SHA-256 digest of "abc" show that the result is 32 raw bytes,
  // not hex text.
  const auto digest = sha256HexInput(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[1], 0x78);
  EXPECT_EQ(digest[31], 0xAD);
}

// A decrypted image: the 128-byte header, then `size` data bytes, with the data's true digest.
Bytes decryptedImage(std::uint32_t flashAddress, std::uint32_t size = 32) {
  // Words are written little-endian: the header size at offset 0, the data size at 4 and 8, and
  // the flash address at 52. The data's 32-byte digest goes at 12 once the data is filled.
  Bytes image(kSfwHeaderSize + size, 0);
  auto put = [&image](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, kSfwHeaderSize);
  put(4, size);
  put(8, size);
  put(52, flashAddress);
  // The pattern i*13+5 gives varying bytes 5, 18, 31, and so on, so a digest over the wrong range
  // would not match.
  for (std::uint32_t i = 0; i < size; ++i) image[kSfwHeaderSize + i] = static_cast<std::uint8_t>(i * 13 + 5);
  const auto digest = sha256HexInput(std::span(image).subspan(kSfwHeaderSize));
  std::copy(digest.begin(), digest.end(), image.begin() + 12);
  return image;
}

std::string decryptedFailure(const Bytes& image) {
  try {
    // Calling the decrypted-image parser directly skips decryption and signatures, so a hand-built
    // header can be tested.
    detail::parseDecryptedFirmware(image);
  } catch (const FormatException& e) {
    return failureText(e);
  }
  return "(parsed)";
}

TEST(SecureFirmware, EveryDigestByteCounts) {
  const Bytes good = decryptedImage(0x08004000);
  ASSERT_EQ(decryptedFailure(good), "(parsed)");
  // Flipping the first and the last digest byte, at offsets 12 and 43, must each fail the digest
  // check.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}}) {
    SCOPED_TRACE(at);
    Bytes changed = good;
    changed[12 + at] ^= 0x01;
    EXPECT_EQ(decryptedFailure(changed), "FormatException: SHA256 verification failed");
  }
}

TEST(SecureFirmware, DataThatWouldPassTheEndOfTheAddressSpaceIsRefused) {
  const std::string refused = "FormatException: Firmware flash address range exceeds 32-bit address space";
  EXPECT_EQ(decryptedFailure(decryptedImage(0xFFFFFFE0, 32)), "(parsed)");  // ends at 2^32 exactly
  // 0xFFFFFFF0 + 32 = 2^32 + 16 and 0xFFFFFFFF + 16 = 2^32 + 15, both past the 32-bit range, while
  // 0xFFFFFFE0 + 32 lands on 2^32 exactly and passes.
  EXPECT_EQ(decryptedFailure(decryptedImage(0xFFFFFFF0, 32)), refused);
  EXPECT_EQ(decryptedFailure(decryptedImage(0xFFFFFFFF, 16)), refused);
}

TEST(SecureFirmware, BodiesThatAreNoLegacyImage) {
  const FirmwareKeys keys = fixtureKeys();
  const std::string& k = keys.aesKey;
  const std::string& iv = keys.aesIv;
  // Each body is all zeros under the fixture keys, and each is refused with nullopt rather than an
  // exception.
  EXPECT_EQ(detail::tryParseLegacyFirmware(Bytes(128, 0), k, iv), std::nullopt);  // shorter than 144
  EXPECT_EQ(detail::tryParseLegacyFirmware(Bytes(145, 0), k, iv), std::nullopt);  // not whole blocks
  EXPECT_EQ(detail::tryParseLegacyFirmware(Bytes(160, 0), k, iv), std::nullopt);  // first word is not 128
}

}  // namespace
}  // namespace corvantis::serial
