#include "app/theme/theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <array>
#include <cmath>

namespace corvantis::theme {

QColor white(double opacity) {
  QColor c(255, 255, 255);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

QColor argb(unsigned value) {
  return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF, (value >> 24) & 0xFF);
}

namespace {

// The outlined glyphs; the solid set is the default and has every glyph we use.
constexpr std::array<char32_t, 3> kRegularIcons{
    0xF058,  // check in a circle (success toast)
    0xF057,  // cross in a circle (error toast)
    0xF0C8,  // empty check box: the solid one is a filled square
};

}  // namespace

bool isRegularIcon(char32_t codePoint) {
  for (char32_t c : kRegularIcons) {
    if (c == codePoint) return true;
  }
  return false;
}

bool installFonts() {
  bool ok = true;
  for (const char* path : {":/fonts/fa-solid-900.ttf", ":/fonts/fa-regular-400.ttf"}) {
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) < 0) ok = false;
  }
  QFont::insertSubstitutions(QString::fromLatin1(kFontFamily),
                             {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                              QStringLiteral("Droid Sans Fallback")});
  QFont base = textFont(14);
  QApplication::setFont(base);
  return ok;
}

QFont textFont(double pixelSize, int weight) {
  QFont font(QString::fromLatin1(kFontFamily));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QFont iconFont(char32_t codePoint, double pixelSize) {
  QFont font(QString::fromLatin1(kIconFamily));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  // One family, two faces: weight 900 is the solid face, 400 the regular one.
  font.setWeight(isRegularIcon(codePoint) ? QFont::Normal : QFont::Black);
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

QString iconText(char32_t codePoint) { return QString::fromUcs4(&codePoint, 1); }

}  // namespace corvantis::theme
