#pragma once
// The dark theme's values, the text and icon fonts. Sizes are logical pixels.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace corvantis::theme {

// Colours the screens share.
inline const QColor kAccent{0xFA, 0x8F, 0x01};
inline const QColor kAccentDeep{0xE8, 0x80, 0x0A};
inline const QColor kPageBackground{0x1E, 0x1F, 0x31};
inline const QColor kSurface{0x3C, 0x3F, 0x52};
inline const QColor kSidebar{0x34, 0x36, 0x45};
inline const QColor kSecondary{0x57, 0x59, 0x6E};
inline const QColor kError{0xF4, 0x43, 0x36};
inline const QColor kSuccess{0x4C, 0xAF, 0x50};
inline const QColor kMutedLabel{0xB0, 0xBE, 0xC5};
inline const QColor kSecondaryText{0x78, 0x90, 0x9C};
inline const QColor kNavSelected{0x47, 0x4D, 0x67};

// White at a fraction of full opacity (0.12 = the divider white).
QColor white(double opacity);
// An ARGB colour written as 0xAARRGGBB.
QColor argb(unsigned value);

// The text family of every text; it is not installed here, so it is substituted (installTheme).
inline constexpr const char* kFontFamily = "MiSans";
inline constexpr const char* kIconFamily = "Font Awesome 6 Free";

// Loads the icon fonts, substitutes the text family, and makes the dark palette, the application style
// (scroll bars, tooltips) and the text font the application's. Once, after the application object
// exists; false when an icon font could not be loaded.
bool installTheme();

// The dark palette every widget starts from: no role keeps the toolkit's light default.
QPalette appPalette();

// The user's text size as a factor of the normal one (never below 1), read from the system once when
// the theme is installed; every text font is drawn at its size times this.
double textScale();
// Overrides it (tests).
void setTextScale(double scale);

// Text at `pixelSize` logical pixels times the text scale, and a CSS weight (400, 500, 600, 700).
QFont textFont(double pixelSize, int weight = 400);
// The icon font in the set `codePoint` is drawn from, at `pixelSize`.
QFont iconFont(char32_t codePoint, double pixelSize);
QString iconText(char32_t codePoint);
// True for the glyphs drawn from the regular (outlined) set; all others are solid.
bool isRegularIcon(char32_t codePoint);

}  // namespace corvantis::theme
