#include "app/widgets/elided_label.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/theme/theme.hpp"

namespace corvantis::widgets {
namespace {

// The tooltip follows the width: a label cut by a resize gets its whole text, and loses it again when
// it grows back.
TEST(ElidedLabel, TheTooltipFollowsEveryResize) {
  ElidedLabel label(theme::textFont(14), Qt::white);
  label.resize(1000, 20);
  label.show();
  QApplication::processEvents();
  const QString text = "Overload protection";
  label.setText(text);
  ASSERT_EQ(label.shownText(), text);
  EXPECT_EQ(label.toolTip(), "");
  label.resize(40, 20);
  ASSERT_NE(label.shownText(), text);
  EXPECT_EQ(label.toolTip(), text);
  label.resize(1000, 20);
  EXPECT_EQ(label.toolTip(), "");
  label.setText("");  // nothing to show, nothing cut
  label.resize(0, 20);
  EXPECT_EQ(label.toolTip(), "");
}

}  // namespace
}  // namespace corvantis::widgets
