#include "app/app.hpp"

#include "app/state/app_store.hpp"
#include "app/views/app_root.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis {

CorvantisApp::CorvantisApp()
    : _store(std::make_unique<state::AppStore>()), _root(std::make_unique<views::AppRoot>(*_store)) {
  _root->resize(1400, 870);
}

CorvantisApp::~CorvantisApp() {
  _root.reset();
  _store->dispose();
  // The failures that disposal hands to waiting operations run as microtasks: let them, then destroy.
  async::EventLoop::current().runReady();
  _store.reset();
}

QWidget& CorvantisApp::window() { return *_root; }

}  // namespace corvantis
