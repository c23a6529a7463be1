/*
 * Tests ServoPageHeader's layout: a 44 px title at the top, and a trailing box named
 * "servo-page-trailing" ending at the header's right edge, 16 px past the title, whose width is
 * its controls' own or, with expand, about the title's width. A long title is elided with its full
 * text as tooltip, which goes when a fitting title replaces it.
 */
#include "app/widgets/servo_page_header.hpp"

#include <gtest/gtest.h>

#include <QApplication>

namespace corvantis::widgets {
namespace {

TEST(ServoPageHeader, TrailingTakesItsWidthOrAnEqualShare) {
  for (bool expand : {false, true}) {
    auto* controls = new QWidget;
    controls->setFixedSize(120, 30);
    ServoPageHeader header("Monitor", controls, expand);
    header.resize(800, 60);
    header.show();
    QApplication::processEvents();
    auto* box = header.findChild<QWidget*>("servo-page-trailing");
    EXPECT_EQ(header.title()->height(), 44);
    EXPECT_EQ(header.title()->y(), 0);
    EXPECT_GE(box->height(), 44);
    EXPECT_EQ(box->geometry().right(), 799);
    EXPECT_EQ(controls->mapTo(&header, QPoint()).x() + 120, 800);  // at the right end
    // The gap is measured from the pixel after the title's right edge to the box's left edge.
    EXPECT_EQ(box->x() - header.title()->geometry().right() - 1, 16) << expand;
    // With expand the title and box share the width left after the gap, within a pixel of each
    // other.
    if (expand) EXPECT_NEAR(box->width(), header.title()->width(), 1);
    else EXPECT_EQ(box->width(), 120);
  }
}

TEST(ServoPageHeader, ALongTitleIsElidedNotWidened) {
  ServoPageHeader header(QString(200, 'W'), nullptr, false);
  header.resize(300, 60);
  header.show();
  QApplication::processEvents();
  EXPECT_LE(header.title()->width(), 300);
  EXPECT_EQ(header.title()->text(), QString(200, 'W'));
  // The text keeps the whole title; only its drawing is cut.
  EXPECT_EQ(header.title()->toolTip(), QString(200, 'W'));  // cut: the whole title on hover
  header.setTitle("Servo ID: 1");
  QApplication::processEvents();
  EXPECT_EQ(header.title()->toolTip(), "");
}

}  // namespace
}  // namespace corvantis::widgets
