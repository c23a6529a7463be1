/*
 * Paints and drives a horizontal slider. Pointer positions map to values in [min, max], which are
 * reported through onChanged and held as a local value. Two animated glow levels follow hover and
 * drag. The glows and the thumb's drop shadow are handed to ChildShadows, whose layer in the host
 * paints them behind the slider, so each change asks for a repaint of both the widget and the host
 * area around it.
 */
#include "app/widgets/servo_slider.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/theme/theme.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::widgets {

namespace {

constexpr double kInset = 9;
constexpr double kEpsilon = 1e-6;

// lo > hi can come from a caller: no std::clamp (undefined then); NaN becomes lo.
double clampTo(double x, double lo, double hi) {
  if (std::isnan(x)) return lo;
  // With lo > hi the result is hi, e.g. clampTo(5, 3, 1) gives 1.
  return std::min(std::max(x, lo), hi);
}

QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A blur given as a Gaussian sigma, for the shadow cache that takes the toolkit's blur radius.
double blurForSigma(double sigma) { return std::max(0.0, (sigma - 0.5) / 0.57735); }

}  // namespace

ServoSlider::ServoSlider(ServoSliderProps props, QWidget* parent)
    : QWidget(parent), _props(std::move(props)), _thumbGlow(0, 200, easeCurve(), [this] { _repaint(); }),
      _trackGlow(0, 200, easeCurve(), [this] { _repaint(); }) {
  setFixedHeight(18);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // Registers the glow source; radius 9 matches the thumb disc and is the fallback for shadows
  // without their own corner radius.
  ChildShadows::add({this, [this] { return _glows(); }, [] { return 9.0; }});
}

void ServoSlider::setProps(ServoSliderProps props) {
  const bool rangeChanged = props.min != _props.min || props.max != _props.max;
  const double previous = _props.value;
  _props = std::move(props);
  if (!_dragging && _local) {
    // The local value is dropped once the caller takes over: the range changed, the caller's value
    // reached it within 1e-6, or the caller's value moved away from its previous one. Example:
    // with local 0.4 and the caller staying at 0.2, 0.4 keeps showing; a caller going from 0.2 to
    // 0.4, or from 0.2 to 0.7, clears it.
    if (rangeChanged || std::abs(_props.value - *_local) <= kEpsilon || std::abs(_props.value - previous) > kEpsilon) {
      _local.reset();
    }
  }
  _repaint();  // the thumb's shadow moves with it
}

double ServoSlider::shownValue() const { return clampTo(_local.value_or(_props.value), _props.min, _props.max); }

double ServoSlider::thumbCentreX() const {
  const double span = _props.max - _props.min;
  // A zero span puts the thumb at the left inset; otherwise the fraction of the range is spread
  // over the width less 9 px at each end.
  const double f = span == 0 ? 0 : clampTo((shownValue() - _props.min) / span, 0, 1);
  return kInset + f * std::max(0.0, width() - 2 * kInset);
}

void ServoSlider::_updateFromDx(double x, bool dragging) {
  const double w = width();
  // When the widget is too narrow to map a position to a value, the press changes nothing.
  if (w <= 2 * kInset) return;
  const double xClamped = clampTo(x, kInset, w - kInset);
  // Example: width 218 leaves 200 px, so x = 109 gives fraction 0.5, and with min 0 and max 10 the
  // value is 5.
  double v = _props.min + (_props.max - _props.min) * (xClamped - kInset) / (w - 2 * kInset);
  v = clampTo(v, _props.min, _props.max);
  const double current = _local.value_or(shownValue());
  // An unchanged value with an unchanged drag state reports nothing, so moves within one value do
  // not repeat onChanged.
  if (v == current && _dragging == dragging) return;
  _dragging = dragging;
  _local = v;
  _retargetGlow();
  _repaint();
  if (_props.onChanged) _props.onChanged(v);
}

void ServoSlider::_finishInteraction() {
  // Pins the local value to what is shown, so the thumb stays where the user left it until
  // setProps sees the caller's value.
  _local = shownValue();
  _dragging = false;
  _retargetGlow();
  update();
}

