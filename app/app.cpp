#include "app/app.hpp"

#include "app/qt_file_dialog.hpp"
#include "app/state/app_store.hpp"
#include "app/views/app_root.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis {

CorvantisApp::CorvantisApp()
    : _fileDialog(std::make_unique<QtFileDialog>()),
      _store(std::make_unique<state::AppStore>(state::productionStoreDeps(*_fileDialog))),
      _root(std::make_unique<views::AppRoot>(*_store)) {
  _fileDialog->setParentWindow(_root.get());
  _root->resize(1400, 870);
}

CorvantisApp::~CorvantisApp() {
  // An open file dialog goes with the window and answers "no choice" to the store's pick.
  _root.reset();
  _store->dispose();
  // The failures that disposal hands to waiting operations run as microtasks: let them, then destroy.
  async::EventLoop::current().runReady();
  _store.reset();
}

QWidget& CorvantisApp::window() { return *_root; }

}  // namespace corvantis
