/*
 * Tests for AppDropdown driven by real pointer events on a test window, with a manual animation
 * driver so the list's open animation moves only when advanceBy is called. The fixture builds
 * options with one disabled row, records every value the dropdown reports, places the dropdown on
 * the shell's page and opens it with a click followed by 300 ms of animation. The open list is a
 * panel held by a popup layer over the window, so tests compare its geometry with the box mapped
 * into window coordinates and find its rows by the "dropdown-item" object name. A tapped row is
 * only reported: the tests expect the shown value to move only through setProps.
 */
#include "app/widgets/app_dropdown.hpp"

#include <gtest/gtest.h>

#include "app/theme/theme.hpp"
#include "app/views/app_shell.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/popup_layer.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::widgets {
namespace {

using namespace corvantis::testing;

struct DropdownTest : ::testing::Test {
  ManualAnimationDriver animations;
  UiTestKit kit;
  // Each value passed to the change callback, in order; empty means nothing was reported.
  std::vector<QString> reported;
  // Parented to the page, which owns it; a test that deletes it must call make again before using
  // it.
  AppDropdown* dropdown = nullptr;
  QWidget* win() const { return kit.root.get(); }

  // Options are labelled "Rate i" with value i, so props("2") selects the third row; only row 1 is
  // disabled.
  AppDropdownProps props(QString value, int count = 3, bool openUp = false) {
    std::vector<DropdownOption> options;
    for (int i = 0; i < count; ++i)
      options.push_back({QString("Rate %1").arg(i), QString::number(i), i == 1});  // row 1 disabled
    return {options, value, false, [this](const QString& v) { reported.push_back(v); }, 200, openUp};
  }
  // settle lets show and layout finish before any test measures the box.
  void make(AppDropdownProps p, QPoint at = {100, 300}) {
    dropdown = new AppDropdown(std::move(p), kit.root->shell()->page());
    dropdown->move(at);
    dropdown->show();
    kit.settle();
  }
  // 300 ms is enough for the list to finish growing: with twelve rows it reaches its full height
  // 250 ms after the click.
  void open() {
    click(win(), centreOf(dropdown));
    animations.advanceBy(300);
  }
  // No panel means the list was never opened or has been taken down; otherwise the rows are
  // indexed in option order.
  std::vector<QWidget*> rows() const {
    std::vector<QWidget*> out;
    if (!dropdown->panel()) return out;
    for (auto* w : dropdown->panel()->rows()->findChildren<QWidget*>("dropdown-item")) out.push_back(w);
    return out;
  }
};

// Opened downward, the panel has the box's left edge and width and starts 6 px below it: a box
// whose bottom row is y = b gives a panel top of b + 7.
TEST_F(DropdownTest, OpensBelowTheBoxAndAClickOutsideClosesWithoutReachingThePage) {
  int pageTaps = 0;
  auto* below = new AppButton({0, "page button", [&] { ++pageTaps; }, AppButtonStyle::primary, false, false, false, false},
                              kit.root->shell()->page());
  below->setGeometry(600, 500, 160, 40);
  below->show();
  make(props("2"));
  EXPECT_EQ(dropdown->shownLabel(), "Rate 2");
  open();
  ASSERT_TRUE(dropdown->isOpen());
  // The panel's geometry is in window coordinates, so the box is mapped into them before
  // comparing.
  const QRect box(dropdown->mapTo(win(), QPoint()), dropdown->size());
  const QRect panel = dropdown->panel()->geometry();
  EXPECT_EQ(panel.left(), box.left());
  EXPECT_EQ(panel.width(), box.width());
  EXPECT_EQ(panel.top(), box.bottom() + 1 + 6);
  EXPECT_EQ(panel.height(), dropdown->panel()->fullHeight());
  ASSERT_EQ(rows().size(), 3u);

  // This click lands on the page button, but while the list is open it only closes the list, so
  // pageTaps stays 0.
  click(win(), centreOf(below));
  kit.settle();
  EXPECT_FALSE(dropdown->isOpen());
  EXPECT_EQ(pageTaps, 0);
  EXPECT_TRUE(reported.empty());
  click(win(), centreOf(below));  // closed: the page takes clicks again
  EXPECT_EQ(pageTaps, 1);
}

// A disabled row swallows the tap and keeps the list open; an enabled row reports and closes, even
// when it is already the current value.
TEST_F(DropdownTest, RowTapsReportAndCloseAndDisabledRowsDoNothing) {
  make(props("2"));
  open();
  click(win(), centreOf(rows()[1]));  // disabled
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(dropdown->isOpen());
  click(win(), centreOf(rows()[2]));  // the current choice reports again
  kit.settle();
  EXPECT_EQ(reported, std::vector<QString>{"2"});
  EXPECT_FALSE(dropdown->isOpen());
  open();
  click(win(), centreOf(rows()[0]));
  kit.settle();
  EXPECT_EQ(reported, (std::vector<QString>{"2", "0"}));
  EXPECT_EQ(dropdown->shownLabel(), "Rate 2");  // the caller decides the value
}

// An unmatched value is shown as its own text; the whole list is sampled every 3 px, 2 px in from
// each edge, so no row may be drawn as selected.
TEST_F(DropdownTest, AValueMatchingNoOptionShowsItselfAndMarksNoRow) {
  make(props("9600"));
  EXPECT_EQ(dropdown->shownLabel(), "9600");
  open();
  ASSERT_EQ(rows().size(), 3u);
  const QImage image = dropdown->panel()->grab().toImage();
  // No orange selected background anywhere in the list.
  for (int y = 2; y < image.height() - 2; y += 3)
    for (int x = 2; x < image.width() - 2; x += 3) ASSERT_NE(image.pixelColor(x, y).rgb(), QColor(0xFA, 0x8F, 0x01).rgb());
}

TEST_F(DropdownTest, AValueChangedWhileOpenMovesTheSelectedRow) {
  make(props("2"));
  open();
  // True when the pixel 4 px into the row at half its height has the accent colour of the selected
  // row.
  const auto orange = [this](int row) {
    const QWidget* r = rows()[row];
    const QImage image = dropdown->panel()->grab().toImage();
    return image.pixelColor(r->mapTo(dropdown->panel(), QPoint(4, r->height() / 2))) == theme::kAccent;
  };
  ASSERT_TRUE(orange(2));
  // setProps with a new value repaints the open list without closing or rebuilding its three rows.
  dropdown->setProps(props("0"));  // the options stay the same
  kit.settle();
  ASSERT_EQ(rows().size(), 3u);
  EXPECT_TRUE(orange(0));
  EXPECT_FALSE(orange(2));
}

// Hover and the 0.98 press scale still animate while disabled; only opening is refused.
TEST_F(DropdownTest, DisabledShowsHoverAndPressButDoesNotOpen) {
  auto p = props("0");
  p.disabled = true;
  make(p);
  moveTo(win(), centreOf(dropdown));
  press(win(), centreOf(dropdown));
  animations.advanceBy(200);
  EXPECT_TRUE(dropdown->hovered());
  EXPECT_DOUBLE_EQ(dropdown->pressScale(), 0.98);
  release(win(), centreOf(dropdown));
  animations.advanceBy(200);
  EXPECT_FALSE(dropdown->isOpen());
}

// Disabling does not close a list that is already open, and its rows keep reporting.
TEST_F(DropdownTest, ListOpenedBeforeDisablingStaysOpenAndStillReports) {
  make(props("0"));
  open();
  auto p = props("0");
  p.disabled = true;
  dropdown->setProps(p);
  kit.settle();
  ASSERT_TRUE(dropdown->isOpen());
  click(win(), centreOf(rows()[2]));
  EXPECT_EQ(reported, std::vector<QString>{"2"});
}

// Placed low enough to open upward: the panel ends 6 px above the box, and twelve rows need more
// than 12 × 30 px, so 220 px of panel scrolls them.
TEST_F(DropdownTest, OpenUpSitsAboveTheBoxAndTwelveRowsScrollInside220) {
  make(props("11", 12, true), {100, 700});
  open();
  const QRect box(dropdown->mapTo(win(), QPoint()), dropdown->size());
  const QRect panel = dropdown->panel()->geometry();
  EXPECT_EQ(panel.bottom() + 1, box.top() - 6);
  EXPECT_EQ(panel.height(), 220);
  EXPECT_GT(dropdown->panel()->rows()->height(), 12 * 30);
}

// 50 ms in, the panel is partly grown, and its bottom already keeps the 6 px gap above the box, so
// it grows upward from there.
TEST_F(DropdownTest, TheListGrowsAwayFromTheBoxWhileItFadesIn) {
  make(props("0", 12, true), {100, 700});
  click(win(), centreOf(dropdown));
  animations.advanceBy(50);
  const QRect box(dropdown->mapTo(win(), QPoint()), dropdown->size());
  const QRect panel = dropdown->panel()->geometry();
  EXPECT_GT(panel.height(), 0);
  EXPECT_LT(panel.height(), 220);
  EXPECT_LE(panel.bottom() + 1, box.top() - 6);  // grows upward from its bottom edge
  animations.advanceBy(200);
  EXPECT_EQ(dropdown->panel()->geometry().height(), 220);
}

// The panel's fill is translucent and its rows are not: over white, an unselected row shows the
// panel's fill with a little of the white through it (less under the panel's shadow).
TEST_F(DropdownTest, TheRowsAreTransparentOverThePanelsTranslucentFill) {
  // A white patch on the page under where the list opens, so the panel's translucency is visible.
  auto* white = new QWidget(kit.root->shell()->page());
  white->setAutoFillBackground(true);
  QPalette palette = white->palette();
  palette.setColor(QPalette::Window, Qt::white);
  white->setPalette(palette);
  white->setGeometry(60, 320, 300, 200);
  white->show();
  make(props("0"));
  open();
  ASSERT_EQ(rows().size(), 3u);
  QWidget* row = rows()[2];
  const QPoint spot = row->mapTo(win(), QPoint(5, row->height() / 2));
  // grab returns device pixels, so the logical point is scaled by the device pixel ratio.
  const QColor shown = win()->grab().toImage().pixelColor(spot * win()->devicePixelRatioF());
  const QColor fill = theme::argb(0xE01E232C);
  // Source-over of the fill's red on a background red of `below`; the lower bound lets the panel's
  // shadow darken the white to 60%, and 3 units cover rounding.
  const auto over = [&](double below) { return fill.red() * fill.alphaF() + below * (1 - fill.alphaF()); };
  EXPECT_GE(shown.red(), over(255 * 0.6) - 3) << "opaque rows hide what lies below: red " << shown.red();
  EXPECT_LE(shown.red(), over(255) + 3) << shown.red();
}

// The real-time page's Time/Div list: a 92 px box, entries longer than its rows' room.
AppDropdownProps timeDivs() {
  AppDropdownProps p;
  for (const char* value : {"10s", "5s", "2s", "1s", "0.5s", "0.2s", "0.1s"})
    p.options.push_back({QString(value).chopped(1) + "s/div", value});
  p.value = "0.5s";
  p.width = 92;
  return p;
}

// At x = 100 the wider panel keeps the box's left edge; with the box against the window's right
// edge it moves left to stay inside, and no row gets a tooltip, so no label is cut.
TEST_F(DropdownTest, TheListWidensToItsLongestEntryWithinTheWindowAndCutsNone) {
  // Once far from the window's right edge, once at it.
  QWidget* page = kit.root->shell()->page();
  // The second x is the window's width minus 92, mapped into page coordinates since the dropdown
  // is moved within the page.
  for (int x : {100, page->mapFrom(win(), QPoint(win()->width() - 92, 0)).x()}) {
    make(timeDivs(), {x, 300});
    open();
    ASSERT_TRUE(dropdown->isOpen());
    const QRect box(dropdown->mapTo(win(), QPoint()), dropdown->size());
    const QRect panel = dropdown->panel()->geometry();
    EXPECT_GT(panel.width(), box.width()) << x;
    EXPECT_GE(panel.left(), 0) << x;
    EXPECT_LE(panel.right(), win()->width() - 1) << x;  // at the window's edge it moves left
    if (x == 100) {
      EXPECT_EQ(panel.left(), box.left());
    } else {
      EXPECT_LT(panel.left(), box.left());
    }
    ASSERT_EQ(rows().size(), 7u);
    for (QWidget* row : rows()) EXPECT_EQ(row->toolTip(), "") << row->accessibleName().toStdString() << " is cut";
    // Deleted and settled so the next pass starts from a fresh dropdown and a closed layer.
    delete dropdown;
    kit.settle();
  }
}

// A cut label becomes the tooltip of the box and of its row; an option's own tooltip replaces it
// even when the label fits.
TEST_F(DropdownTest, ACutLabelIsTheTooltipOfItsBoxAndRowUnlessTheOptionBringsItsOwn) {
  // Longer than the window: cut in the list too, however far it widens.
  const QString longLabel = QString("a label longer than the window ").repeated(10);
  AppDropdownProps p = props("0");
  p.options[0].label = longLabel;
  p.options[2].toolTip = "the whole name of Rate 2";
  make(std::move(p));
  EXPECT_EQ(dropdown->toolTip(), longLabel);
  open();
  ASSERT_EQ(rows().size(), 3u);
  EXPECT_EQ(rows()[0]->toolTip(), longLabel);
  EXPECT_EQ(rows()[1]->toolTip(), "");  // "Rate 1" fits
  EXPECT_EQ(rows()[2]->toolTip(), "the whole name of Rate 2");
  // A choice that fits: no tooltip on the box; a value no option carries shows its own label.
  AppDropdownProps q = dropdown->props();
  q.value = "1";
  dropdown->setProps(q);
  EXPECT_EQ(dropdown->toolTip(), "");
  // An unlisted value shows unlistedLabel in the box and offers the value itself as tooltip.
  q.value = "/somewhere/else";
  q.unlistedLabel = "else";
  dropdown->setProps(q);
  EXPECT_EQ(dropdown->shownLabel(), "else");
  EXPECT_EQ(dropdown->toolTip(), "/somewhere/else");
}

// Deleting the dropdown while its list is open hides the layer and leaves it holding no panel.
TEST_F(DropdownTest, DestroyingTheDropdownClosesTheLayer) {
  make(props("0"));
  open();
  auto* layer = PopupLayer::of(dropdown);
  ASSERT_TRUE(layer && layer->isVisible());
  delete dropdown;
  kit.settle();
  EXPECT_FALSE(layer->isVisible());
  EXPECT_EQ(layer->panel(), nullptr);
}

}  // namespace
}  // namespace corvantis::widgets
