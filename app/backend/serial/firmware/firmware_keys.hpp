#pragma once
// The firmware reader's keys: the AES-256 key and initialisation vector that open a firmware image and
// the trusted OpenPGP public key that signed firmware must verify with. They are delivered with the
// application as a configuration file beside it, never built into the code:
//
//   firmware_keys.json
//   {
//     "aesKey": "<32 ASCII characters>",
//     "aesIv": "<16 ASCII characters>",
//     "trustedPublicKey": "-----BEGIN PGP PUBLIC KEY BLOCK-----\n...\n-----END PGP PUBLIC KEY BLOCK-----\n"
//   }
//
// The lengths are checked where the keys are used. No failure text ever quotes a key value.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvantis::serial {

struct FirmwareKeys {
  std::string aesKey;
  std::string aesIv;
  std::string trustedPublicKey;

  bool operator==(const FirmwareKeys&) const = default;
};

inline constexpr std::string_view kFirmwareKeysFileName = "firmware_keys.json";

// From the file's text; a FormatException when it is no JSON object with the three strings.
FirmwareKeys parseFirmwareKeys(std::string_view jsonText);

// From `folder`/firmware_keys.json; a StateError when the file cannot be read.
FirmwareKeys loadFirmwareKeys(const std::filesystem::path& folder);

}  // namespace corvantis::serial
