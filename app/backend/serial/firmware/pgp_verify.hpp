#pragma once
// Checks a binary OpenPGP signed message against one trusted public key and returns the literal data it
// carries: RFC 4880 packet framing and version 4 document signatures over SHA-256 or SHA-512, by EdDSA
// (Ed25519, the RFC 9580 legacy encoding) or RSA PKCS#1 v1.5 keys. A verifier only: it never signs, never
// reads a keyring and never decompresses (stored "compression" is flattened, nothing else is accepted).
//
// The trusted key is configuration text (an ASCII-armored public key block), decoded on every call; the
// functions keep no state. All offsets and lengths are 64-bit and checked before use: hostile input fails
// with a PgpVerificationException, never reads out of bounds, and nested packets are walked without
// recursion.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/failure.hpp"

namespace corvantis::serial {

// A signature check that failed; its text form is its message.
class PgpVerificationException : public Failure {
 public:
  using Failure::Failure;
};

// One packet: a view into the bytes it was parsed from, which must outlive it.
struct PgpPacket {
  int tag = 0;
  std::span<const std::uint8_t> raw;  // header and body
  std::size_t headerLength = 0;

  std::span<const std::uint8_t> body() const { return raw.subspan(headerLength); }
};

struct Ed25519KeyMaterial {
  std::array<std::uint8_t, 32> publicKey{};
  bool operator==(const Ed25519KeyMaterial&) const = default;
};

// Modulus and public exponent as big-endian magnitudes without leading zero bytes.
struct RsaKeyMaterial {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> exponent;
  bool operator==(const RsaKeyMaterial&) const = default;
};

using PublicKeyMaterial = std::variant<Ed25519KeyMaterial, RsaKeyMaterial>;

// The literal data of `message` once one of its signatures verifies with `trustedPublicKey`. A message of
// more than 64 packets (counting those inside stored compression) or with stored compression nested more
// than 8 deep fails before any signature is looked at.
std::vector<std::uint8_t> verifySignedMessageAndExtract(std::span<const std::uint8_t> message,
                                                        std::string_view trustedPublicKey);

// The binary packets of an ASCII-armored block (the armor checksum is not checked).
std::vector<std::uint8_t> decodeAsciiArmor(std::string_view armoredText);

// The packets of `bytes` in order, views into it.
std::vector<PgpPacket> parsePgpPackets(std::span<const std::uint8_t> bytes);

// The version 4 primary keys and subkeys of `packets` that a signature can be checked with, in order.
std::vector<PublicKeyMaterial> collectPublicKeyMaterials(const std::vector<PgpPacket>& packets);

namespace detail {

// A version 4 signature's fields; the views point into the signature packet's body.
struct SigFields {
  int signatureType = 0;
  int publicKeyAlgorithm = 0;
  int hashAlgorithm = 0;
  std::span<const std::uint8_t> hashedPart;  // the body from its start to the end of the hashed subpackets
  std::uint16_t left16 = 0;
  std::span<const std::uint8_t> signature;  // the MPIs
};

// None when the body is no usable version 4 document signature; a failure when it is cut short.
std::optional<SigFields> parseV4Signature(std::span<const std::uint8_t> body);

// The MPI at `position` as a big-endian magnitude without leading zero bytes; moves `position` past it.
std::vector<std::uint8_t> readMpiValue(std::span<const std::uint8_t> body, std::size_t& position);

// The file content of a literal data packet's body.
std::span<const std::uint8_t> literalContent(std::span<const std::uint8_t> literalBody);

// Neither fails: any error inside answers false.
bool verifyEd25519(const Ed25519KeyMaterial& key, std::span<const std::uint8_t> digest,
                   std::span<const std::uint8_t> signature);
bool verifyRsa(const RsaKeyMaterial& key, std::span<const std::uint8_t> digest,
               std::span<const std::uint8_t> signature, int hashAlgorithm);

}  // namespace detail
}  // namespace corvantis::serial
