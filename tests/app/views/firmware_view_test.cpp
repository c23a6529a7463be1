/*
 * Tests the firmware upgrade page: a row's text and tooltip, the mapping of bridge status texts to
 * status words, and a fixture page over a connected store holding servos 1, 5 and 7. The fixture's
 * helpers tap controls and settle, load a parsed file by opening it and then delivering the
 * bridge's FirmwareLoaded answer, and read toast messages. ScaledFirmwareView puts a separate page
 * over the same store into a large window. This lets the tests check that the content is laid out
 * at a logical size on a canvas and drawn scaled to the page area. The remaining tests cover the
 * start button, selection, the force and erase options with their notice dialog, file drops,
 * locking during a batch, the results dialog and the log.
 */
#include "app/views/firmware_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/theme/theme.hpp"
#include "app/views/app_shell.hpp"
#include "app/widgets/app_button.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using state::AppStoreTestAccess;

// Sixty-four bytes, matching the size reported in the FirmwareLoaded event that loadFile delivers.
async::Task<std::vector<std::uint8_t>> someBytes() { co_return std::vector<std::uint8_t>(64, 0x5A); }

// The tooltip holds the detail line only while the row's width cuts it, and resizing re-evaluates
// it: at 1400 px the full line fits and the tooltip empties.
TEST(FirmwareRowText, TheLinesCutAtTheRowsWidthAreItsTooltip) {
  FirmwareServoRow row({});
  models::ServoListItem servo{1, "Unknown", "v1.0", 0, 0, 0, "ok"};
  const QString longDetail = "Model: a model name far too long for a row of three hundred pixels, v1.0";
  row.resize(300, 62);
  row.show();
  row.set(servo, "Servo ID: 1", longDetail, "Normal", false, false);
  EXPECT_EQ(row.toolTip(), longDetail);
  row.resize(1400, 62);
  EXPECT_EQ(row.toolTip(), "");
}

// Chinese status texts map to the same words as their English counterparts. Any text that is
// neither a normal nor a timeout status, known or not, maps to error.
TEST(FirmwareRowStatus, TheBridgesChineseTextsCountAsTheEnglishWordsDo) {
  struct Case {
    const char* status;
    std::string_view word;
  };
  for (const Case& c : std::vector<Case>{{"正常", "normal"},
                                         {"ok", "normal"},
                                         {"通信超时", "timeout"},
                                         {"Timeout", "timeout"},
                                         {"过载", "error"},
                                         {"电压异常", "error"},
                                         {"未知错误0x40", "error"},
                                         {"Sensor fault", "error"},
                                         {"bus error", "error"}}) {
    models::ServoListItem servo{1, "M", "v1.0", 0, 0, 0, c.status};
    EXPECT_EQ(firmwareRowStatus(servo), c.word) << c.status;
  }
}

struct FirmwareViewTest : ::testing::Test {
  FirmwareViewTest() {
    kit.setLocale("en-US");
    // Servos are placed before switching to the page, so it is built with three rows.
    AppStoreTestAccess::connected(*kit.store) = true;
    AppStoreTestAccess::setServos(*kit.store, {1, 5, 7});
    kit.store->setCurrentView("firmware-upgrade");
    kit.settle();
  }
  ManualAnimationDriver animations;
  UiTestKit kit;

  FirmwareView* page() const { return dynamic_cast<FirmwareView*>(kit.root->shell()->page()); }
  template <class W = QWidget>
  W* part(const char* name) const {
    return page()->content()->findChild<W*>(name);
  }
  widgets::AppButton* button(const char* name) const { return part<widgets::AppButton>(name); }
  FirmwareCheckbox* box(const char* name) const { return part<FirmwareCheckbox>(name); }
  void tap(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    kit.settle();
  }
  // A file the bridge has parsed.
  void loadFile() {
    // Read before the open, so the delivered event answers the request that openFirmwareFile
    // issues.
    const auto id = kit.bridge.nextId();
    kit.store->openFirmwareFile("fw.sfw", "/x/fw.sfw", [] { return someBytes(); });
    kit.settle();
    kit.bridge.deliver(ServoEvent{id, ServoEventKind::FirmwareLoaded{"fw.sfw", 64, "1.4", 2, 60, 0xdeadbeef}});
    kit.settle();
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& t : *kit.store->toastsNotifier.value()) out.push_back(t->message);
    return out;
  }
  std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
  }
};

