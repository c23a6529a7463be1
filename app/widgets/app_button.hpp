#pragma once
// The shared button: four styles, compact or regular, optionally expanded, with a hover glow, a press
// scale and a disabled state that ignores the pointer.

#include <functional>
#include <optional>

#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

namespace corvantis::widgets {

// `primary`, `secondary` and `danger` first: the position picks the solid fill (`success` green,
// `warning` the accent orange).
enum class AppButtonStyle { primary, secondary, danger, success, warning };

// The fill of a solid style by its position in the enumeration.
QColor solidColor(AppButtonStyle style);

struct AppButtonProps {
  char32_t icon = 0;
  QString label;
  std::function<void()> onPressed;
  AppButtonStyle style = AppButtonStyle::primary;
  bool compact = false;
  bool expand = false;
  bool disabled = false;
  bool showIcon = true;
};

class AppButton final : public TapArea {
 public:
  explicit AppButton(AppButtonProps props, QWidget* parent = nullptr);
  void setProps(AppButtonProps props);
  const AppButtonProps& props() const { return _props; }

  // The hover glow drawn behind the button by its parent; none unless hovered, enabled and not pressed.
  double glow() const { return _glow.value(); }
  double scale() const { return _scale.value(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void tapped() override;
  void pointerStateChanged() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF _contentSize() const;
  void _retarget();

  AppButtonProps _props;
  AnimatedValue _glow;
  AnimatedValue _scale;
};

}  // namespace corvantis::widgets
