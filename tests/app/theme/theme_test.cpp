#include "app/theme/theme.hpp"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <cmath>

namespace corvantis::theme {
namespace {

TEST(Theme, IconsComeFromTheSolidFaceExceptTheOutlinedOnes) {
  struct Case {
    char32_t codePoint;
    const char* style;
  };
  for (const Case& c : {Case{0xF0C8, "Regular"}, Case{0xF058, "Regular"}, Case{0xF057, "Regular"},
                        Case{0xF2DB, "Solid"}, Case{0xF071, "Solid"}, Case{0xF14A, "Solid"}, Case{0x2B, "Solid"},
                        Case{0x10FFFF, "Solid"}}) {
    const QFont font = iconFont(c.codePoint, 15);
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), kIconFamily) << std::hex << static_cast<unsigned>(c.codePoint);
    EXPECT_EQ(info.styleName(), c.style) << std::hex << static_cast<unsigned>(c.codePoint);
    EXPECT_EQ(info.pixelSize(), 15);
  }
  // Every glyph the screens use is in its face.
  for (char32_t cp : {0xF2DB, 0xF188, 0xF1DE, 0xF019, 0xF013, 0xF1E6, 0xF078, 0xF077, 0xF00C, 0xF071, 0xF05A, 0xF058,
                      0xF057, 0xF0C8}) {
    EXPECT_TRUE(QRawFont::fromFont(iconFont(cp, 15)).supportsCharacter(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Theme, TextFamilyIsSubstitutedAndSizedInLogicalPixels) {
  const QFont font = textFont(14, 700);
  EXPECT_EQ(font.family(), kFontFamily);
  EXPECT_EQ(font.pixelSize(), 14);
  EXPECT_EQ(QFontInfo(font).family(), "Noto Sans CJK SC");
  EXPECT_TRUE(QFontInfo(textFont(14, 700)).bold());
  EXPECT_EQ(textFont(0).pixelSize(), 1);  // never an invalid size
  EXPECT_EQ(textFont(-3).pixelSize(), 1);
}

TEST(Theme, TextScaleMultipliesEveryTextSizeAndIsNeverBelowOne) {
  setTextScale(1.25);
  EXPECT_EQ(textFont(14).pixelSize(), 18);  // 17.5 rounded
  for (double bad : {0.5, 0.0, -2.0, std::nan("")}) {
    setTextScale(bad);
    EXPECT_EQ(textScale(), 1) << bad;
  }
  EXPECT_EQ(textFont(14).pixelSize(), 14);
}

TEST(Theme, Colours) {
  EXPECT_EQ(argb(0xE01E232C), QColor(0x1E, 0x23, 0x2C, 0xE0));
  EXPECT_EQ(white(0.12).alpha(), 31);
  EXPECT_EQ(kSidebar, QColor(0x34, 0x36, 0x45));
  EXPECT_EQ(kPageBackground, QColor(0x1E, 0x1F, 0x31));
}

}  // namespace
}  // namespace corvantis::theme
