/*
 * Wraps a QVariantAnimation around one double. setTarget animates from the current value toward
 * the target, and each animation step stores the new value and calls the change callback. setValue
 * stops any animation and jumps straight to the value.
 */
#include "app/widgets/animated_value.hpp"

#include <QPointF>

namespace corvantis::widgets {

namespace {
QEasingCurve cubic(double x1, double y1, double x2, double y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // Builds a single segment from (0, 0) to (1, 1) with the two given control points.
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}
}  // namespace

QEasingCurve easeCurve() { return cubic(0.25, 0.1, 0.25, 1); }
QEasingCurve easeOutCurve() { return cubic(0, 0, 0.58, 1); }
QEasingCurve easeInOutCurve() { return cubic(0.42, 0, 0.58, 1); }
QEasingCurve easeOutCubicCurve() { return QEasingCurve(QEasingCurve::OutCubic); }

AnimatedValue::AnimatedValue(double initial, int durationMs, QEasingCurve curve, std::function<void()> changed)
    : _value(initial), _target(initial), _changed(std::move(changed)) {
  _animation.setDuration(durationMs);
  _animation.setEasingCurve(curve);
  QObject::connect(&_animation, &QVariantAnimation::valueChanged, [this](const QVariant& v) {
    _value = v.toDouble();
    if (_changed) _changed();
  });
}

void AnimatedValue::setTarget(double target) {
  // Repeating the current target leaves a running animation undisturbed.
  if (target == _target) return;
  _target = target;
  _animation.stop();
  _animation.setStartValue(_value);
  _animation.setEndValue(target);
  _animation.start();
}

void AnimatedValue::setValue(double value) {
  _animation.stop();
  _target = value;
  // No callback fires when the value doesn't actually change.
  if (value == _value) return;
  _value = value;
  if (_changed) _changed();
}

}  // namespace corvantis::widgets
