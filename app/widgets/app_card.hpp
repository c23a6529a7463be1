#pragma once
// A surface card with an optional heading (title at the left, icon at the right) over its content; it
// lights up while hovered and has no tap action.

#include <QLabel>

#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

namespace corvantis::widgets {

class AppCard final : public TapArea {
 public:
  // The card takes ownership of `child`.
  AppCard(QString title, char32_t icon, QWidget* child, QWidget* parent = nullptr);
  void setTitle(QString title, char32_t icon);
  double hoverLevel() const { return _hover.value(); }

 protected:
  void pointerStateChanged() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* _heading;
  QLabel* _title;
  QLabel* _icon;
  QWidget* _child;
  AnimatedValue _hover;
};

}  // namespace corvantis::widgets
