#pragma once
// The application style: the toolkit's own style with our dark scroll bars, tooltips and focus look.
//
// Scroll bars are thin (8 px), lie over their content instead of taking layout width, and have no
// arrow buttons and no groove: only a rounded thumb, which fills the whole bar when there is nothing to
// scroll. A scroll area marked with `showScrollBarWhileScrolling` shows its bar only while it moves.

#include <QProxyStyle>

class QAbstractScrollArea;

namespace corvantis::theme {

inline constexpr int kScrollBarExtent = 8;

class AppStyle final : public QProxyStyle {
 public:
  AppStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// The area's bars show while its content scrolls and for a moment after, else not at all.
void showScrollBarWhileScrolling(QAbstractScrollArea& area);

}  // namespace corvantis::theme