TEST_F(FirmwareViewTest, TheStartButtonWaitsForAParsedFileAndDimsWhileAnotherLoads) {
  ASSERT_NE(page(), nullptr);
  EXPECT_TRUE(button("firmware-start")->props().disabled);
  loadFile();
  EXPECT_FALSE(button("firmware-start")->props().disabled);
  EXPECT_TRUE(part("firmware-selected-file")->isVisible());
  EXPECT_EQ(part<QLabel>("firmware-file-name")->text(), "fw.sfw");
  // A second open sets the loading flag, and the start button dims even though a parsed file is
  // still shown.
  kit.store->openFirmwareFile("other.sfw", "/x/other.sfw", [] { return someBytes(); });
  kit.settle();
  EXPECT_TRUE(kit.store->firmwareFileLoading());
  EXPECT_TRUE(button("firmware-start")->props().disabled);
}

TEST_F(FirmwareViewTest, RowsSelectAndSelectAllFollowTheStore) {
  ASSERT_EQ(page()->rows().size(), 3u);
  // Row index 1 is servo 5. Select-all then toggles between all three and none.
  tap(page()->rows()[1]);
  EXPECT_EQ(kit.store->selectedFirmwareServos(), (std::set<std::int64_t>{5}));
  EXPECT_TRUE(page()->rows()[1]->selected());
  EXPECT_FALSE(box("firmware-select-all")->checked());
  EXPECT_EQ(part<QLabel>("firmware-selected-count")->text(), "1 selected");
  tap(box("firmware-select-all"));
  EXPECT_EQ(kit.store->selectedFirmwareServos().size(), 3u);
  EXPECT_TRUE(box("firmware-select-all")->checked());
  tap(box("firmware-select-all"));
  EXPECT_TRUE(kit.store->selectedFirmwareServos().empty());
  EXPECT_EQ(page()->rows()[0]->statusWord(), "Normal");
}

// A page of its own, sized as the test needs, over the fixture's store.
struct ScaledFirmwareView {
  // The window is declared before page, so it exists when the page is parented to it and later
  // deletes the page. At 2400 × 1800 it is larger than every tested area, so the page is never
  // clipped.
  ScaledFirmwareView(state::AppStore& store, QSize area) : page(new FirmwareView(store, &window)) {
    window.resize(2400, 1800);
    page->resize(area);
    window.show();
    QApplication::processEvents();
  }
  // Maps a widget's rectangle from content coordinates through the canvas view's scene transform
  // into viewport pixels.
  QRect onPage(QWidget* w) const {
    const QRectF logical(w->mapTo(page->content(), QPoint(0, 0)), w->size());
    return page->canvasView()->mapFromScene(logical).boundingRect();
  }
  QWidget window;
  FirmwareView* page;
};

// The cases fit a 1120 × 820 canvas by scale = min(width / 1120, height / 820), and the content
// then fills area / scale. For 560 × 820 the scale is min(0.5, 1) = 0.5, so the content is 1120 ×
// 1640.
TEST_F(FirmwareViewTest, TheContentIsLaidOutOnTheCanvasAndDrawnScaledToThePageArea) {
  struct Case {
    QSize area;
    double scale;
    QSize logical;
  };
  for (const Case& c : std::vector<Case>{{{2240, 1640}, 2.0, {1120, 820}},
                                         {{560, 820}, 0.5, {1120, 1640}},
                                         {{1120, 1640}, 1.0, {1120, 1640}}}) {
    ScaledFirmwareView view(*kit.store, c.area);
    EXPECT_DOUBLE_EQ(view.page->scale(), c.scale) << c.area.width();
    EXPECT_EQ(view.page->content()->size(), c.logical) << c.area.width();
    auto* card = view.page->content()->findChild<QWidget*>("firmware-servo-card");
    const QRect drawn = view.onPage(card);
    EXPECT_NEAR(drawn.width(), card->width() * c.scale, 1) << c.area.width();
    EXPECT_NEAR(drawn.height(), card->height() * c.scale, 1) << c.area.width();

    // The pixels follow: the card's surface, then the 24 logical px gap before the file card, scaled.
    const QImage image = view.page->grab().toImage();
    // The probes run along the card's middle row: 3 px inside its right edge is surface, and 2 px
    // past it is not. The scaled 24 px gap follows (12 px at scale 0.5), then 3 px into the file
    // card is surface again.
    const int y = drawn.center().y();
    const int right = static_cast<int>(std::lround((card->x() + card->width()) * c.scale));
    const int gap = static_cast<int>(std::lround(24 * c.scale));
    const QColor surface = image.pixelColor(right - 3, y);
    EXPECT_EQ(image.pixelColor(static_cast<int>(std::lround((card->x() + 8) * c.scale)), y), surface);
    EXPECT_NE(image.pixelColor(right + 2, y), surface) << c.area.width();
    EXPECT_NE(image.pixelColor(right + gap - 3, y), surface) << c.area.width();
    EXPECT_EQ(image.pixelColor(right + gap + 3, y), surface) << c.area.width();
  }
}

