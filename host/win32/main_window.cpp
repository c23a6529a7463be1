/*
 * Hooks the engine into the Win32 window. Once the native window exists, it creates the view
 * controller sized to the client area, registers the drop plug-in, embeds the view's window and
 * waits for the first frame to show itself. Messages go to the controller first, and destruction
 * tears the controller down.
 */
#include "host/win32/main_window.hpp"

#include <cstdio>
#include <utility>

#include "corvantis/drop_plugin.h"

namespace corvantis::host {

MainWindow::MainWindow(const EngineProjectSettings& settings) : _settings(settings) {}

MainWindow::~MainWindow() { OnWindowDestroyed(); }

bool MainWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;
  const RECT area = ClientArea();
  // Any earlier controller is destroyed before a new one is made.
  OnWindowDestroyed();
  // The engine copies what it keeps of the settings.
  const EngineProjectView project(_settings);
  _controller = corvViewControllerCreate(area.right - area.left, area.bottom - area.top, corvEngineCreate(project.get()));
  if (!_controller) {
    std::fputs("Failed to create view controller.\n", stderr);
    std::fflush(stderr);
    return false;
  }
  CorvEngineRef engine = corvViewControllerGetEngine(_controller);
  CorvViewRef view = corvViewControllerGetView(_controller);
  if (!engine || !view) return false;
  // The plug-in gets this engine's registrar under its name before the view is attached.
  RegisterDropPlugin();
  AttachChildContent(static_cast<HWND>(corvViewGetWindow(view)));
  // Hidden until then, so that the window never shows an empty client area.
  corvEngineSetNextFrameCallback(engine, [](void* window) { static_cast<MainWindow*>(window)->ShowWindowNormal(); },
                                 this);
  corvViewControllerForceRedraw(_controller);
  return true;
}

void MainWindow::RegisterDropPlugin() {
  corvantisDropPluginRegister(
      corvEngineGetRegistrarForPlugin(corvViewControllerGetEngine(_controller), CORVANTIS_DROP_PLUGIN_NAME));
}

void MainWindow::OnWindowDestroyed() {
  if (_controller) corvViewControllerDestroy(std::exchange(_controller, nullptr));
}

LRESULT MainWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (_controller) {
    intptr_t result = 0;
    // A message the controller handles returns its result there, so the font reload and the base
    // handling below see only the rest.
    if (corvViewControllerHandleTopLevelWindowMessage(_controller, window, message, wparam, lparam, &result)) {
      return result;
    }
  }
  if (message == WM_FONTCHANGE && _controller) corvEngineReloadSystemFonts(corvViewControllerGetEngine(_controller));
  return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}

}  // namespace corvantis::host
