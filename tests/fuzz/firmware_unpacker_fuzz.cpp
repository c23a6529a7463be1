// Fuzz target: the secure firmware file reader with the test configuration, and the packer image checks
// on the input taken as plaintext (through a file, random bytes rarely get past decryption). Built for
// libFuzzer in the fuzz preset and replayed over the fixtures in the normal tests.
#include <cstdint>

#include "app/backend/serial/firmware/firmware_unpacker.hpp"
#include "app/backend/serial/firmware/pgp_verify.hpp"
#include "platform/core/failure.hpp"
#include "tests/support/fixture_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvantis;
  static const serial::FirmwareKeys keys = serial::loadFirmwareKeys(corvantis::testing::fixturePath("sfw"));
  try {
    serial::parseSecureFirmware(std::span(data, size), keys);
  } catch (const FormatException&) {
  } catch (const serial::PgpVerificationException&) {
  }
  try {
    serial::detail::parseDecryptedFirmware(std::span(data, size));
  } catch (const FormatException&) {
  }
  return 0;
}