TEST_F(FirmwareViewTest, TheUsersTextScaleEnlargesTheCanvasItIsFittedFrom) {
  // The text scale is global, so it is reset to 1 afterwards. EXPECT does not abort the test, so
  // the reset always runs, after the block has destroyed the view.
  theme::setTextScale(1.25);
  {
    ScaledFirmwareView view(*kit.store, {2240, 1640});
    // At a text scale of 1.25 the canvas grows from 1120 × 820 to 1400 × 1025.
    EXPECT_DOUBLE_EQ(view.page->scale(), 1.6);  // min(2240 / 1400, 1640 / 1025)
  }
  theme::setTextScale(1);
}

TEST_F(FirmwareViewTest, ALongUnbreakableFileNameKeepsTheTopCardsEqual) {
  // A 160-character name with no break points; the open is never answered, yet the selected-file
  // area already shows it.
  const std::string name = std::string(160, 'x') + ".sfw";
  kit.store->openFirmwareFile(name, "/x/" + name, [] { return someBytes(); });
  kit.settle();
  ASSERT_TRUE(part("firmware-selected-file")->isVisible());
  EXPECT_EQ(part("firmware-file-card")->width(), part("firmware-servo-card")->width());
  EXPECT_EQ(part<QLabel>("firmware-file-name")->toolTip(), QString::fromStdString(name));
}

// The two top cards' titles stand on one line, whether the file card's header shows the cold-start hint
// or nothing beside its title, while the servo card's holds its buttons.
TEST_F(FirmwareViewTest, TheTopCardsTitlesShareOneLine) {
  // Compares the titles' vertical centres in content coordinates, so differing header heights do
  // not hide an offset.
  const auto middle = [this](const char* name) {
    const QWidget* title = part(name);
    return title->mapTo(page()->content(), title->rect().center()).y();
  };
  EXPECT_EQ(middle("firmware-file-title"), middle("firmware-servo-title"));
  kit.store->setForceUpgrade(true);
  kit.settle();
  ASSERT_TRUE(part("firmware-cold-start-hint")->isVisible());
  EXPECT_EQ(middle("firmware-file-title"), middle("firmware-servo-title"));
}

TEST_F(FirmwareViewTest, APageAreaOfZeroWidthOrHeightShowsNothing) {
  for (const QSize area : {QSize(0, 820), QSize(1120, 0)}) {
    ScaledFirmwareView view(*kit.store, area);
    EXPECT_FALSE(view.page->content()->isVisible()) << area.width();
    // After a usable size is restored, the content shows again at scale 1.
    view.page->resize(1120, 820);
    QApplication::processEvents();
    EXPECT_TRUE(view.page->content()->isVisible());
    EXPECT_DOUBLE_EQ(view.page->scale(), 1.0);
  }
}

TEST_F(FirmwareViewTest, AClickOnAScaledControlHitsIt) {
  for (const QSize area : {QSize(2240, 1640), QSize(560, 820)}) {
    // The store is the fixture's and is shared by both iterations, so the selection is cleared
    // first.
    kit.store->selectAllFirmwareServos(false);
    ScaledFirmwareView view(*kit.store, area);
    ASSERT_EQ(view.page->rows().size(), 3u);
    QTest::mouseClick(view.page->canvasView()->viewport(), Qt::LeftButton, {}, view.onPage(view.page->rows()[1]).center());
    kit.settle();
    EXPECT_EQ(kit.store->selectedFirmwareServos(), (std::set<std::int64_t>{5})) << area.width();
  }
}

