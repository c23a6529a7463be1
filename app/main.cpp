// The application's entry: Qt, our loop on its main thread, the fonts, the bridge, then the root.
#include <QApplication>
#include <QLocale>
#include <QWidget>
#include <cstdio>

#include "app/app.hpp"
#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#include "app/qt_loop.hpp"
#include "app/theme/theme.hpp"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Every visible text comes from the store's tables; Qt's own locale stays English (United States).
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (!corvantis::theme::installFonts()) std::fprintf(stderr, "corvantis: the icon fonts did not load\n");
  corvantis::QtLoop loop;
  // The proxy's availability check reads this flag of the UI worker's bridge instance.
  corvantis::serial::SerialServoBridge::instance().markInitialized();
  corvantis::CorvantisApp app;
  app.window().show();
  return QApplication::exec();
}
