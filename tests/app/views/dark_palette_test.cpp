// Every page, dialog and pop-up of the window, walked widget by widget: none may still hold the
// toolkit's stock light colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolTip>

#include "app/views/app_shell.hpp"
#include "app/views/firmware_view.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using state::AppStoreTestAccess;

// The roles a widget fills its background or its text from.
constexpr QPalette::ColorRole kRoles[] = {QPalette::Window,      QPalette::Base,      QPalette::Button,
                                          QPalette::AlternateBase, QPalette::ToolTipBase, QPalette::Highlight,
                                          QPalette::WindowText,  QPalette::Text,      QPalette::ButtonText};

struct DarkPaletteTest : ::testing::Test {
  DarkPaletteTest() : stock(std::unique_ptr<QStyle>(QStyleFactory::create("Fusion"))->standardPalette()) {
    AppStoreTestAccess::connected(*kit.store) = true;
    kit.setServos({1, 2});
    kit.select(1);
    kit.settle();
  }
  // Widgets whose palette holds a stock colour in a role it paints from, as "name (class): role".
  std::vector<std::string> stockColoured(QWidget& top) {
    std::vector<std::string> out;
    QList<QWidget*> all = top.findChildren<QWidget*>();
    all.prepend(&top);
    for (QWidget* w : all) {
      if (!w->isVisibleTo(&top) && w != &top) continue;
      for (auto role : kRoles) {
        const bool dark = role != QPalette::WindowText && role != QPalette::Text && role != QPalette::ButtonText;
        const QColor colour = w->palette().color(QPalette::Active, role);
        // A stock colour, or a light fill / dark text where the theme has the opposite.
        if (colour == stock.color(QPalette::Active, role) || (dark && colour.alpha() > 128 && colour.lightness() > 160) ||
            (!dark && colour.lightness() < 100)) {
          out.push_back(w->objectName().toStdString() + " (" + w->metaObject()->className() + "): " +
                        std::to_string(role));
          break;
        }
      }
    }
    return out;
  }
  void expectDark(QWidget& top, const std::string& where) {
    const auto found = stockColoured(top);
    EXPECT_TRUE(found.empty()) << where << ": " << found.size() << " widgets, first " << (found.empty() ? "" : found[0]);
  }
  QPalette stock;
  ManualAnimationDriver animations;
  UiTestKit kit;
};

TEST_F(DarkPaletteTest, EveryPageDialogAndPopUp) {
  for (const char* view : {"dashboard", "realtime-plot", "parameter-config", "firmware-upgrade", "system-settings"}) {
    kit.store->setCurrentView(view);
    kit.settle();
    expectDark(*kit.root, view);
  }
  // The firmware page's two dialogs.
  kit.store->setCurrentView("firmware-upgrade");
  kit.settle();
  auto* page = dynamic_cast<FirmwareView*>(kit.root->shell()->page());
  ASSERT_NE(page, nullptr);
  QTest::mouseClick(page->content()->findChild<FirmwareCheckbox*>("firmware-force"), Qt::LeftButton);
  kit.settle();
  ASSERT_NE(page->noticeDialog(), nullptr);
  expectDark(*page->noticeDialog(), "mode notice");
  page->noticeDialog()->reject();
  AppStoreTestAccess::firmwareReport(*kit.store) =
      models::FirmwareUpgradeReport({{1, models::FirmwareUpgradeOutcome::success, std::nullopt}});
  kit.store->firmwareRevision.set(kit.store->firmwareRevision.value() + 1);
  kit.settle();
  ASSERT_NE(page->reportDialog(), nullptr);
  expectDark(*page->reportDialog(), "report");
  page->reportDialog()->reject();
  kit.settle();

  // An open list (the port list is locked while connected) and a tooltip.
  AppStoreTestAccess::connected(*kit.store) = false;
  kit.store->notifyListeners();
  kit.settle();
  auto* ports = kit.find<widgets::AppDropdown>("connection-port");
  click(kit.root.get(), centreOf(ports));
  ASSERT_TRUE(ports->isOpen());
  expectDark(*ports->panel(), "port list");
  QToolTip::showText(ports->mapToGlobal(QPoint(4, 4)), "tip", ports);
  QWidget* tip = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->windowType() == Qt::ToolTip && top->isVisible()) tip = top;
  ASSERT_NE(tip, nullptr);
  expectDark(*tip, "tooltip");
  QToolTip::hideText();
}

}  // namespace
}  // namespace corvantis::views
