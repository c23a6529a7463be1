#pragma once
// Pointer input through the window, as a user's would arrive: it goes through the overlays, unlike an
// event sent to a widget directly.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace corvantis::testing {

inline QPoint inWindow(const QWidget* w, QPoint local) { return w->mapTo(w->window(), local); }
inline QPoint centreOf(const QWidget* w) { return inWindow(w, w->rect().center()); }

// Twice, from a pixel beside: the first move into a window that has not seen the pointer yet only
// enters the window, and a move to where the pointer already is does nothing.
inline void moveTo(QWidget* window, QPoint p) {
  for (QPoint step : {p + QPoint(1, 1), p}) {
    QTest::mouseMove(window->windowHandle(), step);
    QApplication::processEvents();
  }
}
inline void press(QWidget* window, QPoint p) {
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
  QApplication::processEvents();
}
inline void release(QWidget* window, QPoint p) {
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
  QApplication::processEvents();
}
inline void click(QWidget* window, QPoint p) {
  moveTo(window, p);
  press(window, p);
  release(window, p);
}

}  // namespace corvantis::testing
