/*
 * Opens a secure firmware file. It reads the little-endian version word, then tries the body as a
 * legacy image: padded AES-256-CBC ciphertext. If the body is not one, it verifies the body as an
 * OpenPGP signed message and decrypts the literal data. Both paths end in parseDecryptedFirmware,
 * which checks the packer header's data range, original size and flash address range, and the
 * SHA-256 of the data area, before copying that area out. The AES and digest helpers wrap the
 * crypto layer and turn its empty results into a FormatException.
 */
#include "app/backend/serial/firmware/firmware_unpacker.hpp"

#include <algorithm>
#include <string>

#include "app/backend/serial/firmware/crypto.hpp"
#include "app/backend/serial/firmware/pgp_verify.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {
namespace {

// The AES block size. Every ciphertext length and every data size must be a multiple of it.
constexpr std::size_t kBlock = 16;
// A legacy body must hold at least a whole header plus the one padding block.
constexpr std::size_t kMinLegacyBody = kSfwHeaderSize + kBlock;

// Reads four bytes as a little-endian value; for example, bytes 01 00 00 00 give 1. Callers check
// the range first: parseSecureFirmware needs at least 4 bytes, and plain is only read after
// passing kMinLegacyBody.
std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

std::vector<std::uint8_t> aes256CbcDecrypt(std::string_view key, std::string_view iv,
                                           std::span<const std::uint8_t> data) {
  // The lengths are checked before the library is called, so a wrong key file fails with a fixed
  // message. The key and IV are used as their raw ASCII bytes.
  if (key.size() != 32) throw FormatException("AES 密钥必须是 32 字节");
  if (iv.size() != 16) throw FormatException("AES IV 必须是 16 字节");
  if (data.size() % kBlock != 0) throw FormatException("AES 数据长度未按块对齐");
  // Empty input gives empty output without calling the library.
  if (data.empty()) return {};
  auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  auto out = crypto::aes256CbcDecrypt(bytes(key), bytes(iv), data);
  if (!out) throw FormatException("AES 解密失败");
  return std::move(*out);
}

// A missing digest, or one that is not 32 bytes, is treated as a failure rather than copied short.
std::array<std::uint8_t, 32> sha256HexInput(std::span<const std::uint8_t> bytes) {
  const auto value = crypto::digest(crypto::Hash::sha256, {bytes});
  if (!value || value->size() != 32) throw FormatException("SHA256 计算失败");
  std::array<std::uint8_t, 32> digest{};
  std::copy(value->begin(), value->end(), digest.begin());
  return digest;
}

namespace detail {

FirmwareInfo parseDecryptedFirmware(std::span<const std::uint8_t> image) {
  const auto [header, headerSize] = parseSfwHeaderFromPackerFormat(image);
  // The sum is 64-bit, so it cannot wrap. For example, offset 0xFFFFFFF0 plus size 0x20 stays
  // above the image size instead of wrapping to 0x10.
  const std::uint64_t end = std::uint64_t{header.dataOffset} + header.dataSize;
  if (header.dataOffset < headerSize || header.dataSize == 0 || header.dataSize % kBlock != 0 || end > image.size()) {
    throw FormatException("Firmware data offset or size exceeds file range");
  }
  // dataSize is the block-aligned length that gets written. originalSize is the length that verify
  // checks, so it must lie in 1..dataSize.
  if (header.originalSize == 0 || header.originalSize > header.dataSize) {
    throw FormatException("Invalid original firmware size");
  }
  // The chunk addresses are 32-bit: data past the end of the address space would be written at 0.
  if (std::uint64_t{header.flashAddress} + header.dataSize > (std::uint64_t{1} << 32)) {
    throw FormatException("Firmware flash address range exceeds 32-bit address space");
  }
  // The vector owns its copy, so FirmwareInfo stays valid after the decrypted buffer is freed.
  const auto area = image.subspan(header.dataOffset, header.dataSize);
  std::vector<std::uint8_t> data(area.begin(), area.end());
  if (sha256HexInput(data) != header.dataDigest) throw FormatException("SHA256 verification failed");
  return FirmwareInfo{header,           std::move(data),   header.flashAddress, header.dataSize,
                      header.crc32,     header.hardwareVersion, header.nvsAddress, header.nvsSize};
}

std::optional<FirmwareInfo> tryParseLegacyFirmware(std::span<const std::uint8_t> body, std::string_view key,
                                                   std::string_view iv) {
  // A body that is too short or not block-aligned cannot be a legacy image. It returns none so
  // that the caller tries the signed-message path instead of failing here.
  if (body.size() < kMinLegacyBody || body.size() % kBlock != 0) return std::nullopt;
  const std::vector<std::uint8_t> plain = aes256CbcDecrypt(key, iv, body);
  // After decryption, a first word other than kSfwHeaderSize means the body was not legacy
  // ciphertext, so it returns none.
  if (u32At(plain, 0) != kSfwHeaderSize) return std::nullopt;
  // From here on, failures throw: a body whose first word matched is treated as legacy.
  FirmwareInfo info = parseDecryptedFirmware(plain);
  const std::uint64_t end = std::uint64_t{info.header.dataOffset} + info.header.dataSize;
  // The plaintext must end exactly one block after dataOffset+dataSize, and that block must be
  // sixteen bytes of value 16. For example, offset 128 and size 4096 require 4240 plaintext bytes.
  const bool padded = plain.size() == end + kBlock &&
                      std::all_of(plain.end() - kBlock, plain.end(), [](std::uint8_t b) { return b == kBlock; });
  if (!padded) throw FormatException("Invalid V1 firmware PKCS7 padding");
  return info;
}

}  // namespace detail

FirmwareInfo parseSecureFirmware(std::span<const std::uint8_t> bytes, const FirmwareKeys& keys) {
  if (bytes.size() < 4) throw FormatException("File too small to contain version header");
  const std::uint32_t version = u32At(bytes, 0);
  if (version != 1) throw FormatException("Unsupported secure firmware version: " + std::to_string(version));
  const auto body = bytes.subspan(4);
  // Legacy is tried first. Only when it returns none is the body read as a signed message, and
  // that path's PgpVerificationException propagates unchanged.
  if (auto legacy = detail::tryParseLegacyFirmware(body, keys.aesKey, keys.aesIv)) return std::move(*legacy);
  const std::vector<std::uint8_t> literal = verifySignedMessageAndExtract(body, keys.trustedPublicKey);
  // The signed literal data has no padding block, so it is decrypted and parsed directly.
  return detail::parseDecryptedFirmware(aes256CbcDecrypt(keys.aesKey, keys.aesIv, literal));
}

}  // namespace corvantis::serial
