#pragma once
// What the window shows: the pixels its last repaints left, unlike grab(), which paints the widget
// afresh. A region nothing repainted keeps what was drawn there before.
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QScreen>
#include <QWidget>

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

}  // namespace corvantis::testing
