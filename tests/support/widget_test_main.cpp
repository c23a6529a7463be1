// gtest main for control and screen tests: a QApplication on the offscreen platform unless one is
// chosen, with the application's fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "app/theme/theme.hpp"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (!corvantis::theme::installTheme()) {
    std::fprintf(stderr, "the icon fonts did not load\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
