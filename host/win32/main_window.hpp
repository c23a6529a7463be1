#pragma once
// The host's main window: it starts the engine's view controller in itself once it exists, and shows
// itself when the engine has drawn its first frame.

#include "corvantis/engine.h"
#include "host/host_setup.hpp"
#include "host/win32/win32_window.hpp"

namespace corvantis::host {

class MainWindow final : public Win32Window {
 public:
  explicit MainWindow(const EngineProjectSettings& settings);
  ~MainWindow() override;

 protected:
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  void RegisterDropPlugin();

  EngineProjectSettings _settings;
  CorvViewControllerRef _controller = nullptr;
};

}  // namespace corvantis::host
