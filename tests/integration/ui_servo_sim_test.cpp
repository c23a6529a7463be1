// The real-time and firmware pages offscreen over the real proxy, worker and serial link, with
// tools/servo_sim on the far end of a socat pair; the store runs on the Qt loop. The link is opened and
// the servos listed through the test's access to the store. Each run is a child process that ends with
// _Exit: the process-wide bridge worker lives until the process ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/backend/bridge_factory_io.hpp"
#include "app/qt_loop.hpp"
#include "app/views/app_root.hpp"
#include "app/views/app_shell.hpp"
#include "app/views/firmware_view.hpp"
#include "app/views/realtime_view.hpp"
#include "app/widgets/app_button.hpp"
#include "platform/async/task.hpp"
#include "tests/support/app_store_test_access.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/socat_pair.hpp"
#include "tests/support/upgrade_fixture.hpp"

namespace corvantis {
namespace {

using Access = state::AppStoreTestAccess;

using testing::kUpgradeFixtures;
using testing::readFileBytes;

// Runs Qt's events (and with them the store's loop) until `done` or `ms` of wall time have passed.
bool spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

struct Session {
  explicit Session(const std::string& port)
      : bridge(createSerialPlatformBridge()),
        store(state::AppStore::Deps{loop, state::systemWallClock(), bridge, settings, dialog,
                                    state::systemFileReader()}),
        root(store) {
    root.resize(1400, 870);
    root.show();
    auto opened = Access::waitForBridgeOperation(store, bridge.connect(port, 1000000));
    if (!spinUntil([&] { return opened.isCompleted(); }, 10000) || opened.errorOrNull()) fault("the port did not open");
    Access::connected(store) = true;
    Access::currentPort(store) = port;
    Access::setServos(store, {1, 5});
    store.notifyListeners();
  }
  void fault(const std::string& what) { faults.push_back(what); }
  [[noreturn]] void exit() {
    for (const auto& f : faults) std::fprintf(stderr, "fault: %s\n", f.c_str());
    std::fprintf(stderr, "%s\n", faults.empty() ? "all good" : "failed");
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(faults.empty() ? 0 : 1);
  }

  QtLoop loop;
  ServoBridge& bridge;
  state::MemorySettingsStorage settings;
  state::NoFileDialog dialog;
  state::AppStore store;
  views::AppRoot root;
  std::vector<std::string> faults;
};

void realtimeAndExit(const std::string& port) {
  Session s(port);
  Access::selectedServoId(s.store) = 5;
  s.store.setServoDebugFreq(1000);
  s.store.setCurrentView("realtime-plot");
  auto* page = dynamic_cast<views::RealtimeView*>(s.root.shell()->page());
  if (!page) s.fault("the real-time page is not shown");
  const auto& source = s.store.chartDataSource();
  // Three seconds of samples, then the rate over the last two.
  spinUntil([&] { return source.isNotEmpty() && source.latestT() >= 3.0; }, 15000);
  const auto samples = source.rawSamples();
  const double end = samples.empty() ? 0 : samples.lastT();
  std::size_t recent = 0;
  for (const double t : samples.soaTimes()) recent += t > end - 2.0 ? 1 : 0;
  const double rate = recent / 2.0;
  std::fprintf(stderr, "servo 5 on the chart's data source: %zu samples up to %.3f s, %.0f Hz over the last 2 s\n",
               samples.size(), end, rate);
  if (!s.store.debugRunning()) s.fault("live data is not running");
  // 970 Hz measured here, 780 Hz under the sanitizers (run alone, as ctest runs it): a margin for a
  // loaded machine.
  if (rate < 500 || rate > 1010) s.fault("rate " + std::to_string(rate));
  if (page && page->findChild<views::StatusChip*>("realtime-status-chip")->text() != "正常")
    s.fault("status chip " + page->findChild<views::StatusChip*>("realtime-status-chip")->text().toStdString());
  s.exit();
}

void upgradeAndExit(const std::string& port) {
  Session s(port);
  s.store.setCurrentView("firmware-upgrade");
  QApplication::processEvents();
  auto* page = dynamic_cast<views::FirmwareView*>(s.root.shell()->page());
  if (!page) s.fault("the firmware page is not shown");
  if (!page) s.exit();
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(kUpgradeFixtures + "/upgrade_64k.sfw"))});
  page->handleDrop(drop);
  if (!spinUntil([&] { return s.store.firmwareFileParsed(); }, 15000)) s.fault("the dropped file was not parsed");
  // Clicks go through the page's scaled canvas, where the user clicks.
  const auto click = [&](QWidget* w) {
    const QPoint onView = page->canvasView()->mapFromScene(QPointF(w->mapTo(page->content(), w->rect().center())));
    QTest::mouseClick(page->canvasView()->viewport(), Qt::LeftButton, {}, onView);
  };
  for (auto* row : page->rows()) click(row);
  if (s.store.selectedFirmwareServos() != std::set<std::int64_t>{1, 5}) s.fault("servos 1 and 5 not selected");
  click(page->content()->findChild<widgets::AppButton*>("firmware-start"));
  if (!s.store.firmwareUpgrading()) s.fault("the batch did not start");
  spinUntil([&] { return !s.store.firmwareUpgrading(); }, 240000);
  spinUntil([&] { return page->reportDialog() != nullptr; }, 5000);
  auto* dialog = page->reportDialog();
  const auto* summary = dialog ? dialog->findChild<QLabel*>("firmware-report-summary") : nullptr;
  const std::string text = summary ? summary->text().toStdString() : "(no report)";
  std::fprintf(stderr, "report: %s\n", text.c_str());
  if (text != "成功 2 台，失败 0 台，未执行 0 台") s.fault("report " + text);
  for (const auto& entry : *s.store.firmwareLogs()) std::fprintf(stderr, "log: %s\n", entry.message.c_str());
  s.exit();
}

TEST(PagesOnServoSim, TheRealtimePageShowsServoFiveAtCloseToOneThousandHertz) {
  serial::testing::SocatPair pair;
  testing::ServoSimProcess sim(pair.endB(), {"--ids", "1,5"});
  EXPECT_EXIT(realtimeAndExit(pair.endA()), ::testing::ExitedWithCode(0), "all good");
}

TEST(PagesOnServoSim, TheFirmwarePageUpgradesServosOneAndFiveFromASignedFile) {
  serial::testing::SocatPair pair;
  const std::string images = ::testing::TempDir() + "ui_servo_sim_image_" + std::to_string(::getpid()) + "_";
  auto image = [&](int id) { return images + std::to_string(id) + ".bin"; };
  testing::ServoSimProcess sim(pair.endB(),
                               {"--ids", "1,5", "--iap-hardware-id", "0x0203", "--iap-image", images + "{id}.bin"});
  EXPECT_EXIT(upgradeAndExit(pair.endA()), ::testing::ExitedWithCode(0), "all good");
  sim.stop();  // writes the images
  const auto data = readFileBytes(kUpgradeFixtures + "/upgrade_64k.data");
  for (int id : {1, 5}) {
    EXPECT_EQ(readFileBytes(image(id)), data) << "servo " << id;
    std::filesystem::remove(image(id));
  }
}

}  // namespace
}  // namespace corvantis
