/*
 * Checks the packer-format header parser. One test places a known value at each field's fixed
 * offset, stored least significant byte first, and expects every field back with the size the
 * parser reports. The other feeds images of 0 to 127 bytes and expects each one to be refused with
 * the same FormatException text.
 */
#include "app/backend/serial/firmware/sfw_header.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/failure.hpp"

namespace corvantis::serial {
namespace {

// Writes v least significant byte first into b[at] to b[at + 3], so 0x0203 at offset 48 gives the
// bytes 03 02 00 00. at + 3 must lie inside b, because the vector is indexed without a bounds
// check.
void putU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(SfwHeader, ReadsEachFieldLittleEndianAtItsOffset) {
  // The filler is 0xA5 rather than zero, so a field read from a neighbouring offset shows up as
  // filler bytes instead of passing as zero.
  std::vector<std::uint8_t> image(160, 0xA5);
  putU32(image, 0, 128);
  putU32(image, 4, 0x00000020);
  putU32(image, 8, 0x0000001F);
  // Bytes 12 to 43 hold 0 to 31, so checking the first and last digest byte shows both where the
  // 32-byte span starts and that its order is kept.
  for (int i = 0; i < 32; ++i) image[12 + i] = static_cast<std::uint8_t>(i);
  putU32(image, 44, 0xFFFFFFFF);  // the largest value stays unsigned
  putU32(image, 48, 0x00000203);
  putU32(image, 52, 0x08004000);
  putU32(image, 56, 0x0801F000);
  putU32(image, 60, 0x00001000);
  image[64] = 2;
  image[65] = 13;

  auto [h, size] = parseSfwHeaderFromPackerFormat(image);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(h.dataOffset, 128u);
  EXPECT_EQ(h.dataSize, 32u);
  EXPECT_EQ(h.originalSize, 31u);
  EXPECT_EQ(h.dataDigest[0], 0);
  EXPECT_EQ(h.dataDigest[31], 31);
  EXPECT_EQ(h.crc32, 4294967295u);
  EXPECT_EQ(h.hardwareVersion, 0x203u);
  EXPECT_EQ(h.flashAddress, 0x08004000u);
  EXPECT_EQ(h.nvsAddress, 0x0801F000u);
  EXPECT_EQ(h.nvsSize, 0x1000u);
  EXPECT_EQ(h.versionMajor, 2);
  EXPECT_EQ(h.versionMinor, 13);
}

TEST(SfwHeader, AnImageShorterThanTheHeaderIsRefused) {
  // The lengths are empty, a single byte, 66 and 127. At 66 the image already holds every field
  // the first test reads (the last is at offset 65), yet it is still refused. 127 is one byte
  // short of the 128 that the first test parses.
  for (std::size_t length : {0u, 1u, 66u, 127u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> image(length, 0);
    try {
      parseSfwHeaderFromPackerFormat(image);
      ADD_FAILURE() << "parsed";
    } catch (const FormatException& e) {
      EXPECT_EQ(failureText(e), "FormatException: Data too short for packer header");
    }
  }
}

}  // namespace
}  // namespace corvantis::serial
