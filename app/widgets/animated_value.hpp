#pragma once
// One retargetable animation of one value: a new target starts from the value shown now, so a change
// in the middle of an animation never jumps.

#include <QEasingCurve>
#include <QVariantAnimation>
#include <functional>

namespace corvantis::widgets {

// The named curves of the controls: CSS-like cubic Béziers.
QEasingCurve easeCurve();       // (0.25, 0.1, 0.25, 1)
QEasingCurve easeOutCurve();    // (0, 0, 0.58, 1)
QEasingCurve easeInOutCurve();  // (0.42, 0, 0.58, 1)
QEasingCurve easeOutCubicCurve();

class AnimatedValue {
 public:
  AnimatedValue(double initial, int durationMs, QEasingCurve curve, std::function<void()> changed);

  double value() const { return _value; }
  double target() const { return _target; }
  void setTarget(double target);
  // Jumps without animating.
  void setValue(double value);
  bool running() const { return _animation.state() == QAbstractAnimation::Running; }

 private:
  QVariantAnimation _animation;
  double _value;
  double _target;
  std::function<void()> _changed;
};

}  // namespace corvantis::widgets
