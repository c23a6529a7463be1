/*
 * Draws an on/off switch whose track colour and knob position both follow one animated value,
 * `_position`, running from 0 to 1. `setProps` sets the widget's fixed size and retargets that
 * value. A tap only reports the opposite of the given value through `onChanged`, so the knob
 * travels only once the caller passes the new value back.
 */
#include "app/widgets/app_toggle.hpp"

#include <QPainter>

#include "app/theme/theme.hpp"

namespace corvantis::widgets {

namespace {
constexpr double kLightTrack = 0.85;  // white and near-white active colours
}

AppToggle::AppToggle(AppToggleProps props, QWidget* parent)
    : TapArea(parent), _position(props.value ? 1 : 0, 150, QEasingCurve::Linear, [this] { update(); }) {
  setProps(std::move(props));
  setCursor(Qt::PointingHandCursor);
}

void AppToggle::setProps(AppToggleProps props) {
  _props = std::move(props);
  // Negative sizes are clamped to zero.
  setFixedSize(std::max(0, _props.width), std::max(0, _props.height));
  _position.setTarget(_props.value ? 1 : 0);
  update();
}

void AppToggle::tapped() {
  if (_props.onChanged) _props.onChanged(!_props.value);
}

void AppToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = _props.width, h = _props.height, t = _position.value();
  const QColor on = _props.activeColor.value_or(theme::kAccent);
  const QColor off = theme::argb(0x33FFFFFF);
  // Blends each channel, alpha included, from the off colour at t = 0 to the on colour at t = 1;
  // at t = 0.5 each channel is halfway.
  const auto mix = [t](double a, double b) { return a + (b - a) * t; };
  const QColor track = QColor::fromRgbF(static_cast<float>(mix(off.redF(), on.redF())),
                                        static_cast<float>(mix(off.greenF(), on.greenF())),
                                        static_cast<float>(mix(off.blueF(), on.blueF())),
                                        static_cast<float>(mix(off.alphaF(), on.alphaF())));
  p.setPen(Qt::NoPen);
  p.setBrush(track);
  p.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
  // The knob sits 2 px inside the track: at the default 42 x 22 it is 18 across and its left edge
  // moves from 2 to 22.
  const double d = std::max(0.0, h - 4);
  const QRectF knob(2 + t * std::max(0.0, w - 4 - d), 2, d, d);
  p.setBrush(Qt::white);
  p.drawEllipse(knob);
  // On a track as light as the knob, a dark ring keeps the knob visible.
  if (on.lightnessF() > kLightTrack && t > 0) {
    QColor ring = theme::kPageBackground;
    // The ring fades in as the knob travels.
    ring.setAlphaF(static_cast<float>(0.6 * t));
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(knob.adjusted(0.75, 0.75, -0.75, -0.75));
  }
}

}  // namespace corvantis::widgets
