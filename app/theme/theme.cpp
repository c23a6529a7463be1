#include "app/theme/theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPointer>
#include <QScreen>
#include <QToolTip>
#include <array>
#include <cmath>

#include "app/theme/app_style.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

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

QPalette appPalette() {
  QPalette p;
  const QColor text = Qt::white;
  const QColor input = argb(0xCC525770);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, kPageBackground);
    p.setColor(group, QPalette::WindowText, off ? white(0.5) : text);
    p.setColor(group, QPalette::Base, input);
    p.setColor(group, QPalette::AlternateBase, kSurface);
    p.setColor(group, QPalette::Text, off ? white(0.5) : text);
    p.setColor(group, QPalette::PlaceholderText, kSecondaryText);
    p.setColor(group, QPalette::Button, kSecondary);
    p.setColor(group, QPalette::ButtonText, off ? white(0.5) : text);
    p.setColor(group, QPalette::BrightText, text);
    p.setColor(group, QPalette::ToolTipBase, kSurface);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::Highlight, argb(0x33FA8F01));
    p.setColor(group, QPalette::HighlightedText, text);
    p.setColor(group, QPalette::Link, kAccent);
    p.setColor(group, QPalette::LinkVisited, kAccentDeep);
    // The bevel shades the toolkit derives its frames from.
    p.setColor(group, QPalette::Light, QColor(0x57, 0x59, 0x6E));
    p.setColor(group, QPalette::Midlight, QColor(0x47, 0x4D, 0x67));
    p.setColor(group, QPalette::Mid, kSidebar);
    p.setColor(group, QPalette::Dark, QColor(0x1A, 0x1B, 0x2A));
    p.setColor(group, QPalette::Shadow, QColor(0x0E, 0x0F, 0x18));
  }
  return p;
}

namespace {

// Linux: the font DPI the toolkit reports over 96 (what is left of it after the device pixel ratio).
// Windows: the accessibility text size, in per cent.
double systemTextScale() {
#ifdef _WIN32
  DWORD percent = 0, size = sizeof(percent);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                   nullptr, &percent, &size) == ERROR_SUCCESS) {
    return percent / 100.0;
  }
  return 1;
#else
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInch() / 96.0 : 1;
#endif
}

double gTextScale = 1;

// When the system's colours or theme change, Qt gives tooltips the system's palette again (black text on
// Windows) before it tells the windows: ours goes back on then.
class ToolTipPaletteKeeper final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ThemeChange) QToolTip::setPalette(appPalette());
    return false;
  }
};

}  // namespace

double textScale() { return gTextScale; }

void setTextScale(double scale) { gTextScale = std::isfinite(scale) ? std::max(1.0, scale) : 1.0; }

bool installTheme() {
  bool ok = true;
  for (const char* path : {":/fonts/fa-solid-900.ttf", ":/fonts/fa-regular-400.ttf"}) {
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) < 0) ok = false;
  }
  // The design's face is not installed on users' machines: the closest CJK faces there, last the one
  // Windows itself ships.
  QFont::insertSubstitutions(QString::fromLatin1(kFontFamily),
                             {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                              QStringLiteral("Droid Sans Fallback"), QStringLiteral("Microsoft YaHei")});
  setTextScale(systemTextScale());
  QApplication::setStyle(new AppStyle);
  QApplication::setPalette(appPalette());
  QToolTip::setPalette(appPalette());
  static QPointer<ToolTipPaletteKeeper> keeper;  // one per application object, gone with it
  if (!keeper) {
    keeper = new ToolTipPaletteKeeper(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(keeper);
  }
  QToolTip::setFont(textFont(12));
  QApplication::setFont(textFont(14));
  return ok;
}

QFont textFont(double pixelSize, int weight) {
  QFont font(QString::fromLatin1(kFontFamily));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize * gTextScale))));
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
