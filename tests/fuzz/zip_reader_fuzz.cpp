// Fuzz target: the launcher's ZIP reader over any bytes: the central directory walk, then every entry
// read through. Built for libFuzzer in the fuzz preset and replayed over its seeds in the normal tests.
#include <cstdint>
#include <span>

#include "launcher/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvantis::launcher;
  try {
    const ZipArchive archive(std::span(data, size));
    for (const auto& entry : archive.entries()) {
      try {
        archive.read(entry, [](std::span<const std::uint8_t>) {});
      } catch (const ZipError&) {
      }
    }
  } catch (const ZipError&) {
  }
  return 0;
}
