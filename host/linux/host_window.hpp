#pragma once
// The host's main window on Linux: a Qt top-level window in place of the Win32 one, with the same life.
// It stays hidden until the engine has drawn its first frame, embeds the engine's view, and ends the
// program when it is closed.

#include <QWidget>

#include "corvantis/engine.h"
#include "host/host_setup.hpp"

namespace corvantis::host {

class HostWindow final : public QWidget {
 public:
  explicit HostWindow(EngineProjectSettings settings);
  ~HostWindow() override;

  // Places and sizes the hidden window, then starts the engine in it. False when the engine or its view
  // cannot be made.
  bool open(const QString& title, ClientSize size);
  void setQuitOnWindowClose(bool quit) { _quitOnClose = quit; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool _createViewController();
  void _destroyViewController();
  void _attachChildContent(QWidget* child);

  EngineProjectSettings _settings;
  CorvViewControllerRef _controller = nullptr;
  bool _quitOnClose = false;
};

}  // namespace corvantis::host
