// Fuzz target: the signed-message reader and verifier, with each test key, and the armor and key reader.
// Built for libFuzzer in the fuzz preset and replayed over the fixtures in the normal tests.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/backend/serial/firmware/pgp_verify.hpp"
#include "tests/support/fixture_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvantis;
  static const std::string keys[] = {corvantis::testing::readFixtureText("pgp/ed25519.asc"),
                                     corvantis::testing::readFixtureText("pgp/rsa.asc")};
  const std::span<const std::uint8_t> input(data, size);
  for (const std::string& key : keys) {
    try {
      serial::verifySignedMessageAndExtract(input, key);
    } catch (const serial::PgpVerificationException&) {
    }
  }
  try {
    serial::collectPublicKeyMaterials(serial::parsePgpPackets(
        serial::decodeAsciiArmor(std::string_view(reinterpret_cast<const char*>(data), size))));
  } catch (const serial::PgpVerificationException&) {
  }
  return 0;
}
