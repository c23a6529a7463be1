/*
 * Runs the engine inside a Qt widget. open sizes and places the window from the client size at the
 * primary screen's DPI, then creates the view controller and embeds the engine's view widget in a
 * layout with no margins. The window is shown only from the engine's first-frame callback. The
 * controller is destroyed on close and in the destructor, and an application font change reloads
 * the engine's system fonts.
 */
#include "host/linux/host_window.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>
#include <utility>

namespace corvantis::host {
namespace {

// Qt's geometry is the client area already: the window manager adds the frame.
WindowSize clientWindowSize(int width, int height) {
  // There is no DPI call, and the plain adjust leaves the rectangle as it is, so the result is the
  // client size plus one in each direction.
  return WindowSizeForClient(width, height, kDefaultDpi, {}, [](win32::Rect*, win32::Dword, win32::Bool, win32::Dword) {
    return win32::Bool{1};
  });
}

}  // namespace

HostWindow::HostWindow(EngineProjectSettings settings) : _settings(std::move(settings)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

HostWindow::~HostWindow() {
  // Before QWidget deletes its children: the application's shell sits in the view.
  _destroyViewController();
}

bool HostWindow::open(const QString& title, ClientSize size) {
  setWindowTitle(title);
  QScreen* screen = QGuiApplication::primaryScreen();
  const unsigned dpi = corvEngineGetDpiForMonitor(screen);
  const auto outer = clientWindowSize(scaleForDpi(size.width, dpi), scaleForDpi(size.height, dpi));
  // The smallest size comes from the minimum client size, not the requested one, so a larger
  // diagnostic size does not raise the minimum.
  auto smallest = clientWindowSize(scaleForDpi(kMinClientWidth, dpi), scaleForDpi(kMinClientHeight, dpi));
  WindowPlacement placement{scaleForDpi(kOriginX, dpi), scaleForDpi(kOriginY, dpi), outer};
  // The screen without its panels: the window and its smallest size fit there.
  if (screen) {
    const QRect available = screen->availableGeometry();
    // Qt's rectangle becomes left, top, right, bottom, with the right and bottom edges exclusive.
    const win32::Rect work{available.left(), available.top(), available.left() + available.width(),
                           available.top() + available.height()};
    placement = FitWorkArea(placement.x, placement.y, outer, work);
    smallest = FitWorkArea(smallest, work);
  }
  move(placement.x, placement.y);
  resize(placement.size.width, placement.size.height);
  setMinimumSize(smallest.width, smallest.height);
  return _createViewController();
}

bool HostWindow::_createViewController() {
  _destroyViewController();
  // The view and its pointers into _settings are needed only for the create call below.
  const EngineProjectView project(_settings);
  _controller = corvViewControllerCreate(width(), height(), corvEngineCreate(project.get()));
  if (!_controller) {
    std::fputs("Failed to create view controller.\n", stderr);
    return false;
  }
  // A controller without an engine or a view is kept rather than destroyed, and open reports
  // failure.
  if (!corvViewControllerGetEngine(_controller) || !corvViewControllerGetView(_controller)) return false;
  // Qt delivers dropped files to the application's widgets itself: no drop plug-in on Linux.
  _attachChildContent(static_cast<QWidget*>(corvViewGetWindow(corvViewControllerGetView(_controller))));
  // this is the callback's context, so the window must outlive the engine; the destructor destroys
  // the controller before QWidget's teardown.
  corvEngineSetNextFrameCallback(
      corvViewControllerGetEngine(_controller), [](void* window) { static_cast<HostWindow*>(window)->showNormal(); },
      this);
  corvViewControllerForceRedraw(_controller);
  return true;
}

void HostWindow::_destroyViewController() {
  if (!_controller) return;
  corvViewControllerDestroy(std::exchange(_controller, nullptr));
}

void HostWindow::_attachChildContent(QWidget* child) {
  layout()->addWidget(child);
  child->setFocus();
}

void HostWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  _destroyViewController();
  // Quitting happens only once main has set the flag, which it does after open succeeds.
  if (_quitOnClose) QCoreApplication::exit(0);
}

bool HostWindow::event(QEvent* event) {
  if (event->type() == QEvent::ApplicationFontChange && _controller) {
    corvEngineReloadSystemFonts(corvViewControllerGetEngine(_controller));
  }
  return QWidget::event(event);
}

}  // namespace corvantis::host
