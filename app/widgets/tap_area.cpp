/*
 * Turns raw pointer events into hover, press and tap state for a control. _set is the one place
 * that state changes, and it calls pointerStateChanged only on an actual change. The ToolTip
 * handler finds the deepest child under the pointer that has its own tooltip.
 */
#include "app/widgets/tap_area.hpp"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace corvantis::widgets {

TapArea::TapArea(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

void TapArea::setIgnoresPointer(bool ignores) {
  if (_ignores == ignores) return;
  _ignores = ignores;
  // Ending the ignore restores nothing; hover returns with the next enter.
  if (ignores) _set(false, false);
}

void TapArea::_set(bool hovered, bool pressed) {
  if (hovered == _hovered && pressed == _pressed) return;
  _hovered = hovered;
  _pressed = pressed;
  pointerStateChanged();
}

namespace {

// The innermost visible descendant of `widget` at `pos` (its coordinates) that has a tooltip.
QWidget* tipAt(QWidget* widget, QPoint pos) {
  const QObjectList& children = widget->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {  // topmost first
    auto* child = qobject_cast<QWidget*>(*it);
    if (!child || !child->isVisible() || child->isWindow() || !child->geometry().contains(pos)) continue;
    // Only the topmost child containing the point is searched, and a hit there without any tooltip
    // ends the search rather than falling through to siblings below.
    if (QWidget* inner = tipAt(child, pos - child->pos())) return inner;
    return child->toolTip().isEmpty() ? nullptr : child;
  }
  return nullptr;
}

}  // namespace

bool TapArea::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (QWidget* part = tipAt(this, help->pos())) {
      // Hidden again when the pointer leaves the part: the part itself hears no pointer.
      QToolTip::showText(help->globalPos(), part->toolTip(), this, QRect(part->mapTo(this, QPoint(0, 0)), part->size()));
      return true;
    }
  }
  return QWidget::event(event);
}

void TapArea::enterEvent(QEnterEvent*) {
  // Keeps the press, so leaving and re-entering during a press still completes the tap on a
  // release inside.
  if (!_ignores) _set(true, _pressed);
}

void TapArea::leaveEvent(QEvent*) {
  if (!_ignores) _set(false, _pressed);
}

void TapArea::mousePressEvent(QMouseEvent* event) {
  // The event is accepted even when ignored, so the press does not pass to the parent.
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
