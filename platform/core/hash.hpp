#pragma once
// Hashes of composite values.

#include <cstddef>
#include <functional>

namespace corvantis {

// Combines hashes in order.
inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Hash of a double consistent with ==: 0.0 and -0.0 hash alike.
inline std::size_t hashDouble(double v) { return std::hash<double>{}(v == 0.0 ? 0.0 : v); }

}  // namespace corvantis
