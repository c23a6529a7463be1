// The store the application makes: on the current loop, over the process-wide bridge.
#include "app/backend/bridge_factory_io.hpp"
#include "app/state/app_store.hpp"
#include "app/state/settings_storage_io.hpp"

namespace corvantis::state {

StoreDeps productionStoreDeps(FileDialog& fileDialog) {
  static FileSettingsStorage settings(defaultSettingsFile());
  return StoreDeps{async::EventLoop::current(), systemWallClock(), createSerialPlatformBridge(), settings, fileDialog,
                   systemFileReader()};
}

namespace {
NoFileDialog& noFileDialog() {
  static NoFileDialog dialog;
  return dialog;
}
}  // namespace

AppStore::AppStore() : AppStore(productionStoreDeps(noFileDialog())) {}

}  // namespace corvantis::state
