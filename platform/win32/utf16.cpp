/*
 * Converts between UTF-8 and UTF-16 by decoding each sequence to a code point and encoding it
 * again. One pair of converters serves both the lenient and the strict public calls. The lenient
 * calls put U+FFFD in place of each bad byte, broken sequence or lone surrogate. The strict calls
 * return none at the first one.
 */
#include "platform/win32/utf16.hpp"

#include <cstdint>

namespace corvantis::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Example: U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800 | 0x3D = 0xD83D and the
    // low unit is 0xDC00 | 0x200 = 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

std::optional<std::u16string> convertToUtf16(std::string_view utf8, bool strict) {
  std::u16string out;
  // A sequence of n bytes yields at most n UTF-16 units, so the UTF-8 length is always enough
  // room.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      // A continuation byte (0x80–0xBF) or a byte from 0xF8 up cannot start a sequence. Each such
      // byte becomes one replacement.
      if (strict) return std::nullopt;
      appendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= utf8.size() || (static_cast<std::uint8_t>(utf8[j]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (static_cast<std::uint8_t>(utf8[j]) & 0x3F);
    }
    // The minimum rejects overlong forms; for example, C0 80 decodes to 0, which is below 0x80.
    // The check also rejects values above 0x10FFFF and surrogates written in UTF-8.
    if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      if (strict) return std::nullopt;
      appendUtf16(out, kReplacement);
      // The loop breaks before advancing j, so a byte that broke a sequence is decoded again on
      // its own. Example: E2 41 gives U+FFFD and then 'A'.
      i = j;  // past the sequence, or at the byte that broke it
      continue;
    }
    appendUtf16(out, c);
    i = j;
  }
  return out;
}

std::optional<std::string> convertFromUtf16(std::u16string_view utf16, bool strict) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return std::nullopt;
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace

// The lenient converters never return none, so the dereference always finds a value.
std::u16string toUtf16(std::string_view utf8) { return *convertToUtf16(utf8, false); }
std::string fromUtf16(std::u16string_view utf16) { return *convertFromUtf16(utf16, false); }
std::optional<std::u16string> toUtf16Strict(std::string_view utf8) { return convertToUtf16(utf8, true); }
std::optional<std::string> fromUtf16Strict(std::u16string_view utf16) { return convertFromUtf16(utf16, true); }

}  // namespace corvantis::win32
