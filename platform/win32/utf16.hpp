#pragma once
// UTF-8 <-> UTF-16 for the wide-character Win32 calls. Malformed input becomes U+FFFD; no library of
// ours converts without Qt, and the codecvt facets of the standard library are deprecated.

#include <optional>
#include <string>
#include <string_view>

namespace corvantis::win32 {

std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);
// The same conversions without replacement: none when the input holds a malformed sequence or an
// unpaired surrogate.
std::optional<std::u16string> toUtf16Strict(std::string_view utf8);
std::optional<std::string> fromUtf16Strict(std::u16string_view utf16);

}  // namespace corvantis::win32
