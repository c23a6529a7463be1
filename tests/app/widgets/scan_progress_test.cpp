/*
 * Tests that ScanProgress reserves a fixed width for its numbers, so going from 7 and 0 to 123 and
 * 12 leaves its size hint unchanged, and that numberWidth is at least the widest of several
 * three-digit runs and grows with the font size.
 */
#include "app/widgets/scan_progress.hpp"

#include <gtest/gtest.h>

#include "app/theme/theme.hpp"

namespace corvantis::widgets {
namespace {

TEST(ScanProgress, NumbersKeepTheirWidthAsDigitsChange) {
  ScanProgress progress({7, 0, "Scanning ID", "Found", "servos", 13});
  const QSize narrow = progress.sizeHint();
  progress.setProps({123, 12, "Scanning ID", "Found", "servos", 13});
  EXPECT_EQ(progress.sizeHint(), narrow);
  // Two lines, each a label, colon and number; the unit follows the found count.
  EXPECT_EQ(progress.text(), "Scanning ID: 123\nFound: 12 servos");
  const QFont font = theme::textFont(13);
  double widest = 0;
  for (const char* digits : {"000", "111", "444", "888"})
    widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(digits));
  EXPECT_GE(ScanProgress::numberWidth(font), widest);
  // Sizes far enough apart that hinted (whole-pixel) advances differ too, as on Windows.
  EXPECT_GT(ScanProgress::numberWidth(theme::textFont(20)), ScanProgress::numberWidth(theme::textFont(12)));
}

}  // namespace
}  // namespace corvantis::widgets