TEST_F(FirmwareViewTest, ForceClearsTheSelectionLocksTheRowsAndOpensOneNotice) {
  // A selection is made first, so the test can show that force clears it. The erase option stays
  // disabled until force is on.
  tap(page()->rows()[0]);
  EXPECT_TRUE(box("firmware-erase-nvs")->disabled());
  tap(box("firmware-force"));
  EXPECT_TRUE(kit.store->forceUpgrade());
  EXPECT_TRUE(kit.store->selectedFirmwareServos().empty());
  EXPECT_TRUE(page()->rows()[0]->disabled());
  EXPECT_TRUE(box("firmware-select-all")->disabled());
  EXPECT_FALSE(box("firmware-erase-nvs")->disabled());
  EXPECT_TRUE(part("firmware-cold-start-hint")->isVisible());
  QPointer<QDialog> notice = page()->noticeDialog();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->isModal());
  EXPECT_EQ(notice->findChild<QLabel*>("app-dialog-title")->text(), "Update Mode");
  // While it is open the force option does not change.
  tap(box("firmware-force"));
  EXPECT_TRUE(kit.store->forceUpgrade());
  QTest::keyClick(notice, Qt::Key_Escape);
  kit.settle();
  EXPECT_EQ(page()->noticeDialog(), nullptr);
  tap(box("firmware-erase-nvs"));
  EXPECT_TRUE(kit.store->eraseNvs());
  // Turning force off also clears erase and disables it again, and opens no notice.
  tap(box("firmware-force"));
  EXPECT_FALSE(kit.store->forceUpgrade());
  EXPECT_FALSE(kit.store->eraseNvs());
  EXPECT_TRUE(box("firmware-erase-nvs")->disabled());
  EXPECT_EQ(page()->noticeDialog(), nullptr);
}

TEST_F(FirmwareViewTest, ADroppedSfwFileStartsItsLoadAndOtherDropsWarn) {
  QTemporaryDir dir;
  const QString file = dir.filePath("new.sfw");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("firmware");
  }
  // Through the real drop event of the file area.
  auto* target = part<FirmwareDropTarget>("firmware-drop-target");
  auto data = urls({QUrl::fromLocalFile(file)});
  // The enter event marks the target as dragged over, and the drop clears that and starts the
  // load.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(target->draggingOver());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_FALSE(target->draggingOver());
  EXPECT_TRUE(kit.store->firmwareFileLoading());
  kit.settle();
  // The kit's reader refuses every path: the failure names the dropped one.
  EXPECT_NE(kit.store->firmwareLogs()->back().message.find("no file " + file.toStdString()), std::string::npos)
      << kit.store->firmwareLogs()->back().message;

  // None of the refused drops below may add a loadFirmware call.
  const auto loadsBefore = kit.bridge.countOf("loadFirmware");
  struct Case {
    QList<QUrl> urls;
    const char* warning;
  };
  for (const Case& c : std::vector<Case>{
           {{QUrl::fromLocalFile(dir.path())}, "Unsupported file format, please choose a .sfw firmware file"},
           {{QUrl("https://example.com/fw.sfw")}, "Unsupported file format, please choose a .sfw firmware file"},
           {{QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)}, "Drop one .sfw firmware file at a time."},
           {{}, "Drop one .sfw firmware file at a time."},
       }) {
    // Earlier toasts are made to expire, so each drop's single warning is all that remains.
    kit.advanceMs(2000);  // earlier toasts expire
    // Reset before each drop, so every case meets a page that is not in a batch.
    AppStoreTestAccess::firmwareUpgrading(*kit.store) = false;
    page()->handleDrop(*urls(c.urls));
    kit.settle();
    EXPECT_EQ(toasts(), std::vector<std::string>{c.warning});
  }
  EXPECT_EQ(kit.bridge.countOf("loadFirmware"), loadsBefore);
}

