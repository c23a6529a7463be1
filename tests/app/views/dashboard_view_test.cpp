/*
 * Tests the dashboard page at two levels: the free functions that turn a body width into a column
 * count and a card width, and a fixture that drives a live page through a UiTestKit store. The
 * fixture's helpers write scan and connection fields straight into the store through
 * AppStoreTestAccess, then call notifyListeners and settle, in that order, so the page redraws
 * from the new values before any check. Pages are reached through the shell each time, because
 * switching views can replace the page object. The tests cover the scan row and empty state, scan
 * and cancel reaching the bridge, grid geometry, scroll-bar width and the scroll offset kept
 * across page changes.
 */
#include "app/views/dashboard_view.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <set>

#include "app/views/app_shell.hpp"
#include "app/views/servo_card.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/scan_progress.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using state::AppStoreTestAccess;

// The cases follow width less 16 less 25 per gap, shared among at most 4 columns: 650 gives 2
// columns of (650 - 16 - 25) / 2 = 304.5, and 2600 still gives 4. A width of 100 gives 84, so no
// minimum card width applies.
TEST(DashboardGrid, ColumnsAndCardWidthFromTheBodyWidth) {
  struct Case {
    double width;
    int columns;
    double cardWidth;
  };
  for (const Case& c : std::vector<Case>{{324, 1, 308},
                                         {325, 1, 309},
                                         {650, 2, (650 - 16 - 25) / 2.0},
                                         {1300, 4, (1300 - 16 - 75) / 4.0},
                                         {2600, 4, (2600 - 16 - 75) / 4.0},
                                         {100, 1, 84}}) {
    EXPECT_EQ(dashboardColumns(c.width), c.columns) << c.width;
    EXPECT_DOUBLE_EQ(dashboardCardWidth(c.width), c.cardWidth) << c.width;
  }
}

struct DashboardTest : ::testing::Test {
  DashboardTest() {
    kit.setLocale("en-US");
    kit.settle();
  }
  // Declared before kit, so the animation driver is constructed before the kit and destroyed after
  // it.
  ManualAnimationDriver animations;
  UiTestKit kit;

  // Returns null while the shell shows any other page, which the scroll-offset test relies on.
  DashboardView* page() const { return dynamic_cast<DashboardView*>(kit.root->shell()->page()); }
  template <class W = QWidget>
  W* part(const char* name) const {
    return page()->findChild<W*>(name);
  }
  widgets::AppButton* scanButton() const { return part<widgets::AppButton>("dashboard-scan"); }
  widgets::AppButton* cancelButton() const { return part<widgets::AppButton>("dashboard-cancel-scan"); }
  // The store's scan fields are written directly instead of through bridge events, so
  // notifyListeners is needed for the page to see them.
  void setScanning(bool on, std::int64_t id = 1, std::int64_t found = 0) {
    AppStoreTestAccess::scanning(*kit.store) = on;
    AppStoreTestAccess::scanCurrentId(*kit.store) = id;
    AppStoreTestAccess::scanFoundCount(*kit.store) = found;
    kit.store->notifyListeners();
    kit.settle();
  }
  void connect() {
    AppStoreTestAccess::connected(*kit.store) = true;
    AppStoreTestAccess::currentPort(*kit.store) = "COM3";
    kit.store->notifyListeners();
    kit.settle();
  }
  std::vector<std::int64_t> cardIds() const {
    std::vector<std::int64_t> out;
    for (auto* c : page()->grid()->cards()) out.push_back(c->servo().id);
    return out;
  }
};

TEST_F(DashboardTest, TheStateTableOfScanRowAndBody) {
  ASSERT_TRUE(page());
  EXPECT_TRUE(scanButton()->isVisible());
  EXPECT_FALSE(cancelButton()->isVisible());
  EXPECT_TRUE(part("dashboard-empty")->isVisible());
  EXPECT_EQ(part<QLabel>("dashboard-empty-title")->text(), "No Servos Found");
  EXPECT_FALSE(page()->scrollArea()->isVisible());

  // A scan replaces the empty state by an empty grid at once; cards appear as servos are listed.
  setScanning(true, 87, 0);
  EXPECT_FALSE(part("dashboard-empty")->isVisible());
  EXPECT_TRUE(page()->scrollArea()->isVisible());
  EXPECT_TRUE(cardIds().empty());
  EXPECT_FALSE(scanButton()->isVisible());
  EXPECT_TRUE(cancelButton()->isVisible());
  auto* progress = part<widgets::ScanProgress>("scan-progress");
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->text(), "Scanning ID: 87\nFound: 0 servos");
  // The progress text ends exactly 15 px left of the cancel button.
  EXPECT_EQ(progress->x() + progress->width() + 15, cancelButton()->x());
  // A QPointer turns null if the card is deleted, so a rebuilt grid fails the comparison below
  // instead of comparing a dangling address.
  QPointer<ServoCard> first;
  kit.setServos({4});
  first = page()->grid()->cards()[0];
  kit.setServos({4, 9});
  EXPECT_EQ(cardIds(), (std::vector<std::int64_t>{4, 9}));
  EXPECT_EQ(page()->grid()->cards()[0], first.data());  // kept, not rebuilt

  setScanning(false);
  EXPECT_TRUE(scanButton()->isVisible());
  EXPECT_TRUE(page()->scrollArea()->isVisible());
  kit.setServos({});
  EXPECT_TRUE(part("dashboard-empty")->isVisible());
}

