/*
 * A hand-drawn push button built on TapArea. Its props decide style, size and behaviour. Pointer
 * changes retarget two 100 ms animations. The glow feeds both the shadow registered with
 * ChildShadows and an outline drawn in paintEvent, and the press scale applies to the whole
 * painting. sizeHint is measured from the label and icon, and paintEvent shrinks that content when
 * the button is narrower.
 */
#include "app/widgets/app_button.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/theme/theme.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::widgets {

QColor solidColor(AppButtonStyle style) {
  // Positions 2 and 3 pick the error and success colours; every other position, 4 included, falls
  // to the accent.
  switch (static_cast<int>(style)) {
    case 2:
      return theme::kError;
    case 3:
      return theme::kSuccess;
    default:
      return theme::kAccent;
  }
}

namespace {

struct Metrics {
  double padX, padY, labelPx, iconPx;
};

// Paddings and font sizes for compact and regular buttons.
Metrics metricsOf(bool compact) { return compact ? Metrics{12, 6, 13, 13} : Metrics{20, 10, 14, 15}; }

}  // namespace

AppButton::AppButton(AppButtonProps props, QWidget* parent)
    : TapArea(parent),
      _glow(0, 100, QEasingCurve::Linear, [this] { ChildShadows::updateAround(this); update(); }),
      _scale(1, 100, QEasingCurve::Linear, [this] { update(); }) {
  setProps(std::move(props));
  {
    // The shadow's alpha is the colour's own alpha multiplied by the glow, so nothing shows at
    // glow 0; radius 5 matches the painted corners.
    ChildShadows::add({this,
                                   [this] {
                                     QColor c = theme::argb(0xCCFFFFFF);
                                     c.setAlphaF(c.alphaF() * static_cast<float>(_glow.value()));
                                     return std::vector<Shadow>{{c, 6, {}, 0}};
                                   },
                                   [] { return 5.0; }});
  }
}

void AppButton::setProps(AppButtonProps props) {
  // This is compared before the move, while _props still holds the old values. Only these fields
  // affect the size hint, so only they ask the layout to measure again.
  const bool sizeChanged = props.label != _props.label || props.compact != _props.compact ||
                           props.showIcon != _props.showIcon || props.expand != _props.expand;
  _props = std::move(props);
  setIgnoresPointer(_props.disabled);
  setSizePolicy(_props.expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(_props.disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
  if (sizeChanged) updateGeometry();
  _retarget();
  update();
}

QSizeF AppButton::_contentSize() const {
  const auto m = metricsOf(_props.compact);
  const QFontMetricsF label(theme::textFont(m.labelPx, 500));
  double w = label.horizontalAdvance(_props.label);
  double h = label.height();
  if (_props.showIcon) {
    const QFontMetricsF icon(theme::iconFont(_props.icon, m.iconPx));
    // Leaves an 8 px gap between icon and label.
    w += icon.horizontalAdvance(theme::iconText(_props.icon)) + 8;
    h = std::max(h, icon.height());
  }
  return {w, h};
}

QSize AppButton::sizeHint() const {
  const auto m = metricsOf(_props.compact);
  const QSizeF c = _contentSize();
  // Example: a compact button with a 40 px label and a 13 px icon has content 61 px wide and a
  // hint width of 61 + 24 = 85 px.
  return QSize(static_cast<int>(std::ceil(c.width() + 2 * m.padX)), static_cast<int>(std::ceil(c.height() + 2 * m.padY)));
}

// A zero minimum width lets a layout squeeze the button; paintEvent then scales the content down
// to fit.
QSize AppButton::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void AppButton::tapped() {
  // Checked again here so a tap can't fire on a disabled button even if a pointer event reaches
  // it.
  if (!_props.disabled && _props.onPressed) _props.onPressed();
}

void AppButton::pointerStateChanged() { _retarget(); }

void AppButton::_retarget() {
  const bool enabled = !_props.disabled;
  // The glow drops back to 0 while pressed, so only the press scale moves then.
  _glow.setTarget(enabled && hovered() && !pressed() ? 1 : 0);
  _scale.setTarget(enabled && pressed() ? 0.95 : 1);
}

void AppButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The half-pixel inset keeps the 1 px border on whole pixels.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPointF centre = box.center();
  p.translate(centre);
  p.scale(_scale.value(), _scale.value());
  p.translate(-centre);

  // The glow is the parent's (it falls outside); here only its outline over the box.
  QBrush fill;
  QPen border = Qt::NoPen;
  switch (_props.style) {
    case AppButtonStyle::primary: {
      QLinearGradient g(box.topLeft(), box.bottomRight());
      g.setColorAt(0, theme::kAccent);
      g.setColorAt(1, theme::kAccentDeep);
      fill = g;
      border = QPen(theme::kAccent, 1);
      break;
    }
    case AppButtonStyle::secondary:
      fill = theme::kSecondary;
      border = QPen(theme::kSecondary, 1);
      break;
    default:
      // Styles other than primary and secondary get a flat fill and no border.
      fill = solidColor(_props.style);
      break;
  }
  p.setPen(border);
  p.setBrush(fill);
  p.drawRoundedRect(box, 5, 5);
  if (_glow.value() > 0) {
    p.setPen(QPen(theme::white(0.8 * _glow.value()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 5, 5);
  }

  // Content row, centred; scaled down to fit when the button is narrower than its content.
  const auto m = metricsOf(_props.compact);
  const QSizeF content = _contentSize();
  const double room = std::max(0.0, width() - 2 * m.padX);
  // Example: content 100 px wide with 80 px of room gives fit 0.8. Empty content keeps fit at 1,
  // so no division by zero happens.
  const double fit = content.width() > room && content.width() > 0 ? room / content.width() : 1;
  p.setOpacity(_props.disabled ? 0.5 : 1);
  p.translate(centre);
  p.scale(fit, fit);
  // The origin now sits at the content's left end on the box's vertical centre. The drawing below
  // therefore runs from x = 0, with heights centred on y = 0.
  p.translate(-content.width() / 2, 0);
  double x = 0;
  p.setPen(Qt::white);
  if (_props.showIcon) {
    const QFont f = theme::iconFont(_props.icon, m.iconPx);
    const QFontMetricsF fm(f);
    p.setFont(f);
    const QString glyph = theme::iconText(_props.icon);
    p.drawText(QRectF(x, -content.height() / 2, fm.horizontalAdvance(glyph), content.height()), Qt::AlignCenter, glyph);
    x += fm.horizontalAdvance(glyph) + 8;
  }
  p.setFont(theme::textFont(m.labelPx, 500));
  p.drawText(QRectF(x, -content.height() / 2, content.width() - x + 1, content.height()),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, _props.label);
}

}  // namespace corvantis::widgets
