/*
 * Drives the app shell through a full UI test kit with manually stepped animations. It covers the
 * sidebar and page geometry, the page and tile picked by the current view, the deferred page swap,
 * the warning toast on the servo pages, the lock during a firmware batch, and the nav tiles'
 * press, label and sizing rules. Taps are real pointer clicks followed by settling the kit, so
 * each check sees the shell after the store's change has been applied.
 */
#include "app/views/app_shell.hpp"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/views/nav_tile.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/on_screen.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;

struct ShellTest : ::testing::Test {
  ManualAnimationDriver animations;
  UiTestKit kit;

  AppShell* shell() const { return kit.root->shell(); }
  NavTile* tile(const char* viewId) const { return shell()->tile(viewId); }
  // Clicks the tile's centre in the root window and settles, so the view change and any toast are
  // processed before the caller checks them.
  void tap(const char* viewId) {
    click(kit.root.get(), centreOf(tile(viewId)));
    kit.settle();
  }
  std::vector<std::string> toastTexts() const {
    std::vector<std::string> out;
    for (const auto& t : *kit.store->toastsNotifier.value()) out.push_back(t->message);
    return out;
  }
  std::vector<std::string> selectedTiles() const {
    std::vector<std::string> out;
    for (const auto& item : kNavItems)
      if (shell()->tile(item.viewId)->selected()) out.push_back(item.viewId);
    return out;
  }
};

TEST_F(ShellTest, SidebarAndPageAreaGeometry) {
  auto* sidebar = kit.find("sidebar-frame");
  auto* pageArea = kit.find("page-area");
  ASSERT_TRUE(sidebar && pageArea);
  EXPECT_EQ(sidebar->geometry(), QRect(0, 0, 170, 870));
  EXPECT_EQ(pageArea->geometry(), QRect(170, 0, 1230, 870));
  // The page is 40 px narrower and 40 px shorter than the page area that holds it.
  EXPECT_EQ(shell()->page()->geometry(), QRect(0, 0, 1230 - 40, 870 - 40));
  EXPECT_EQ(kit.find("sidebar-brand-content")->height(), 38);
}

TEST_F(ShellTest, CurrentViewPicksThePageAndTheSelectedTile) {
  struct Case {
    const char* view;
    const char* page;
    std::vector<std::string> selected;
  };
  // An empty or unknown view falls back to the dashboard page but selects no tile.
  for (const Case& c : std::vector<Case>{{"dashboard", "page-dashboard", {"dashboard"}},
                                         {"system-settings", "page-system-settings", {"system-settings"}},
                                         {"", "page-dashboard", {}},
                                         {"no-such-page", "page-dashboard", {}},
                                         {"realtime-plot", "page-realtime-plot", {"realtime-plot"}}}) {
    kit.store->setCurrentView(c.view);
    kit.settle();
    EXPECT_EQ(shell()->page()->objectName().toStdString(), c.page) << c.view;
    EXPECT_EQ(selectedTiles(), c.selected) << c.view;
  }
}

TEST_F(ShellTest, PageSwapIsDeferredSoAHandlerOfTheOldPageCanFinish) {
  QPointer<QWidget> old = shell()->page();
  kit.store->setCurrentView("firmware-upgrade");
  // During setCurrentView the old page is only hidden; it is destroyed when the kit settles, and
  // the QPointer then turns null.
  EXPECT_TRUE(old);  // still alive inside the call
  EXPECT_FALSE(old->isVisible());
  kit.settle();
  EXPECT_FALSE(old);
  EXPECT_EQ(shell()->page()->objectName(), "page-firmware-upgrade");
}

// The dashboard's Scan button glows under the pointer beyond the page's edge, into the page area's
// margin; a tap on a tile hides the page, and no trace of the glow stays there.
TEST_F(ShellTest, AGlowGoesWithItsPage) {
  QWidget* scan = kit.find("dashboard-scan");
  ASSERT_NE(scan, nullptr);
  moveTo(kit.root.get(), centreOf(scan));
  animations.advanceBy(500);
  // A point 3 px above the Scan button; it lies outside the shown page, in the page area's margin.
  const QPoint above = inWindow(scan, QPoint(scan->width() / 2, -3));
  QWidget* shown = shell()->page();
  ASSERT_FALSE(QRect(shown->mapTo(kit.root.get(), QPoint(0, 0)), shown->size()).contains(above));  // the margin
  // A pixel near the window's bottom at the same x gives the plain margin colour to compare
  // against.
  const QColor page = onScreen(kit.root.get()).pixelColor(above.x(), kit.root->height() - 5);
  // Precondition: the glow really paints into the margin before the switch.
  ASSERT_NE(onScreen(kit.root.get()).pixelColor(above), page);
  tap("system-settings");
  animations.advanceBy(500);
  // Once the switch and its animations are done, the margin pixel is back to the plain colour.
  EXPECT_EQ(onScreen(kit.root.get()).pixelColor(above), page);
}

TEST_F(ShellTest, ServoPagesWarnWithoutASelectedServoAndSwitchAnyway) {
  struct Case {
    std::optional<std::int64_t> selected;
    std::vector<std::int64_t> servos;
    bool warns;
  };
  const std::string warning = "请先在舵机管理中选择要操作的舵机";
  for (const char* view : {"realtime-plot", "parameter-config"}) {
    // Only a selected servo that is also in the servo list avoids the warning; none selected,
    // selected but absent, and present but unselected all warn.
    for (const Case& c : std::vector<Case>{{std::nullopt, {}, true}, {3, {}, true}, {std::nullopt, {3}, true},
                                           {3, {3}, false}}) {
      kit.store->setCurrentView("dashboard");
      // Waits past the toasts' lifetime so a warning from the previous case is gone before this
      // case is checked.
      kit.advanceMs(2000);  // earlier toasts expire
      kit.setServos(c.servos);
      kit.select(c.selected);
      tap(view);
      EXPECT_EQ(toastTexts(), c.warns ? std::vector<std::string>{warning} : std::vector<std::string>{}) << view;
      // The warning never blocks the switch: the view changes in every case.
      EXPECT_EQ(kit.store->currentView(), view);
      EXPECT_EQ(shell()->page()->objectName().toStdString(), std::string("page-") + view);
    }
  }
}