void ServoSlider::_retargetGlow() {
  // Dragging outranks hover: full glow while dragging, 0.65 and 0.72 while only hovered, none
  // otherwise.
  _thumbGlow.setTarget(_dragging ? 1 : _hovered ? 0.65 : 0);
  _trackGlow.setTarget(_dragging ? 1 : _hovered ? 0.72 : 0);
}

void ServoSlider::enterEvent(QEnterEvent*) {
  if (_hovered) return;
  _hovered = true;
  _retargetGlow();
  update();
}

void ServoSlider::leaveEvent(QEvent*) {
  const bool changed = _hovered;
  _hovered = false;
  _dragging = false;
  _retargetGlow();
  if (changed) update();
}

void ServoSlider::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  _pressed = true;
  _updateFromDx(event->position().x(), true);
}

void ServoSlider::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (_pressed) _updateFromDx(event->position().x(), true);
}

void ServoSlider::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !_pressed) return;
  _pressed = false;
  _finishInteraction();
}

void ServoSlider::_repaint() {
  // Makes the host's layer repaint the glows around the widget, then repaints the slider itself.
  ChildShadows::updateAround(this, 32);
  update();
}

QRectF ServoSlider::_trackRect() const {
  return QRectF(kInset, height() / 2.0 - 4, std::max(0.0, width() - 2 * kInset), 8);
}

QRectF ServoSlider::_disc(double r) const {
  const QPointF c(thumbCentreX(), height() / 2.0);
  return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r);
}

std::vector<Shadow> ServoSlider::_glows() const {
  const double tr = clampTo(_trackGlow.value(), 0, 1), th = clampTo(_thumbGlow.value(), 0, 1);
  const double s = clampTo(_props.glowSpread, 0, 1), k = _props.glowStrength;
  const auto whiteGlow = [k](double base, double g) {
    return QColor(255, 255, 255, static_cast<int>(std::lround(clampTo(base * g * k, 0, 255))));
  };
  std::vector<Shadow> out;
  if (width() <= 0 || height() <= 0) return out;
  if (tr > 0) {
    // The track glow grows with its level and the spread; at tr = 1 and s = 1 the track rect grows
    // 2 px on each side, with corner radius 6.
    const double grow = (1 + tr) * s;
    out.push_back({whiteGlow(204, tr), blurForSigma((4 * tr + 4) * s), {}, 0,
                   _trackRect().adjusted(-grow, -grow, grow, grow), 4 + grow});
  }
  // The thumb's drop shadow is always present, 2 px below the disc, and darkens and blurs more as
  // the thumb glow rises.
  out.push_back({mix(theme::argb(0x66000000), theme::argb(0x99000000), th), blurForSigma(4 * th + 4), {}, 0,
                 _disc(9).translated(0, 2), 9.0});
  if (th > 0) {
    const double r = 9 + 1.4 * th * s;
    out.push_back({whiteGlow(230, th), blurForSigma((2 * th + 3) * s), {}, 0, _disc(r), r});
  }
  return out;
}

void ServoSlider::paintEvent(QPaintEvent*) {
  const double w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double tr = clampTo(_trackGlow.value(), 0, 1), th = clampTo(_thumbGlow.value(), 0, 1);
  // The glows and the thumb's shadow fall outside: the parent paints them (_glows).
  const QRectF track = _trackRect();
  p.setPen(QPen(mix(theme::white(0.1), theme::white(0.3), tr), 1));
  p.setBrush(theme::white(0.2));
  p.drawRoundedRect(track, 4, 4);

  const auto disc = [this](double r) { return _disc(r); };
  p.setPen(Qt::NoPen);
  p.setBrush(_props.color.value_or(theme::kSecondary));
  p.drawEllipse(disc(9));
  // Draws a 2 px ring of radius 8 over the radius 9 disc, brighter as the thumb glow rises.
  p.setPen(QPen(mix(theme::white(0.3), theme::white(0.7), th), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(disc(8));
}

}  // namespace corvantis::widgets
