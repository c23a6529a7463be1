#include "app/widgets/flow_layout.hpp"

#include <gtest/gtest.h>

#include <QWidget>

namespace corvantis::widgets {
namespace {

struct FlowFixture {
  explicit FlowFixture(Qt::Alignment alignment) {
    layout = new FlowLayout(&host, 10, 8, alignment);
    for (int w : {100, 60, 120}) {
      auto* item = new QWidget(&host);
      item->setFixedSize(w, 20 + w / 20);
      layout->addWidget(item);
      items.push_back(item);
    }
  }
  void place(int width) {
    host.resize(width, layout->heightForWidth(width));
    layout->setGeometry(host.rect());
  }
  QWidget host;
  FlowLayout* layout;
  std::vector<QWidget*> items;
};

TEST(FlowLayout, WrapsWhenTheNextItemDoesNotFitAndItsHeightFollows) {
  FlowFixture f(Qt::AlignLeft);
  // 100 + 10 + 60 + 10 + 120 = 300 fits in one row of the tallest height (26).
  EXPECT_EQ(f.layout->heightForWidth(300), 26);
  f.place(300);
  EXPECT_EQ(f.items[2]->geometry(), QRect(180, 0, 120, 26));
  EXPECT_EQ(f.items[1]->geometry().y(), 1);  // 23 high, centred in the row of 26
  // One pixel less: the third item starts a second row, 8 px below.
  EXPECT_EQ(f.layout->heightForWidth(299), 25 + 8 + 26);
  f.place(299);
  EXPECT_EQ(f.items[2]->geometry(), QRect(0, 33, 120, 26));
  // Narrower than any item: one per row, none placed left of the start.
  f.place(50);
  for (QWidget* item : f.items) EXPECT_EQ(item->x(), 0);
  EXPECT_EQ(f.items[2]->y(), f.items[1]->geometry().bottom() + 1 + 8);
}

TEST(FlowLayout, RowsAlignedToTheEndEndAtTheRightEdge) {
  FlowFixture f(Qt::AlignRight);
  f.place(299);
  EXPECT_EQ(f.items[1]->geometry().right(), 298);
  EXPECT_EQ(f.items[0]->x(), 299 - 170);
  EXPECT_EQ(f.items[2]->geometry().right(), 298);
  f.items[1]->hide();
  f.place(299);
  EXPECT_EQ(f.items[2]->geometry(), QRect(299 - 230 + 110, 0, 120, 26));
}

}  // namespace
}  // namespace corvantis::widgets
