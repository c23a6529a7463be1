#include "app/widgets/shadow.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/on_screen.hpp"

namespace corvantis::widgets {
namespace {

using namespace corvantis::testing;

// A window (the shadows' host) with a 40 px box that casts a black shadow, blur 4, all round it.
struct ShadowTest : ::testing::Test {
  QWidget window;
  QWidget* page = nullptr;  // transparent, between the host and the box, as a page is
  QWidget* box = nullptr;
  ShadowTest() {
    window.resize(200, 200);
    page = new QWidget(&window);
    page->setGeometry(0, 0, 400, 400);
    box = new QWidget(page);
    box->setGeometry(60, 60, 40, 40);
    ChildShadows::add({box, [] { return std::vector<Shadow>{{QColor(0, 0, 0, 200), 4, {}, 0}}; }, [] { return 4.0; }});
    window.show();
    QApplication::processEvents();
  }
  // A pixel 3 px right of the box's middle, in its shadow, against one far from every box.
  template <class Picture>
  bool shadowBeside(const Picture& image, QPoint boxTopLeft) const {
    return image.pixelColor(boxTopLeft + QPoint(43, 20)) != image.pixelColor(5, 5);
  }
};

TEST_F(ShadowTest, TheLayerFollowsItsHostsResize) {
  ASSERT_TRUE(shadowBeside(window.grab().toImage(), {60, 60}));
  window.resize(400, 400);
  box->move(300, 300);  // where the host was not before
  QApplication::processEvents();
  EXPECT_TRUE(shadowBeside(window.grab().toImage(), {300, 300}));
}

TEST_F(ShadowTest, MovingOrHidingTheBoxRepaintsWhereItsShadowLay) {
  ASSERT_TRUE(shadowBeside(onScreen(&window), {60, 60}));
  box->move(120, 120);
  OnScreen image = onScreen(&window);
  EXPECT_FALSE(shadowBeside(image, {60, 60}));
  EXPECT_TRUE(shadowBeside(image, {120, 120}));
  // The page that holds it hidden (the next page in its place): the shadow goes, beyond the box too.
  page->setGeometry(0, 0, 162, 162);  // its edge cuts through the shadow
  QApplication::processEvents();
  ASSERT_TRUE(shadowBeside(onScreen(&window), {120, 120}));
  page->hide();
  EXPECT_FALSE(shadowBeside(onScreen(&window), {120, 120}));
}

}  // namespace
}  // namespace corvantis::widgets
