// The application's entry, which the engine runs inside its view: our loop on the Qt main thread, the
// fonts, the bridge, then the root.
#include <QApplication>
#include <QLayout>
#include <QLocale>
#include <QWidget>
#include <cstdio>
#include <optional>

#include "app/app.hpp"
#include "app/backend/bridge_factory_io.hpp"
#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#include "app/qt_loop.hpp"
#include "app/theme/theme.hpp"
#include "corvantis/app_entry.h"

namespace {

// The loop first and last: the store runs on it from its creation to its disposal.
struct RunningApp {
  corvantis::QtLoop loop;
  std::optional<corvantis::CorvantisApp> app;

  ~RunningApp() {
    app.reset();
    // The process-wide bridge lives on, bound to this loop: its worker's late answers must find its
    // ports closed, not a loop that is gone.
    corvantis::createSerialPlatformBridge().shutDown();
  }
};

}  // namespace

extern "C" CORVANTIS_APP_EXPORT void* corvantisAppMain(const CorvAppStart* start) {
  auto* view = start ? static_cast<QWidget*>(start->view) : nullptr;
  if (!view || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  // Every visible text comes from the store's tables; Qt's own locale stays English (United States).
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (!corvantis::theme::installTheme()) std::fprintf(stderr, "corvantis: the icon fonts did not load\n");
  auto running = new RunningApp;
  // The proxy's availability check reads this flag of the UI worker's bridge instance.
  corvantis::serial::SerialServoBridge::instance().markInitialized();
  running->app.emplace();
  QWidget& shell = running->app->window();
  if (view->layout()) view->layout()->addWidget(&shell);
  else shell.setParent(view);
  shell.show();
  return running;
}

extern "C" CORVANTIS_APP_EXPORT void corvantisAppStop(void* app) {
  delete static_cast<RunningApp*>(app);
}
