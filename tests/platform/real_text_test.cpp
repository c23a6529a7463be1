/*
 * Checks that realText prints the shortest decimal that reads back as the same double. Whole
 * values get a trailing ".0", and exponents keep a sign and two digits. The sign of -0.0 is kept,
 * and NaN and the infinities are spelled as words.
 */
#include "platform/core/real_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvantis {
namespace {

TEST(RealText, ShortestFormThatReadsBackTheSameValue) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1234.5678, "1234.5678"},   // six significant digits would read 1234.57
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {5, "5.0"},
      {-0.0, "-0.0"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(realText(c.value), c.text);
}

}  // namespace
}  // namespace corvantis
