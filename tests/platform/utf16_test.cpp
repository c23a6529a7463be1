#include "platform/win32/utf16.hpp"

#include <gtest/gtest.h>

namespace corvantis::win32 {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string text = "COM5 串口 \xF0\x9F\x94\x8C";  // ASCII, CJK, a character beyond the BMP
  const std::u16string wide = toUtf16(text);
  EXPECT_EQ(wide, u"COM5 串口 \U0001F50C");
  EXPECT_EQ(fromUtf16(wide), text);
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"a\xFF" "b", u"a\uFFFDb"},             // not a lead byte
      {"a\xE4\xB8", u"a\uFFFD"},              // truncated at the end
      {"\xE4(b", u"\uFFFD(b"},                // broken by an ASCII byte, which is kept
      {"\xC0\x80", u"\uFFFD"},                // over-long NUL
      {"\xED\xA0\x80", u"\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},        // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(toUtf16Strict(c.utf8), std::nullopt) << c.utf8;
  }
  EXPECT_EQ(fromUtf16(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");  // a lone surrogate
  EXPECT_EQ(fromUtf16(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  EXPECT_EQ(fromUtf16Strict(u"a\xD800" "b"), std::nullopt);
  EXPECT_EQ(fromUtf16Strict(std::u16string(1, u'\xDC00')), std::nullopt);
}

TEST(Utf16, StrictConversionsKeepWellFormedText) {
  EXPECT_EQ(toUtf16Strict("COM5 串口 \xF0\x9F\x94\x8C"), u"COM5 串口 \U0001F50C");
  EXPECT_EQ(fromUtf16Strict(u"COM5 串口 \U0001F50C"), "COM5 串口 \xF0\x9F\x94\x8C");
  EXPECT_EQ(fromUtf16Strict(u""), "");
}

}  // namespace
}  // namespace corvantis::win32