TEST_F(FirmwareViewTest, DuringABatchTheControlsLockAndCancelIsTheOneButtonLeft) {
  loadFile();
  // Rows 0 and 2 are servos 1 and 7.
  tap(page()->rows()[0]);
  tap(page()->rows()[2]);
  tap(button("firmware-start"));
  ASSERT_TRUE(kit.store->firmwareUpgrading());
  EXPECT_EQ(kit.bridge.countOf("startFirmwareUpdate"), 1u);
  EXPECT_TRUE(page()->rows()[0]->disabled());
  EXPECT_TRUE(box("firmware-select-all")->disabled());
  EXPECT_TRUE(box("firmware-force")->disabled());
  EXPECT_TRUE(button("firmware-scan")->props().disabled);
  // The remove-file control stays unhovered and ignores the pointer while the batch runs.
  EXPECT_FALSE(part<widgets::TapArea>("firmware-remove-file")->hovered());
  EXPECT_TRUE(part<widgets::TapArea>("firmware-remove-file")->ignoresPointer());
  EXPECT_FALSE(button("firmware-start")->isVisible());
  EXPECT_TRUE(part("firmware-progress")->isVisible());
  auto* cancel = button("firmware-cancel");
  ASSERT_TRUE(cancel->isVisible());
  EXPECT_FALSE(cancel->props().disabled);
  // A tap on a locked row does nothing.
  tap(page()->rows()[1]);
  EXPECT_EQ(kit.store->selectedFirmwareServos(), (std::set<std::int64_t>{1, 7}));
  tap(cancel);
  EXPECT_EQ(kit.bridge.countOf("cancelFirmwareUpdate"), 1u);
  EXPECT_EQ(kit.store->firmwareLogs()->back().message, "Cancelling firmware upgrade...");
}

TEST_F(FirmwareViewTest, AReportThatArrivedElsewhereOpensOnceOnReturnAndIsDismissedFirst) {
  kit.store->setCurrentView("dashboard");
  kit.settle();
  // The report arrives while another page is shown. The revision bump is what announces it.
  AppStoreTestAccess::firmwareReport(*kit.store) = models::FirmwareUpgradeReport(
      {{1, models::FirmwareUpgradeOutcome::success, std::nullopt},
       {std::nullopt, models::FirmwareUpgradeOutcome::failed, std::string("握手失败：timeout")},
       {7, models::FirmwareUpgradeOutcome::skipped, std::string("cancelled")}});
  kit.store->firmwareRevision.set(kit.store->firmwareRevision.value() + 1);
  kit.settle();
  kit.store->setCurrentView("firmware-upgrade");
  kit.settle();
  ASSERT_NE(page()->reportDialog(), nullptr);
  // Opening the dialog takes the report out of the store, so a later bump cannot reopen it.
  EXPECT_FALSE(kit.store->firmwareReport().has_value());
  QDialog* dialog = page()->reportDialog();
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->width(), 480);
  EXPECT_EQ(dialog->findChild<QLabel*>("firmware-report-summary")->text(), "1 succeeded, 1 failed, 1 skipped");
  QStringList lines;
  for (auto* line : dialog->findChildren<QLabel*>("firmware-report-line")) lines << line->text();
  // A result without a servo id is labelled as a force update.
  EXPECT_EQ(lines, (QStringList{"Servo ID: 1 — Updated", "Servo ID: Force Update — Failed 握手失败：timeout",
                                "Servo ID: 7 — Skipped cancelled"}));
  EXPECT_EQ(dialog->findChild<QLabel*>("app-dialog-title")->text(), "Firmware Update Results");
  EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QWidget*>("firmware-report-ok"));
  // Return activates the focused OK button and closes the dialog.
  QTest::keyClick(dialog, Qt::Key_Return);
  kit.settle();
  kit.store->firmwareRevision.set(kit.store->firmwareRevision.value() + 1);
  kit.settle();
  EXPECT_EQ(page()->reportDialog(), nullptr);
}

TEST_F(FirmwareViewTest, ALongLogStaysScrolledToTheNewestLineAndClearingLeavesOne) {
  auto logs = std::make_shared<std::vector<models::FirmwareLogEntry>>();
  // 500 entries at 10:00 with seconds cycling 0 to 59, so the list overflows the log area.
  for (int i = 0; i < 500; ++i) logs->push_back(models::FirmwareLogEntry::at(10, 0, i % 60, "line " + std::to_string(i)));
  AppStoreTestAccess::firmwareLogs(*kit.store) = logs;
  kit.store->firmwareRevision.set(kit.store->firmwareRevision.value() + 1);
  for (int i = 0; i < 5; ++i) kit.settle();
  QScrollBar* bar = page()->logArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  tap(button("firmware-clear-log"));
  // Clearing leaves a single line, not an empty log.
  EXPECT_EQ(page()->logArea()->widget()->findChildren<QWidget*>("firmware-log-line").size(), 1);
}

}  // namespace
}  // namespace corvantis::views
