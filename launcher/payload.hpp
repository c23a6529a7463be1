#pragma once
// The payload archive in the launcher's read-only data, placed there by the build (see payload.cpp.in).

#include <cstdint>
#include <span>

extern "C" const std::uint8_t corvantis_payload_begin[];
extern "C" const std::uint8_t corvantis_payload_end[];

namespace corvantis::launcher {

inline std::span<const std::uint8_t> embeddedPayload() {
  return {corvantis_payload_begin, corvantis_payload_end};
}

}  // namespace corvantis::launcher
