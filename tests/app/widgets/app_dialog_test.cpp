#include "app/widgets/app_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>

namespace corvantis::widgets {
namespace {

// Where the window system draws no transparency the window is cut to its rounded frame: the corners
// outside it are not part of the window, every edge between them is.
TEST(AppDialog, TheWindowIsCutToItsRoundedFrameAtEverySize) {
  AppDialog dialog("Title", nullptr);
  for (const QSize size : {QSize(300, 200), QSize(480, 320)}) {
    SCOPED_TRACE(size.width());
    dialog.resize(size);
    dialog.show();
    QApplication::processEvents();
    const QRegion mask = dialog.mask();
    const int w = size.width(), h = size.height();
    for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(1, 1)})
      EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    for (const QPoint edge : {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2),
                              QPoint(12, 12), QPoint(w / 2, h / 2)})
      EXPECT_TRUE(mask.contains(edge)) << edge.x() << "," << edge.y();
  }
}

}  // namespace
}  // namespace corvantis::widgets
