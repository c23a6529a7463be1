#pragma once
// The secure firmware file reader. A file is a u32 format version (1), then either a legacy image
// (AES-256-CBC ciphertext of a packer image followed by one padding block of sixteen 0x10 bytes) or a
// binary OpenPGP signed message whose literal data is such ciphertext without padding. The image is a
// 128-byte packer header and, at its data offset, a data area whose SHA-256 the header carries.
//
// Every failure is a FormatException with a fixed message, except that the signature check's
// PgpVerificationException passes through unchanged. Nothing is kept between calls. Sums of offsets and
// sizes are 64-bit, and every length is checked before it is used.
//
// Synchronous: decryption and the signature check are plain library calls, so a bridge job (a coroutine
// on the bridge worker) calls it directly.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/backend/serial/firmware/firmware_keys.hpp"
#include "app/backend/serial/firmware/sfw_header.hpp"

namespace corvantis::serial {

// A packer image that passed every check.
struct FirmwareInfo {
  SfwHeader header;
  std::vector<std::uint8_t> data;  // its own copy of the data area, dataSize bytes
  std::uint32_t flashAddress = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t hardwareVersion = 0;
  std::uint32_t nvsAddress = 0;
  std::uint32_t nvsSize = 0;

  bool operator==(const FirmwareInfo&) const = default;
};

// Reads a whole secure firmware file with the configured AES key and IV and trusted public key.
FirmwareInfo parseSecureFirmware(std::span<const std::uint8_t> bytes, const FirmwareKeys& keys);

// AES-256-CBC decryption of every 16-byte block in order, nothing unpadded: the output has the input's length.
std::vector<std::uint8_t> aes256CbcDecrypt(std::string_view key, std::string_view iv,
                                           std::span<const std::uint8_t> data);

// The raw SHA-256 digest of `bytes`.
std::array<std::uint8_t, 32> sha256HexInput(std::span<const std::uint8_t> bytes);

namespace detail {

// None when `body` is not a legacy image; failures of a body that is one propagate.
std::optional<FirmwareInfo> tryParseLegacyFirmware(std::span<const std::uint8_t> body, std::string_view key,
                                                   std::string_view iv);

// The packer image checks: header, data range, original size, digest.
FirmwareInfo parseDecryptedFirmware(std::span<const std::uint8_t> image);

}  // namespace detail
}  // namespace corvantis::serial
