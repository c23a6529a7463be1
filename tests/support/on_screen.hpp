#pragma once
// What the window shows: the pixels its last repaints left, unlike grab(), which paints the widget
// afresh. A region nothing repainted keeps what was drawn there before.
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <vector>

#include "app/theme/theme.hpp"

namespace corvantis::testing {

class OnScreen {
 public:
  explicit OnScreen(QWidget* window) : _ratio(window->devicePixelRatioF()) {
    QApplication::processEvents();
    // The offscreen platform's backing store is an image; its screen grab is cut to the logical size in
    // device pixels when scaled.
    if (const auto* image = dynamic_cast<const QImage*>(window->backingStore()->paintDevice())) {
      _image = *image;
    } else {
      _image = window->screen()->grabWindow(window->winId()).toImage();
    }
  }
  // The device pixel at the top left of a logical one.
  QColor pixelColor(QPoint logical) const {
    return _image.pixelColor(QPoint(static_cast<int>(logical.x() * _ratio), static_cast<int>(logical.y() * _ratio)));
  }
  QColor pixelColor(int x, int y) const { return pixelColor(QPoint(x, y)); }

 private:
  double _ratio;
  QImage _image;
};

inline OnScreen onScreen(QWidget* window) { return OnScreen(window); }

// The points of a control's frame at both of its 2 px, along each side, away from the rounded corners.
inline std::vector<QPoint> framePoints(const QWidget* control) {
  const QRect r(control->mapTo(control->window(), QPoint(0, 0)), control->size());
  std::vector<QPoint> out;
  for (int inset : {0, 1}) {
    for (int x = r.left() + 8; x <= r.right() - 8; x += 4) {
      out.emplace_back(x, r.top() + inset);
      out.emplace_back(x, r.bottom() - inset);
    }
    for (int y = r.top() + 8; y <= r.bottom() - 8; y += 4) {
      out.emplace_back(r.left() + inset, y);
      out.emplace_back(r.right() - inset, y);
    }
  }
  return out;
}

inline bool isAccent(QColor c) {
  const QColor a = theme::kAccent;
  return std::abs(c.red() - a.red()) <= 12 && std::abs(c.green() - a.green()) <= 12 && std::abs(c.blue() - a.blue()) <= 12;
}

// How many of the frame's points are accent, and how many are not.
struct FrameAccent {
  int accent = 0;
  int other = 0;
};
inline FrameAccent frameAccent(const OnScreen& screen, const QWidget* control) {
  FrameAccent out;
  for (QPoint p : framePoints(control)) (isAccent(screen.pixelColor(p)) ? out.accent : out.other) += 1;
  return out;
}

}  // namespace corvantis::testing
