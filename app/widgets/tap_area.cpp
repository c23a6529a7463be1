#include "app/widgets/tap_area.hpp"

#include <QMouseEvent>

namespace corvantis::widgets {

TapArea::TapArea(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

void TapArea::setIgnoresPointer(bool ignores) {
  if (_ignores == ignores) return;
  _ignores = ignores;
  if (ignores) _set(false, false);
}

void TapArea::_set(bool hovered, bool pressed) {
  if (hovered == _hovered && pressed == _pressed) return;
  _hovered = hovered;
  _pressed = pressed;
  pointerStateChanged();
}

void TapArea::enterEvent(QEnterEvent*) {
  if (!_ignores) _set(true, _pressed);
}

void TapArea::leaveEvent(QEvent*) {
  if (!_ignores) _set(false, _pressed);
}

void TapArea::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (_ignores || event->button() != Qt::LeftButton) return;
  _set(true, true);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (_ignores || event->button() != Qt::LeftButton || !_pressed) return;
  const bool inside = rect().contains(event->position().toPoint());
  _set(inside, false);
  if (inside) tapped();
}

void TapArea::hideEvent(QHideEvent*) { _set(false, false); }

}  // namespace corvantis::widgets
