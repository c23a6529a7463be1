#pragma once
// The window's pop-up layer, above the shell and the toasts: while a pop-up is open it covers the whole
// window, and a press outside the pop-up's panel closes it and goes no further.

#include <QWidget>
#include <functional>

namespace corvantis::widgets {

class PopupLayer final : public QWidget {
 public:
  // The window root's layer; made by the shell above everything else.
  explicit PopupLayer(QWidget* root);
  // The layer of `widget`'s window, or null outside a shell.
  static PopupLayer* of(const QWidget* widget);

  // Shows `panel` (the layer takes it) until `close`, a press outside it, or another `open`;
  // `onClosed` runs once when it goes.
  void open(QWidget* panel, std::function<void()> onClosed);
  // `notify` false: the owner is going away and must not hear of it.
  void close(bool notify = true);
  QWidget* panel() const { return _panel; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _panel = nullptr;
  std::function<void()> _onClosed;
};

}  // namespace corvantis::widgets
