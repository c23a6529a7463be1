#pragma once
// The firmware reader's cryptography, in one place over libgcrypt: digests, AES-256-CBC decryption,
// signature checks over a given digest and base64. Callers check lengths and formats and word their own
// failures; these functions only answer whether the library did the work.

#include <initializer_list>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvantis::serial::crypto {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

enum class Hash { sha256, sha512 };

// The digest of the parts in order, as if they were one buffer; none when the library fails.
std::optional<Bytes> digest(Hash hash, std::initializer_list<View> parts);

// Decrypts whole 16-byte blocks and removes no padding: the output has the input's length. None when the
// library refuses (a key or IV of the wrong length, data not block-aligned).
std::optional<Bytes> aes256CbcDecrypt(View key, View iv, View data);

// Ed25519 (pure, as OpenPGP uses it: the message is the digest) with a 32-byte key and a 64-byte R || S.
// An S not below the group order fails.
bool verifyEd25519(View publicKey, View message, View signature);

// RSA PKCS#1 v1.5 over `digest` made with `hash`; modulus, exponent and signature are unsigned
// big-endian. A signature not below the modulus fails.
bool verifyRsaPkcs1(View modulus, View exponent, Hash hash, View digest, View signature);

// Standard base64, decoded by the library; none when it reports an error.
std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace corvantis::serial::crypto
