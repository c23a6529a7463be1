#pragma once
// Hover, press and tap of a custom control, shared by buttons, tiles, toggles and the dropdown box.
// A tap completes when the press is released inside the control; a release outside cancels it. While
// the control ignores the pointer (`setIgnoresPointer`) nothing changes and nothing runs. Content that
// takes no pointer, so that the whole control is one target, still shows its tooltips: a control with
// none of its own shows the one of the part under the pointer.

#include <QWidget>

namespace corvantis::widgets {

class TapArea : public QWidget {
 public:
  explicit TapArea(QWidget* parent = nullptr);

  bool hovered() const { return _hovered; }
  bool pressed() const { return _pressed; }
  // Also clears hover and press, so a control disabled under the pointer does not stay lit.
  void setIgnoresPointer(bool ignores);
  bool ignoresPointer() const { return _ignores; }

 protected:
  virtual void tapped() {}
  // Hover or press changed; the default repaints.
  virtual void pointerStateChanged() { update(); }

  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _set(bool hovered, bool pressed);

  bool _hovered = false;
  bool _pressed = false;
  bool _ignores = false;
};

}  // namespace corvantis::widgets
