// The store the application makes: on the current loop, over the process-wide bridge.
#include "app/backend/bridge_factory_io.hpp"
#include "app/state/app_store.hpp"
#include "app/state/settings_storage_io.hpp"

namespace corvantis::state {

namespace {

StoreDeps productionDeps() {
  static FileSettingsStorage settings(defaultSettingsFilePath());
  static NoFileDialog dialog;
  return StoreDeps{async::EventLoop::current(), systemWallClock(), createSerialPlatformBridge(), settings, dialog,
                   systemFileReader()};
}

}  // namespace

AppStore::AppStore() : AppStore(productionDeps()) {}

}  // namespace corvantis::state
