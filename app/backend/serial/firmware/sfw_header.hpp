#pragma once
// The 128-byte packer header at the start of a decrypted firmware image. All fields are unsigned
// little-endian; bytes 66 to 127 are reserved and not read.
//
//   0 dataOffset  4 dataSize  8 originalSize  12 dataDigest (SHA-256, 32 bytes)  44 crc32
//   48 hardwareVersion  52 flashAddress  56 nvsAddress  60 nvsSize  64 versionMajor  65 versionMinor

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace corvantis::serial {

struct SfwHeader {
  std::uint32_t hardwareVersion = 0;  // hardware id of the servo model; 0 means none
  std::uint32_t dataOffset = 0;       // start of the data area in the image
  std::uint32_t dataSize = 0;         // length of the data area
  std::uint32_t originalSize = 0;     // firmware size before block padding
  std::uint32_t flashAddress = 0;     // device address of the data area
  std::array<std::uint8_t, 32> dataDigest{};
  std::uint32_t crc32 = 0;       // for the boot loader's verify command; not checked by the reader
  std::uint32_t nvsAddress = 0;  // 0 = none
  std::uint32_t nvsSize = 0;     // 0 = none
  std::uint8_t versionMajor = 0;
  std::uint8_t versionMinor = 0;

  bool operator==(const SfwHeader&) const = default;
  std::string toString() const;
};

inline constexpr std::size_t kSfwHeaderSize = 128;

// The header fields of `image` and the header size (128). An image shorter than the header is a
// FormatException "Data too short for packer header".
std::pair<SfwHeader, std::size_t> parseSfwHeaderFromPackerFormat(std::span<const std::uint8_t> image);

}  // namespace corvantis::serial
