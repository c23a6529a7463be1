#pragma once
// The one text form of a real number in records and diagnostics: the shortest digits that read back as
// the same value, with ".0" on whole numbers, and NaN, Infinity and -Infinity spelt out.

#include <string>

namespace corvantis {

std::string realText(double value);

}  // namespace corvantis
