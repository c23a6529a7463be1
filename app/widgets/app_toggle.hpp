#pragma once
// A switch that shows the value it is given: a tap reports the opposite, and the knob moves only when
// the caller sets the new value.

#include <QColor>
#include <functional>
#include <optional>

#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

namespace corvantis::widgets {

struct AppToggleProps {
  bool value = false;
  std::function<void(bool)> onChanged;
  std::optional<QColor> activeColor;
  int width = 42;
  int height = 22;
};

class AppToggle final : public TapArea {
 public:
  explicit AppToggle(AppToggleProps props, QWidget* parent = nullptr);
  void setProps(AppToggleProps props);
  // 0 = off, 1 = on; animates between the two.
  double position() const { return _position.value(); }
  QSize sizeHint() const override { return {_props.width, _props.height}; }

 protected:
  void tapped() override;
  void pointerStateChanged() override {}
  void paintEvent(QPaintEvent* event) override;

 private:
  AppToggleProps _props;
  AnimatedValue _position;
};

}  // namespace corvantis::widgets
