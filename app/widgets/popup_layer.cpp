/*
 * A child of the window root that, while open, covers the root's whole rect, holds one panel and
 * runs that panel's close callback once. A press reaching the layer closes the panel. An event
 * filter on the root refits the layer whenever the root resizes while it is shown.
 */
#include "app/widgets/popup_layer.hpp"

#include <QEvent>
#include <QMouseEvent>

#include "app/widgets/shadow.hpp"

namespace corvantis::widgets {

PopupLayer::PopupLayer(QWidget* root) : QWidget(root) {
  setObjectName("popup-layer");
  setAttribute(Qt::WA_NoSystemBackground);
  ChildShadows::markHost(this);
  hide();
  root->installEventFilter(this);
}

PopupLayer* PopupLayer::of(const QWidget* widget) {
  if (!widget) return nullptr;
  for (QWidget* w : widget->window()->findChildren<QWidget*>(QStringLiteral("popup-layer"))) {
    if (auto* layer = dynamic_cast<PopupLayer*>(w)) return layer;
  }
  return nullptr;
}

void PopupLayer::open(QWidget* panel, std::function<void()> onClosed) {
  // An open panel is closed first, and its owner is told.
  close();
  _panel = panel;
  _onClosed = std::move(onClosed);
  panel->setParent(this);
  setGeometry(parentWidget()->rect());
  show();
  raise();
  panel->show();
}

void PopupLayer::close(bool notify) {
  if (!_panel) return;
  // State is cleared before the callback runs, so the callback may open a new panel.
  QWidget* panel = std::exchange(_panel, nullptr);
  auto onClosed = std::exchange(_onClosed, nullptr);
  hide();
  // Deferred: the close often runs inside a handler of the panel's own rows.
  panel->hide();
  panel->deleteLater();
  if (notify && onClosed) onClosed();
}

void PopupLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  close();
}

void PopupLayer::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

bool PopupLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
    setGeometry(parentWidget()->rect());
  }
  // The root still handles its own resize.
  return false;
}

}  // namespace corvantis::widgets