TEST_F(DashboardTest, ScanAndCancelGoToTheStoreAndAreDeadDuringAFirmwareBatch) {
  connect();
  click(kit.root.get(), centreOf(scanButton()));
  kit.settle();
  EXPECT_EQ(kit.bridge.countOf("startScan"), 1u);
  // The bridge only records the startScan call, so the scanning flag is set by hand.
  setScanning(true);  // as the scan-started event does
  click(kit.root.get(), centreOf(cancelButton()));
  kit.settle();
  EXPECT_FALSE(kit.store->scanning());
  EXPECT_TRUE(part("dashboard-empty")->isVisible());  // a cancelled scan that found nothing

  kit.setFirmwareUpgrading(true);
  EXPECT_TRUE(scanButton()->props().disabled);
  click(kit.root.get(), centreOf(scanButton()));
  kit.settle();
  EXPECT_EQ(kit.bridge.countOf("startScan"), 1u);
  setScanning(true);
  EXPECT_TRUE(cancelButton()->props().disabled);
  // Counted here because the earlier cancel click may already have reached the bridge.
  const auto cancels = kit.bridge.countOf("cancelScan");
  click(kit.root.get(), centreOf(cancelButton()));
  kit.settle();
  EXPECT_TRUE(kit.store->scanning());
  EXPECT_EQ(kit.bridge.countOf("cancelScan"), cancels);
}

TEST_F(DashboardTest, CardsFillRowsAndTapsFollowTheSelectionRule) {
  kit.setServos({1, 2, 3, 4, 5});
  const auto& cards = page()->grid()->cards();
  const int w = page()->scrollArea()->viewport()->width();
  const int n = dashboardColumns(w);
  // Three columns at the kit's default window size; cards[3] therefore opens the second row.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(cards[0]->cardGeometry().topLeft(), QPoint(8, 8));
  EXPECT_EQ(cards[1]->cardGeometry().x(), std::lround(8 + dashboardCardWidth(w) + 25));
  // QRect::bottom is one pixel above the next row's edge, hence the + 1 before the 25 px gap.
  EXPECT_EQ(cards[3]->cardGeometry().y(), cards[0]->cardGeometry().bottom() + 1 + 25);
  EXPECT_EQ(cards[0]->cardGeometry().width(), std::lround(dashboardCardWidth(w)));

  // Tapping the already selected card clears the selection rather than keeping it.
  kit.select(2);
  click(kit.root.get(), inWindow(cards[1], QPoint(60, 30)));
  kit.settle();
  EXPECT_EQ(kit.store->selectedServoId(), std::nullopt);
  for (auto* c : cards) EXPECT_FALSE(c->selected());
}

TEST_F(DashboardTest, AScrollBarTakesNoWidthFromTheColumns) {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 14; ++i) ids.push_back(i);
  kit.setServos(ids);
  // The body is the window less the sidebar (170) and the page's insets (2 x 20).
  for (int body = 1300; body <= 1313; ++body) {
    // The window is 210 px wider than the body: the 170 px sidebar plus 2 × 20 px insets.
    kit.root->resize(body + 210, 870);
    kit.settle();
    ASSERT_EQ(page()->scrollArea()->width(), body);
    ASSERT_GT(page()->scrollArea()->verticalScrollBar()->maximum(), 0) << "14 cards overflow the body";
    std::set<int> columns;
    for (auto* card : page()->grid()->cards()) columns.insert(card->cardGeometry().x());
    // Fourteen cards overflow, so a scroll bar shows, yet every width from 1300 to 1313 still
    // gives four columns.
    EXPECT_EQ(columns.size(), 4u) << body;
  }
}

TEST_F(DashboardTest, ScrollOffsetSurvivesATripToAnotherPage) {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 20; ++i) ids.push_back(i);
  kit.setServos(ids);
  QScrollBar* bar = page()->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 300);
  // The shell shows a different page in between, and the dashboard comes back at this offset.
  bar->setValue(300);
  kit.store->setCurrentView("system-settings");
  kit.settle();
  ASSERT_FALSE(page());
  kit.store->setCurrentView("dashboard");
  kit.settle();
  ASSERT_TRUE(page());
  EXPECT_EQ(page()->scrollArea()->verticalScrollBar()->value(), 300);
}

}  // namespace
}  // namespace corvantis::views
