// Builds the real window content on the real store over the recording bridge, in a scripted state, and
// writes NAME.png (a grab of the window) and NAME.json (every widget: objectName, class, geometry in
// the window, text, disabled flag, visibility). Offscreen unless a platform or display is given; with
// --hold it also keeps a real window up that long (for a screenshot under Xvfb).
//
//   ui_snapshot --scenario NAME (the table below) --locale zh-CN|en-US --out DIR [--hold MS]
//   ui_snapshot --port PATH [--device-root DIR] --locale zh-CN|en-US --out DIR
//
// With --port the store runs over the real bridge (proxy, worker, serial link) on our loop on
// the Qt thread, and the program does what a user would: picks PATH in the connection panel's port list,
// presses Connect, then the dashboard's scan button, waiting on each in real time. It writes live.png
// and live.json, whose "steps" give each step's time; a step not reached in time fails the run (exit 1,
// the pictures still written). --device-root DIR makes the bridge list the devices under DIR (Linux; on
// Windows the application's own bridge lists the system's COM ports).

#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "app/chart/paint/realtime_chart.hpp"
#include "app/chart/paint/chart_strip_raster_worker.hpp"
#include "app/theme/theme.hpp"
#include "app/views/app_root.hpp"
#include "app/views/app_shell.hpp"
#include "app/views/connection_panel.hpp"
#include "app/views/dashboard_view.hpp"
#include "app/views/firmware_view.hpp"
#include "app/views/parameter_view.hpp"
#include "app/views/nav_tile.hpp"
#include "app/views/realtime_view.hpp"
#include "app/views/servo_card.hpp"
#include "app/views/toast_overlay.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/scan_progress.hpp"
#include "app/widgets/servo_page_header.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/ui_test_kit.hpp"
#include "app/qt_file_dialog.hpp"
#include "app/qt_loop.hpp"
#include "tests/support/pointer.hpp"
#ifdef _WIN32
#include "app/backend/bridge_factory_io.hpp"
#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#else
#include "tests/support/device_root_bridge.hpp"
#endif

