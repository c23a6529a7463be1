/*
 * Checks the theme's fonts and colours and the app style's scroll bar. It covers the icon face
 * chosen for each code point, text fonts sized in logical pixels and scaled, the palette colours
 * as they appear in a rendered item view, and how a vertical bar's parts are laid out.
 */
#include "app/theme/theme.hpp"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QStyleOptionSlider>

#include "app/theme/app_style.hpp"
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
  // The first three code points pick the outlined face; every other one, including a plain ASCII
  // plus and the largest Unicode code point, gets the solid face.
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
    // QRawFont checks the face the font actually resolves to, so this fails if that face has no
    // glyph for the code point.
    EXPECT_TRUE(QRawFont::fromFont(iconFont(cp, 15)).supportsCharacter(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Theme, TextFamilyIsSubstitutedAndSizedInLogicalPixels) {
  const QFont font = textFont(14, 700);
  EXPECT_EQ(font.family(), kFontFamily);
  EXPECT_EQ(font.pixelSize(), 14);
  // The font carries the theme's family name, while the family actually matched is the substituted
  // CJK family.
  EXPECT_EQ(QFontInfo(font).family(), "Noto Sans CJK SC");
  EXPECT_TRUE(QFontInfo(textFont(14, 700)).bold());
  // A size of zero or below is clamped to one pixel, because Qt does not accept a pixel size below
  // one.
  EXPECT_EQ(textFont(0).pixelSize(), 1);  // never an invalid size
  EXPECT_EQ(textFont(-3).pixelSize(), 1);
}

TEST(Theme, TextScaleMultipliesEveryTextSizeAndIsNeverBelowOne) {
  setTextScale(1.25);
  // 14 × 1.25 = 17.5, which rounds to 18.
  EXPECT_EQ(textFont(14).pixelSize(), 18);  // 17.5 rounded
  // A scale below one, zero, negative or NaN is rejected and reset to 1, so textFont(14) is back
  // to 14 afterwards.
  for (double bad : {0.5, 0.0, -2.0, std::nan("")}) {
    setTextScale(bad);
    EXPECT_EQ(textScale(), 1) << bad;
  }
  EXPECT_EQ(textFont(14).pixelSize(), 14);
}

TEST(Theme, Colours) {
  // argb takes alpha from the top byte and red, green and blue from the three bytes below it.
  EXPECT_EQ(argb(0xE01E232C), QColor(0x1E, 0x23, 0x2C, 0xE0));
  // 0.12 × 255 = 30.6, which rounds to 31.
  EXPECT_EQ(white(0.12).alpha(), 31);
  EXPECT_EQ(kSidebar, QColor(0x34, 0x36, 0x45));
  EXPECT_EQ(kPageBackground, QColor(0x1E, 0x1F, 0x31));
}

// An item view (the file dialog's list, say) fills its empty area with the input colour and its
// alternate rows with the surface; both are dark, so only the pixels tell them apart.
TEST(Theme, ItemViewsFillFromTheInputAndSurfaceColours) {
  QListWidget list;
  list.setPalette(appPalette());
  list.setFrameShape(QFrame::NoFrame);
  list.setAlternatingRowColors(true);
  list.addItems({"", ""});
  list.resize(200, 200);
  const QImage image = list.grab().toImage();
  const QColor input = argb(0xCC525770);
  const auto over = [&](int top, int bottom) {
    // Blends one channel of the translucent input colour over the page background as top × alpha +
    // bottom × (1 − alpha), predicting the colour of the list's empty area.
    return static_cast<int>(std::lround(top * input.alphaF() + bottom * (1 - input.alphaF())));
  };
  const QColor expected(over(input.red(), kPageBackground.red()), over(input.green(), kPageBackground.green()),
                        over(input.blue(), kPageBackground.blue()));
  // Near the bottom, below both rows, only the view's empty-area fill shows; the tolerance of 2
  // allows for rounding in the blend.
  const QColor empty = image.pixelColor(100, 190);
  EXPECT_NEAR(empty.red(), expected.red(), 2);
  EXPECT_NEAR(empty.green(), expected.green(), 2);
  EXPECT_NEAR(empty.blue(), expected.blue(), 2);
  const int secondRow = list.visualItemRect(list.item(1)).center().y();
  EXPECT_EQ(image.pixelColor(100, secondRow), kSurface);
}

// A vertical bar's thumb takes the page's share of the bar, at least 24 px, and its parts tile the bar
// at every position.
TEST(Theme, ScrollBarThumbTakesThePagesShareAndThePartsFillTheBar) {
  const AppStyle style;
  struct Case {
    int maximum, pageStep, thumb;
  } cases[] = {{100, 100, 100}, {300, 100, 50}, {0, 100, 200}, {100000, 10, 24}};
  for (const auto& c : cases) {
    for (const int position : {0, c.maximum / 2, c.maximum}) {
      SCOPED_TRACE(testing::Message() << "maximum " << c.maximum << " page " << c.pageStep << " at " << position);
      QStyleOptionSlider bar;
      bar.rect = QRect(0, 0, 8, 200);
      bar.orientation = Qt::Vertical;
      bar.minimum = 0;
      bar.maximum = c.maximum;
      bar.pageStep = c.pageStep;
      bar.sliderPosition = bar.sliderValue = position;
      const auto part = [&](QStyle::SubControl sub) { return style.subControlRect(QStyle::CC_ScrollBar, &bar, sub); };
      const QRect before = part(QStyle::SC_ScrollBarSubPage), thumb = part(QStyle::SC_ScrollBarSlider),
                  after = part(QStyle::SC_ScrollBarAddPage);
      EXPECT_EQ(thumb.height(), c.thumb);
      EXPECT_EQ(before.top(), 0);
      // The sub page, thumb and add page stack with no gap or overlap, from 0 down to the bar's
      // 200 px height.
      EXPECT_EQ(thumb.top(), before.top() + before.height());
      EXPECT_EQ(after.top(), thumb.top() + thumb.height());
      EXPECT_EQ(after.top() + after.height(), 200);
      if (position == 0) {
        EXPECT_EQ(before.height(), 0);
      }
      if (position == c.maximum) {
        EXPECT_EQ(after.height(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace corvantis::theme