TEST_F(ShellTest, OtherPagesNeverWarnAndTheShownPageCanBeTappedAgain) {
  for (const char* view : {"firmware-upgrade", "system-settings", "dashboard", "dashboard"}) {
    tap(view);
    EXPECT_EQ(kit.store->currentView(), view);
  }
  EXPECT_TRUE(toastTexts().empty());
}

TEST_F(ShellTest, WarningFollowsTheLanguage) {
  kit.setLocale("en-US");
  tap("realtime-plot");
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Please select a servo in Dashboard first"});
}

TEST_F(ShellTest, DuringAFirmwareBatchTilesAreDimmedAndIgnoreThePointer) {
  kit.store->setCurrentView("firmware-upgrade");
  // With the batch flag on, every tile is disabled, the current one included.
  kit.setFirmwareUpgrading(true);
  kit.settle();
  for (const auto& item : kNavItems) {
    NavTile* t = tile(item.viewId);
    EXPECT_TRUE(t->disabled());
    moveTo(kit.root.get(), centreOf(t));
    press(kit.root.get(), centreOf(t));
    // A disabled tile takes neither hover nor press state, and the release that follows changes
    // nothing.
    EXPECT_FALSE(t->hovered());
    EXPECT_FALSE(t->pressed());
    release(kit.root.get(), centreOf(t));
    kit.settle();
  }
  EXPECT_EQ(kit.store->currentView(), "firmware-upgrade");
  EXPECT_EQ(selectedTiles(), std::vector<std::string>{"firmware-upgrade"});
  EXPECT_TRUE(toastTexts().empty());

  kit.setFirmwareUpgrading(false);
  tap("dashboard");
  EXPECT_EQ(kit.store->currentView(), "dashboard");
}

TEST_F(ShellTest, PressOnATileThenReleaseOutsideDoesNothing) {
  auto* t = tile("system-settings");
  moveTo(kit.root.get(), centreOf(t));
  press(kit.root.get(), centreOf(t));
  animations.advanceBy(200);
  // A press shrinks the tile to 0.98 once its animation has run; releasing outside the tile
  // cancels the tap, and the scale goes back to 1.
  EXPECT_DOUBLE_EQ(t->scale(), 0.98);
  moveTo(kit.root.get(), {700, 400});
  release(kit.root.get(), {700, 400});
  animations.advanceBy(200);
  kit.settle();
  EXPECT_EQ(kit.store->currentView(), "dashboard");
  EXPECT_DOUBLE_EQ(t->scale(), 1);
}

TEST_F(ShellTest, TileGeometryFollowsTheEnglishDashboardLabelInBothLanguages) {
  const auto geometryOf = [&] {
    std::vector<QRect> out;
    for (const auto& item : kNavItems) out.push_back(tile(item.viewId)->geometry());
    return out;
  };
  const auto zh = geometryOf();
  EXPECT_EQ(tile("dashboard")->label(), "舵机管理");
  kit.setLocale("en-US");
  kit.settle();
  EXPECT_EQ(tile("dashboard")->label(), "Dashboard");
  EXPECT_EQ(tile("realtime-plot")->label(), "Monitor");
  // Tile rectangles are the same in both languages, because their size comes from the English
  // dashboard label, not from the text shown.
  EXPECT_EQ(geometryOf(), zh);

  const auto rule = NavTileGeometry::forListWidth(170);
  // The content is centred in the 170 px list: the side inset is half the width left over.
  EXPECT_DOUBLE_EQ(rule.sideInset, (170 - rule.contentWidth) / 2);
  EXPECT_DOUBLE_EQ(tile("dashboard")->contentFit(), 1);
}

TEST(NavTileGeometry, ANarrowListGivesTheMinimumInsetAndScalesTheContent) {
  const auto rule = NavTileGeometry::forListWidth(90);
  // A 90 px list is too narrow for the content, so the inset drops to its 12 px minimum and the
  // content is scaled by (90 − 2 × 12) / contentWidth, below 1.
  EXPECT_DOUBLE_EQ(rule.sideInset, 12);
  NavTile tile(0xF2DB, nullptr);
  tile.setGeometryRule(rule);
  tile.resize(90, 44);
  EXPECT_NEAR(tile.contentFit(), (90 - 24) / rule.contentWidth, 1e-9);
  EXPECT_LT(tile.contentFit(), 1);
}

TEST(NavTileGeometry, ALabelCutInTheTilesRoomIsItsTooltip) {
  NavTile tile(0xF2DB, nullptr);
  tile.setGeometryRule(NavTileGeometry::forListWidth(170));
  // The tile's room is measured on this label, so it fits and no tooltip is set; a longer label
  // that gets cut becomes the tooltip.
  tile.setLabel("Dashboard");  // the label the room is measured on
  EXPECT_EQ(tile.toolTip(), "");
  tile.setLabel("Firmware upgrade and recovery");
  EXPECT_EQ(tile.toolTip(), "Firmware upgrade and recovery");
}

}  // namespace
}  // namespace corvantis::views