namespace {

using namespace corvantis;
using json = nlohmann::ordered_json;

// Set by a scenario whose picture is what the window holds on screen, not a fresh grab of it: a part
// that missed a repaint shows there.
bool g_pictureFromScreen = false;
// The scenarios' animation clock (they run on it, not on real time).
testing::ManualAnimationDriver* g_animations = nullptr;

std::string className(const QWidget& w) {
  int status = 0;
  const char* mangled = typeid(w).name();
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : mangled;
}

// What a user reads on the widget and whether it takes the pointer, for the controls that know.
std::pair<std::string, bool> textAndDisabled(const QWidget& w) {
  if (auto* tile = dynamic_cast<const views::NavTile*>(&w)) return {tile->label().toStdString(), tile->disabled()};
  if (auto* button = dynamic_cast<const widgets::AppButton*>(&w))
    return {button->props().label.toStdString(), button->props().disabled};
  if (auto* dropdown = dynamic_cast<const widgets::AppDropdown*>(&w))
    return {dropdown->shownLabel().toStdString(), dropdown->props().disabled};
  if (auto* progress = dynamic_cast<const widgets::ScanProgress*>(&w)) return {progress->text().toStdString(), false};
  if (auto* card = dynamic_cast<const views::ServoCard*>(&w)) return {card->text().toStdString(), false};
  if (auto* status = dynamic_cast<const views::ConnectionStatusRow*>(&w)) return {status->text().toStdString(), false};
  if (auto* card = dynamic_cast<const views::ToastCard*>(&w)) return {card->toast()->message, false};
  if (auto* chip = dynamic_cast<const views::StatusChip*>(&w)) return {chip->text().toStdString(), false};
  if (auto* button = dynamic_cast<const views::OperationButton*>(&w))
    return {button->label().toStdString(), !button->enabledLook()};
  if (auto* row = dynamic_cast<const views::FirmwareServoRow*>(&w)) return {row->text().toStdString(), row->disabled()};
  if (auto* box = dynamic_cast<const views::FirmwareCheckbox*>(&w)) return {box->label().toStdString(), box->disabled()};
  if (auto* label = dynamic_cast<const QLabel*>(&w)) return {label->text().toStdString(), false};
  if (auto* label = dynamic_cast<const widgets::ElidedLabel*>(&w)) return {label->text().toStdString(), false};
  if (auto* title = dynamic_cast<const widgets::PageTitle*>(&w)) return {title->text().toStdString(), false};
  if (auto* edit = dynamic_cast<const QLineEdit*>(&w)) return {edit->text().toStdString(), false};
  if (auto* button = dynamic_cast<const QAbstractButton*>(&w)) return {button->text().toStdString(), !button->isEnabled()};
  if (auto* menu = dynamic_cast<const QMenu*>(&w)) {
    QStringList entries;
    for (const QAction* action : menu->actions()) {
      if (!action->isSeparator()) entries << action->text();
    }
    return {entries.join('\n').toStdString(), false};
  }
  return {"", false};
}

// `offset`: where `root`'s top-left corner lies in the picture (a dialog or tooltip over the window).
json dump(QWidget& root, QPoint offset = {}) {
  json widgets = json::array();
  // A widget inside a graphics view is placed where the view draws it, through the view's transform.
  std::function<void(QWidget&, const std::function<QRect(QWidget&)>&)> visit;
  const std::function<QRect(QWidget&)> onRoot = [&](QWidget& w) {
    return QRect(w.mapTo(&root, QPoint(0, 0)) + offset, w.size());
  };
  visit = [&](QWidget& w, const std::function<QRect(QWidget&)>& place) {
    const QRect g = place(w);
    const auto [text, disabled] = textAndDisabled(w);
    widgets.push_back({{"objectName", w.objectName().toStdString()},
                       {"class", className(w)},
                       {"geometry", {g.x(), g.y(), g.width(), g.height()}},
                       {"text", text},
                       {"disabled", disabled},
                       {"toolTip", w.toolTip().toStdString()},
                       {"visible", &w == &root || w.isVisibleTo(&root)}});
    for (QObject* child : w.children()) {
      auto* cw = qobject_cast<QWidget*>(child);
      if (cw && !cw->isWindow()) visit(*cw, place);  // dialogs and tooltips: dumped where they stand
    }
    auto* view = qobject_cast<QGraphicsView*>(&w);
    if (!view || !view->scene()) return;
    for (QGraphicsItem* item : view->scene()->items()) {
      auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
      if (!proxy || !proxy->widget()) continue;
      QWidget& content = *proxy->widget();
      visit(content, [&, view, proxy](QWidget& inner) {
        const QRectF local(inner.mapTo(&content, QPoint(0, 0)), inner.size());
        const QRect onView = view->mapFromScene(proxy->mapToScene(local)).boundingRect();
        return onView.translated(view->viewport()->mapTo(&root, QPoint(0, 0)));
      });
    }
  };
  visit(root, onRoot);
  return widgets;
}

void setLink(testing::UiTestKit& kit, bool connected, bool connecting, bool reconnecting) {
  state::AppStoreTestAccess::connected(*kit.store) = connected;
  state::AppStoreTestAccess::connecting(*kit.store) = connecting;
  state::AppStoreTestAccess::reconnecting(*kit.store) = reconnecting;
  state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
  kit.store->notifyListeners();
}

// A servo's values as a full read would bring them, then one edit not written yet.
void loadParameters(testing::UiTestKit& kit) {
  state::AppStoreTestAccess::connected(*kit.store) = true;
  state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
  kit.setServos({1, 2, 3});
  kit.select(2);
  kit.store->setCurrentView("parameter-config");
  kit.settle();
  models::ParameterConfigSnapshot servo;
  servo.servoId = 2;
  servo.baudrate = 0;
  servo.runningMode = 1;
  servo.minStartupForce = 30;
  servo.maxOutputPower = 900;
  servo.positionCorrection = -12;
  servo.minAngleLimit = 0;
  servo.maxAngleLimit = 4095;
  servo.positionP = 32;
  servo.positionI = 0;
  servo.positionD = 16;
  servo.velocityLoopP = 40;
  servo.velocityLoopI = 20;
  servo.voltageUpperLimit = 140;
  servo.voltageLowerLimit = 45;
  servo.overCurrentThreshold = 2500;
  servo.overCurrentTime = 100;
  servo.temperatureUpperLimit = 70;
  servo.overloadThreshold = 80;
  servo.overloadTime = 200;
  servo.overloadTorque = 60;
  servo.protectionControl = 37;
  servo.ledAlert = 36;
  models::applyParameterSnapshot(kit.store->editParameterState(), servo, {});
  kit.store->notifyListeners();
  kit.settle();
  kit.store->editParameterState().positionP = 48;
  kit.store->markDirty("positionP");
}

// Lets the chart's frame clock (a real timer) draw what the store holds.
void runFrames(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Servo 5 on the real-time page with 10 s of 1 kHz samples, delivered as the bridge delivers them.
void realtimeLive(testing::UiTestKit& kit) {
  auto& store = *kit.store;
  state::AppStoreTestAccess::connected(store) = true;
  state::AppStoreTestAccess::currentPort(store) = "/dev/ttyUSB0";
  kit.setServos({5});
  kit.select(5);
  store.setServoDebugFreq(1000);
  store.setCurrentView("realtime-plot");
  kit.settle();
  const auto starts = kit.bridge.callsOf("startRealtime");
  if (starts.empty()) return;
  const auto id = starts.back().id;
  kit.bridge.deliver(ServoEvent{id, ServoEventKind::RealtimeStarted{5, 1000}});
  kit.settle();
  const std::uint64_t t0 = 1'700'000'000'000;
  for (int batch = 0; batch < 100; ++batch) {
    std::vector<RealtimeSample> samples;
    for (int i = batch * 100; i < (batch + 1) * 100; ++i) {
      const double phase = i / 1000.0;
      RealtimeSample s;
      s.servoId = 5;
      s.timestampMs = t0 + static_cast<std::uint64_t>(i);
      s.timestampUs = static_cast<std::int64_t>(s.timestampMs) * 1000;
      s.position = 2048 + static_cast<std::int64_t>(1200 * std::sin(phase * 1.3));
      s.speed = static_cast<std::int64_t>(900 * std::cos(phase * 1.3));
      s.load = static_cast<std::int64_t>(300 * std::sin(phase * 3.1));
      s.voltage = 7.4 + 0.1 * std::sin(phase);
      s.current = 120 + static_cast<std::int64_t>(60 * std::sin(phase * 2.2));
      s.temperature = 36 + phase / 5;
      s.target = 2048;
      s.moving = true;
      s.status = "正常";
      samples.push_back(s);
    }
    kit.bridge.deliver(ServoEvent{id, ServoEventKind::RealtimeSamples{std::move(samples)}});
    kit.advanceMs(100);
  }
  // Frames until the chart's display reaches the data's end (with retained strips it stops up to 0.1 s
  // short of the newest sample) and no strip build is left. The strip worker posts its images to the
  // store's loop, which only runs when the kit settles it: they are taken in between frames.
  auto* chart = kit.find<chart::paint::RealtimeChart>("realtime-chart");
  const double latest = store.chartDataSource().latestT();
  QElapsedTimer clock;
  clock.start();
  for (int quiet = 0; chart && quiet < 5 && clock.elapsed() < 20000;) {
    chart::paint::drainStripBuilds(kit.loop, chart->stripRasterWorker());
    runFrames(20);
    const bool settled = chart->state().displayEndT() >= latest - 0.101 && chart->stripRasterWorker().inFlight() == 0;
    quiet = settled ? quiet + 1 : 0;
  }
  runFrames(50);
}

// A tap as a synthetic press and release at the widget's centre (no pointer device needed).
void tapWidget(QWidget* w) {
  if (!w) return;
  const QPointF local = QRectF(w->rect()).center();
  const QPointF global = w->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// The pointer entering the widget, as a hover sees it.
void hoverWidget(QWidget* w) {
  if (!w) return;
  const QPointF local = QRectF(w->rect()).center();
  QEnterEvent enter(local, w->mapTo(w->window(), local), w->mapToGlobal(local));
  QApplication::sendEvent(w, &enter);
}

// Three ports listed, the second chosen, and the port list open.
void portListOpen(testing::UiTestKit& kit) {
  state::AppStoreTestAccess::ports(*kit.store) =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"});
  state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB1";
  kit.store->notifyListeners();
  kit.settle();
  tapWidget(kit.root->findChild<widgets::AppDropdown*>("connection-port"));
}

// A tooltip over the first navigation tile.
void navTooltip(testing::UiTestKit& kit) {
  auto* tile = kit.root->findChild<views::NavTile*>("nav-tile-dashboard");
  if (!tile) return;
  QToolTip::showText(tile->mapToGlobal(QPoint(tile->width() / 2, tile->height())), tile->label(), tile);
}

// Connected on /dev/ttyUSB0 with `servos` listed, on the firmware page.
state::AppStore& firmwarePage(testing::UiTestKit& kit, std::vector<std::int64_t> servos) {
  auto& store = *kit.store;
  state::AppStoreTestAccess::connected(store) = true;
  state::AppStoreTestAccess::currentPort(store) = "/dev/ttyUSB0";
  kit.setServos(std::move(servos));
  store.setCurrentView("firmware-upgrade");
  kit.settle();
  return store;
}

// The report of a batch of two successes and one failure.
void firmwareReport(testing::UiTestKit& kit) {
  auto& store = firmwarePage(kit, {1, 2, 3});
  state::AppStoreTestAccess::firmwareReport(store) = models::FirmwareUpgradeReport(
      {{1, models::FirmwareUpgradeOutcome::success, std::nullopt},
       {2, models::FirmwareUpgradeOutcome::success, std::nullopt},
       {3, models::FirmwareUpgradeOutcome::failed, std::string("握手失败：timeout")}});
  store.firmwareRevision.set(store.firmwareRevision.value() + 1);
}

// Force mode switched on: the cold-start hint and the mode notice.
void firmwareForce(testing::UiTestKit& kit) {
  firmwarePage(kit, {1, 2});
  // The page's content sits in a graphics scene, not under the window.
  auto* page = dynamic_cast<views::FirmwareView*>(kit.root->shell()->page());
  if (page) tapWidget(page->content()->findChild<views::FirmwareCheckbox*>("firmware-force"));
}

// The pointer over the second card and over the Scan button (two hovers at once, for one picture).
void dashboardHover(testing::UiTestKit& kit) {
  state::AppStoreTestAccess::connected(*kit.store) = true;
  state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
  kit.setServos({1, 2, 3});
  kit.settle();
  auto* page = kit.root->findChild<views::DashboardView*>("page-dashboard");
  if (!page || page->grid()->cards().size() < 2) return;
  hoverWidget(page->grid()->cards()[1]);
  hoverWidget(kit.root->findChild<QWidget*>("dashboard-scan"));
}

// The live real-time page, then a target typed into its field and Enter: the position slider's thumb
// jumps (under Xvfb, with --hold, nothing of it stays at its old place).
void realtimeTargetTyped(testing::UiTestKit& kit) {
  realtimeLive(kit);
  auto* field = kit.root->findChild<QWidget*>("realtime-target");
  auto* edit = field ? field->findChild<QLineEdit*>() : nullptr;
  if (!edit) return;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "3900");
  QTest::keyClick(edit, Qt::Key_Return);
  kit.settle();
  runFrames(100);
}

// The pointer over the dashboard's Scan button, whose glow reaches past the page's edge, then a click on
// the settings tile, both through the window: under Xvfb, with --hold, no trace of the glow stays.
void pageAfterHover(testing::UiTestKit& kit) {
  state::AppStoreTestAccess::connected(*kit.store) = true;
  state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
  kit.setServos({1, 2, 3});
  kit.settle();
  QWindow* window = kit.root->windowHandle();
  auto* scan = kit.root->findChild<QWidget*>("dashboard-scan");
  auto* tile = kit.root->findChild<QWidget*>("nav-tile-system-settings");
  if (!window || !scan || !tile || !QTest::qWaitForWindowExposed(window, 3000)) return;
  const auto centre = [&](QWidget* w) { return w->mapTo(kit.root.get(), w->rect().center()); };
  for (const QPoint at : {centre(scan) + QPoint(1, 1), centre(scan)}) QTest::mouseMove(window, at);
  if (g_animations) g_animations->advanceBy(1000);  // the glow at full strength
  kit.settle();
  runFrames(300);
  for (const QPoint at : {centre(tile) + QPoint(1, 1), centre(tile)}) QTest::mouseMove(window, at);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(tile));
  kit.settle();
  runFrames(100);
}

async::Task<std::vector<std::uint8_t>> firmwareImage() { co_return std::vector<std::uint8_t>(4096, 0xA5); }

// A batch of servos 1, 2 and 3 past its first servo, at 40 %.
void firmwareBatch(testing::UiTestKit& kit) {
  auto& store = firmwarePage(kit, {1, 2, 3});
  const auto load = kit.bridge.nextId();
  store.openFirmwareFile("servo_v1.4.sfw", "/home/user/firmware/servo_v1.4.sfw", [] { return firmwareImage(); });
  kit.settle();
  kit.bridge.deliver(ServoEvent{load, ServoEventKind::FirmwareLoaded{"servo_v1.4.sfw", 4096, "1.4", 2, 4000, 0x1234abcd}});
  kit.settle();
  store.selectAllFirmwareServos(true);
  store.startUpgrade();
  kit.settle();
  // Each stage in steps of 1 % until the batch stands at 40 %: servo 1 done, servo 2 at 20 % of its run.
  const auto runUntil = [&](double progress) {
    const auto id = kit.bridge.callsOf("startFirmwareUpdate").back().id;
    for (const char* stage : {"connect", "handshake", "erase", "write"}) {
      for (int percent = 0; percent <= 100; ++percent) {
        if (store.firmwareBatchProgress() >= progress - 1e-9) return;
        kit.bridge.deliver(ServoEvent{id, ServoEventKind::FirmwareProgress{stage, static_cast<double>(percent)}});
        kit.settle();
      }
    }
  };
  runUntil(1.0 / 3);
  kit.bridge.deliver(ServoEvent{kit.bridge.callsOf("startFirmwareUpdate").back().id,
                                ServoEventKind::FirmwareFinished{true, std::nullopt}});
  kit.settle();
  kit.advanceMs(2000);
  if (kit.bridge.callsOf("startFirmwareUpdate").size() < 2) return;
  runUntil(0.4);
}

// Two adapters of one family under their long by-id names, another one and a short name, the first
// chosen: the port list open, the tooltip of its second row shown.
const std::vector<std::string> kLongPorts{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B7Q3KX2L-if00-port0",
                                          "/dev/serial/by-id/usb-1a86_USB_Single_Serial_5434012345-if00",
                                          "/dev/ttyUSB0"};

void longPortOpen(testing::UiTestKit& kit) {
  state::AppStoreTestAccess::ports(*kit.store) = std::make_shared<const std::vector<std::string>>(kLongPorts);
  state::AppStoreTestAccess::currentPort(*kit.store) = kLongPorts[0];
  kit.store->notifyListeners();
  kit.settle();
  auto* box = kit.root->findChild<widgets::AppDropdown*>("connection-port");
  tapWidget(box);
  g_animations->advanceBy(1000);  // the rows where they stay, for the tooltip's place
  kit.settle();
  if (!box->panel()) return;
  const auto rows = box->panel()->rows()->findChildren<QWidget*>("dropdown-item");
  if (rows.size() < 2) return;
  QToolTip::showText(rows[1]->mapToGlobal(QPoint(rows[1]->width() / 2, rows[1]->height())), rows[1]->toolTip(), rows[1]);
}

// Connected on the long port `index`: the status row's tooltip shown.
void longPortConnected(testing::UiTestKit& kit, std::size_t index) {
  state::AppStoreTestAccess::ports(*kit.store) = std::make_shared<const std::vector<std::string>>(kLongPorts);
  state::AppStoreTestAccess::connected(*kit.store) = true;
  state::AppStoreTestAccess::currentPort(*kit.store) = kLongPorts[index];
  kit.store->notifyListeners();
  kit.settle();
  auto* status = kit.root->findChild<views::ConnectionStatusRow*>("connection-status");
  QToolTip::showText(status->mapToGlobal(QPoint(20, status->height())), status->toolTip(), status);
}

// Parameter page: a click into one field, then into another; the picture is what the screen holds.
void parametersFocusMoved(testing::UiTestKit& kit) {
  loadParameters(kit);
  kit.settle();
  auto* page = dynamic_cast<views::ParameterView*>(kit.root->shell()->page());
  if (!page) return;
  g_pictureFromScreen = true;
  for (const char* field : {"positionP", "positionI"}) {
    auto* stepper = page->findChild<views::detail::StepperField*>(QString("parameter-%1-stepper").arg(field));
    if (!stepper) return;
    page->scrollArea()->ensureWidgetVisible(stepper, 0, 40);
    kit.settle();
    testing::click(kit.root.get(), testing::centreOf(stepper->edit()));
    kit.settle();
  }
}

// The real-time page with the Time/Div list open.
void timeDivOpen(testing::UiTestKit& kit) {
  state::AppStoreTestAccess::connected(*kit.store) = true;
  state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
  kit.setServos({5});
  kit.select(5);
  kit.store->setCurrentView("realtime-plot");
  kit.settle();
  tapWidget(kit.root->findChild<widgets::AppDropdown*>("realtime-xdiv"));
}

// The firmware page's file dialog (Qt's own, not the system's), as a pick opens it.
void fileDialog(testing::UiTestKit& kit) {
  firmwarePage(kit, {1});
  static QtFileDialog files;
  files.setParentWindow(kit.root.get());
  static auto picked = async::startFuture(files.pickFirmwareFile(kit.store->tr("firmwareUpgrade.logs.selectSfwFile")));
  // A folder of its own, with one firmware file in it: the same list on every machine.
  static QTemporaryDir folder;
  QFile(folder.filePath("servo_v1.4.sfw")).open(QIODevice::WriteOnly);
  if (QFileDialog* dialog = files.openDialog()) {
    dialog->setDirectory(folder.path());
    // Qt reads the folder on a thread of its own: up to 5 s of real time until it lists the file.
    if (auto* model = dialog->findChild<QFileSystemModel*>()) {
      QElapsedTimer clock;
      clock.start();
      while (model->rowCount(model->index(folder.path())) == 0 && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    dialog->move(kit.root->mapToGlobal(QPoint(300, 120)));
  }
}

// A right click into a parameter field: Qt's own menu of a text field.
void textFieldMenu(testing::UiTestKit& kit) {
  loadParameters(kit);
  kit.settle();
  auto* edit = kit.root->findChild<QLineEdit*>("parameter-stepper-edit");
  if (!edit) return;
  const QPoint at = edit->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
  QApplication::sendEvent(edit, &event);
}

// Each scenario puts the store into its state; the window then shows it.
const std::map<std::string, std::function<void(testing::UiTestKit&)>>& scenarios() {
  static const std::map<std::string, std::function<void(testing::UiTestKit&)>> table{
      {"dashboard-empty", [](testing::UiTestKit&) {}},
      {"dashboard-scanning",
       [](testing::UiTestKit& kit) {
         state::AppStoreTestAccess::connected(*kit.store) = true;
         state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
         state::AppStoreTestAccess::scanning(*kit.store) = true;
         state::AppStoreTestAccess::scanCurrentId(*kit.store) = 87;
         state::AppStoreTestAccess::scanFoundCount(*kit.store) = 1;
         kit.setServos({3});
       }},
      // The four link states of the connection panel, one picture each.
      {"connection-idle", [](testing::UiTestKit&) {}},
      {"connection-connecting", [](testing::UiTestKit& kit) { setLink(kit, false, true, false); }},
      {"connection-connected", [](testing::UiTestKit& kit) { setLink(kit, true, false, false); }},
      {"connection-reconnecting", [](testing::UiTestKit& kit) { setLink(kit, false, false, true); }},
      {"dashboard-servos",
       [](testing::UiTestKit& kit) {
         state::AppStoreTestAccess::connected(*kit.store) = true;
         state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
         kit.setServos({1, 2, 3});
         kit.select(2);
       }},
      {"parameters-loaded", loadParameters},
      {"settings", [](testing::UiTestKit& kit) { kit.store->setCurrentView("system-settings"); }},
      {"realtime-live", realtimeLive},
      {"firmware-batch", firmwareBatch},
      {"connection-port-open", portListOpen},
      {"tooltip", navTooltip},
      {"connection-long-port-open", longPortOpen},
      {"connection-long-port-connected", [](testing::UiTestKit& kit) { longPortConnected(kit, 0); }},
      // The other adapter of the same family: the field and the status row show another serial number.
      {"connection-long-port-connected-other", [](testing::UiTestKit& kit) { longPortConnected(kit, 1); }},
      {"parameters-focus-moved", parametersFocusMoved},
      {"realtime-timediv-open", timeDivOpen},
      {"file-dialog", fileDialog},
      {"text-field-menu", textFieldMenu},
      {"firmware-report", firmwareReport},
      {"firmware-force", firmwareForce},
      {"dashboard-hover", dashboardHover},
      {"realtime-target-typed", realtimeTargetTyped},
      {"page-after-hover", pageAfterHover},
      {"toasts-three",
       [](testing::UiTestKit& kit) {
         auto& store = *kit.store;
         store.success(store.tr("connection.connectSuccess", {{"port", "/dev/ttyUSB0"}, {"baudRate", 1000000}}));
         kit.advanceMs(100);
         store.warning(store.tr("common.noServoSelected"));
         kit.advanceMs(100);
         store.error(store.tr("parameterConfig.messages.basicWriteFailed",
                              {{"reason", std::string("串口操作超时 / serial operation timed out; the servo did not "
                                                      "answer within five seconds, check the cable, the baud rate "
                                                      "and the servo's power supply, then try again")}}));
       }},
  };
  return table;
}

json toastTexts(const state::AppStore& store) {
  json toasts = json::array();
  for (const auto& toast : *store.toastsNotifier.value()) toasts.push_back(toast->message);
  return toasts;
}

// Writes OUT/NAME.png and OUT/NAME.json (`result` with the window's size and its widgets added).
bool writeSnapshot(QWidget& root, const std::string& out, const std::string& name, json result) {
  if (!QDir().mkpath(QString::fromStdString(out))) {
    std::fprintf(stderr, "ui_snapshot: cannot make %s\n", out.c_str());
    return false;
  }
  const std::string base = out + "/" + name;
  // Dialogs and tooltips are windows of their own: drawn over the window's picture where they stand.
  QPixmap picture = g_pictureFromScreen ? root.screen()->grabWindow(root.winId()) : root.grab();
  json widgets = dump(root);
  {
    QPainter painter(&picture);
    for (QWidget* top : QApplication::topLevelWidgets()) {
      const auto type = top->windowType();
      if (top == &root || !top->isVisible() || (type != Qt::Dialog && type != Qt::ToolTip && type != Qt::Popup)) continue;
      const QPoint at = top->mapToGlobal(QPoint(0, 0)) - root.mapToGlobal(QPoint(0, 0));
      painter.drawPixmap(at, top->grab());
      for (auto& w : dump(*top, at)) widgets.push_back(w);
    }
  }
  if (!picture.save(QString::fromStdString(base + ".png"))) {
    std::fprintf(stderr, "ui_snapshot: cannot write %s.png\n", base.c_str());
    return false;
  }
  result["window"] = {root.width(), root.height()};
  result["widgets"] = widgets;
  std::ofstream file(base + ".json");
  file << result.dump(2) << "\n";
  if (!file) {
    std::fprintf(stderr, "ui_snapshot: cannot write %s.json\n", base.c_str());
    return false;
  }
  return true;
}

// Runs Qt's events (and with them our loop) until `done` or `ms` of real time have passed.
bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // wakes the wait below to look again
  tick.start(20);
  while (!done()) {
    if (clock.elapsed() >= ms) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The open list's row for `value`, if the list is open and has it.
QWidget* dropdownRow(const widgets::AppDropdown& dropdown, const QString& value) {
  if (!dropdown.panel()) return nullptr;
  for (auto* row : dropdown.panel()->rows()->findChildren<QWidget*>("dropdown-item")) {
    if (row->accessibleName() == value) return row;
  }
  return nullptr;
}

int runLive(const std::string& port, const std::string& deviceRoot, const std::string& locale, const std::string& out) {
  QtLoop loop;
#ifdef _WIN32
  (void)deviceRoot;
  serial::SerialServoBridge::instance().markInitialized();
  auto& bridge = createSerialPlatformBridge();
#else
  const auto ownBridge = testing::bridgeListingDevicesUnder(deviceRoot);
  auto& bridge = *ownBridge;
#endif
  state::MemorySettingsStorage settings;
  settings.write(state::SettingsMap{{"locale", locale}});  // the store takes its locale from the settings
  state::NoFileDialog dialog;
  state::AppStore store(state::AppStore::Deps{loop, state::systemWallClock(), bridge, settings, dialog,
                                              state::systemFileReader()});
  auto root = std::make_unique<views::AppRoot>(store);
  root->resize(1400, 870);
  root->show();
  auto* panel = root->shell()->connectionPanel();
  auto* portBox = panel->findChild<widgets::AppDropdown*>("connection-port");
  auto* connect = panel->findChild<widgets::AppButton*>("connection-button");
  const QString portName = QString::fromStdString(port);
  auto tap = [&](QWidget* w) { testing::click(root.get(), testing::centreOf(w)); };
  auto cards = [&] {
    auto* page = root->findChild<views::DashboardView*>("page-dashboard");
    return page ? page->grid()->cards().size() : 0u;
  };

  // Each step: what the user does, then what shows it happened. The margins hold on a loaded machine:
  // the scan of 254 ids over a pseudo-terminal takes about 9 s.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::function<bool()> reached;
    int ms;
  };
  const std::vector<Step> steps{
      {"port listed", [] {},
       [&] {
         const auto ports = store.ports();
         return ports && std::find(ports->begin(), ports->end(), port) != ports->end();
       },
       10000},
      {"port list open", [&] { tap(portBox); },
       [&] { return dropdownRow(*portBox, portName) != nullptr && portBox->panel()->entry() >= 1.0; }, 5000},
      {"port chosen",
       [&] {
         // A machine can list more ports than the panel shows (Wine lists COM1-COM32 as well): scrolled
         // to the row first, as a user would.
         QWidget* row = dropdownRow(*portBox, portName);
         if (auto* scroll = portBox->panel()->findChild<QScrollArea*>("dropdown-scroll")) scroll->ensureWidgetVisible(row);
         QApplication::processEvents();
         tap(row);
       },
       [&] { return store.currentPort() == port && !portBox->isOpen(); }, 5000},
      {"connected", [&] { tap(connect); }, [&] { return store.connected(); }, 15000},
      {"scan started", [&] { tap(root->findChild<QWidget*>("dashboard-scan")); }, [&] { return store.scanning(); },
       10000},
      {"scan finished", [] {}, [&] { return !store.scanning(); }, 90000},
      {"cards shown", [] {}, [&] { return store.servos() && cards() == store.servos()->size(); }, 5000},
  };
  json timings = json::array();
  bool reachedAll = true;
  QElapsedTimer clock;
  clock.start();
  for (const auto& step : steps) {
    step.act();
    const bool reached = waitFor(step.reached, step.ms);
    timings.push_back({{"step", step.name}, {"reached", reached}, {"ms", clock.elapsed()}});
    if (!reached) {
      std::fprintf(stderr, "ui_snapshot: \"%s\" not reached within %d ms\n", step.name, step.ms);
      reachedAll = false;
      break;
    }
  }
  // For the picture only: the cards' entry animations end.
  waitFor([] { return false; }, 1000);
  const bool written = writeSnapshot(*root, out, "live",
                                     {{"scenario", "live"}, {"locale", locale}, {"port", port}, {"steps", timings},
                                      {"toasts", toastTexts(store)}});
  root.reset();
  store.dispose();
  loop.runReady();
  std::fflush(stdout);
  // The bridge worker lives until the process ends and may be inside a serial call: do not wait for it.
  std::_Exit(reachedAll && written ? 0 : 1);
}

int usage() {
  std::fprintf(stderr,
               "usage: ui_snapshot --scenario NAME --locale zh-CN|en-US --out DIR [--hold MS]\n"
               "       ui_snapshot --port PATH [--device-root DIR] --locale zh-CN|en-US --out DIR\nscenarios:");
  for (const auto& [name, fn] : scenarios()) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario, locale, out, port, deviceRoot = "/dev";
  int holdMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = next();
    if (!value) return usage();
    if (arg == "--scenario") {
      scenario = value;
    } else if (arg == "--locale") {
      locale = value;
    } else if (arg == "--out") {
      out = value;
    } else if (arg == "--port") {
      port = value;
    } else if (arg == "--device-root") {
      deviceRoot = value;
    } else if (arg == "--hold") {
      char* end = nullptr;
      const long ms = std::strtol(value, &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600000) return usage();
      holdMs = static_cast<int>(ms);
    } else {
      return usage();
    }
  }
  const bool live = !port.empty();
  if ((live ? !scenario.empty() || holdMs > 0 : !scenarios().contains(scenario)) ||
      (locale != "zh-CN" && locale != "en-US") || out.empty()) {
    return usage();
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  if (!theme::installTheme()) {
    std::fprintf(stderr, "ui_snapshot: the icon fonts did not load\n");
    return 1;
  }
  if (live) return runLive(port, deviceRoot, locale, out);
  testing::ManualAnimationDriver animations;
  g_animations = &animations;
  {
    testing::UiTestKit kit;
    kit.setLocale(locale);
    kit.settle();
    scenarios().at(scenario)(kit);
    kit.settle();
    animations.advanceBy(1000);  // entry animations end
    kit.settle();
    if (!writeSnapshot(*kit.root, out, scenario,
                       {{"scenario", scenario},
                        {"locale", locale},
                        {"toasts", toastTexts(*kit.store)},
                        {"dirtyParameterFields", kit.store->dirtyParameterFields()},
                        {"chartSamples", kit.store->chartDataSource().rawSamples().size()},
                        {"chartLatestT", kit.store->chartDataSource().latestT()},
                        {"firmwareProgress", kit.store->firmwareBatchProgress()}})) {
      return 1;
    }
    if (holdMs > 0) {
      QElapsedTimer clock;
      clock.start();
      while (clock.elapsed() < holdMs) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
  }
  return 0;
}
