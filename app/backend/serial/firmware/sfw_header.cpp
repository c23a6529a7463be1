/*
 * Reads the fixed 128-byte packer header into an SfwHeader, and renders one as text. The parser
 * checks the length once, so every fixed offset it reads is in range. u32At assembles the
 * little-endian words from those offsets.
 */
#include "app/backend/serial/firmware/sfw_header.hpp"

#include <algorithm>

#include "platform/core/failure.hpp"

namespace corvantis::serial {
namespace {

// Least significant byte first, with no bounds check of its own: bytes 01 02 03 04 at `at` give
// 0x04030201, so callers must keep at + 3 inside the span.
std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

// Prints every field but dataDigest in decimal, with the version as major.minor.
std::string SfwHeader::toString() const {
  return "SfwHeader(hardwareVersion: " + std::to_string(hardwareVersion) + ", dataOffset: " +
         std::to_string(dataOffset) + ", dataSize: " + std::to_string(dataSize) + ", originalSize: " +
         std::to_string(originalSize) + ", flashAddress: " + std::to_string(flashAddress) + ", crc32: " +
         std::to_string(crc32) + ", nvsAddress: " + std::to_string(nvsAddress) + ", nvsSize: " +
         std::to_string(nvsSize) + ", version: " + std::to_string(versionMajor) + "." + std::to_string(versionMinor) +
         ")";
}

std::pair<SfwHeader, std::size_t> parseSfwHeaderFromPackerFormat(std::span<const std::uint8_t> image) {
  // The highest offset read below is 65, so this one check covers every read. Field values are
  // taken as they stand, without validation.
  if (image.size() < kSfwHeaderSize) throw FormatException("Data too short for packer header");
  SfwHeader h;
  h.dataOffset = u32At(image, 0);
  h.dataSize = u32At(image, 4);
  h.originalSize = u32At(image, 8);
  // The 32 digest bytes at 12 to 43 are copied raw, not as words.
  std::copy_n(image.begin() + 12, h.dataDigest.size(), h.dataDigest.begin());
  h.crc32 = u32At(image, 44);
  h.hardwareVersion = u32At(image, 48);
  h.flashAddress = u32At(image, 52);
  h.nvsAddress = u32At(image, 56);
  h.nvsSize = u32At(image, 60);
  h.versionMajor = image[64];
  h.versionMinor = image[65];
  // The size returned is always the fixed 128, whatever dataOffset holds.
  return {h, kSfwHeaderSize};
}

}  // namespace corvantis::serial
