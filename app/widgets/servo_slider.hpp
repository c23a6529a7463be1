#pragma once
// A continuous slider that reports real values while pressed or dragged. After the user moved it, it
// shows its own value until the caller's value catches up, moves elsewhere, or the range changes.

#include <QColor>
#include <functional>
#include <optional>
#include <vector>

#include "app/widgets/animated_value.hpp"
#include "app/widgets/shadow.hpp"

#include <QWidget>

namespace corvantis::widgets {

struct ServoSliderProps {
  double value = 0;
  double min = 0;
  double max = 1;
  std::function<void(double)> onChanged;
  std::optional<QColor> color;
  double glowSpread = 1;
  double glowStrength = 1;
};

class ServoSlider final : public QWidget {
 public:
  explicit ServoSlider(ServoSliderProps props, QWidget* parent = nullptr);
  void setProps(ServoSliderProps props);

  // The value drawn: the slider's own value if set, else the caller's, within the range.
  double shownValue() const;
  double thumbCentreX() const;
  bool dragging() const { return _dragging; }
  bool hovered() const { return _hovered; }
  std::optional<double> localValue() const { return _local; }
  double thumbGlow() const { return _thumbGlow.value(); }
  double trackGlow() const { return _trackGlow.value(); }
  QSize sizeHint() const override { return {200, 18}; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _updateFromDx(double x, bool dragging);
  void _finishInteraction();
  void _retargetGlow();
  void _repaint();
  QRectF _trackRect() const;
  QRectF _disc(double radius) const;
  std::vector<Shadow> _glows() const;

  ServoSliderProps _props;
  std::optional<double> _local;
  bool _dragging = false;
  bool _hovered = false;
  bool _pressed = false;
  AnimatedValue _thumbGlow;
  AnimatedValue _trackGlow;
};

}  // namespace corvantis::widgets
