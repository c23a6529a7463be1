#pragma once
// What the window shows: the pixels its last repaints left, unlike grab(), which paints the widget
// afresh. A region nothing repainted keeps what was drawn there before.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

namespace corvantis::testing {

inline QImage onScreen(QWidget* window) {
  QApplication::processEvents();
  return window->screen()->grabWindow(window->winId()).toImage();
}

}  // namespace corvantis::testing
