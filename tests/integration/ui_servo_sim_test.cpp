// The real-time and firmware pages offscreen over the real proxy, worker and serial link, with
// tools/servo_sim on the far end of a socat pair (tests/support/pages_session.hpp). Each run is a child
// process that ends with _Exit: the process-wide bridge worker lives until the process ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/views/app_root.hpp"
#include "app/views/app_shell.hpp"
#include "app/views/firmware_view.hpp"
#include "app/chart/paint/realtime_chart.hpp"
#include "app/views/realtime_view.hpp"
#include "app/widgets/app_button.hpp"
#include "platform/async/task.hpp"
#include "tests/support/pages_session.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/socat_pair.hpp"
#include "tests/support/upgrade_fixture.hpp"

namespace corvantis {
namespace {

using testing::kUpgradeFixtures;
using testing::readFileBytes;
using testing::spinUntil;

// The shared session with the faults this test finds; it leaves with _Exit, saying "all good" or not.
struct Session : testing::PagesSession {
  explicit Session(const std::string& port) : PagesSession(port, {1, 5}) {
    if (!opened) fault("the port did not open: " + openFailure);
  }
  void fault(const std::string& what) { faults.push_back(what); }
  [[noreturn]] void exit() {
    for (const auto& f : faults) std::fprintf(stderr, "fault: %s\n", f.c_str());
    std::fprintf(stderr, "%s\n", faults.empty() ? "all good" : "failed");
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(faults.empty() ? 0 : 1);
  }
  std::vector<std::string> faults;
};

// Live data that holds at any load: samples arrive and keep arriving, on a time line that only goes
// forward, and the chart draws up to them. The rate is bench/sessions' to measure.
void realtimeAndExit(const std::string& port) {
  Session s(port);
  s.startRealtime(5, 1000);
  auto* page = dynamic_cast<views::RealtimeView*>(s.root.shell()->page());
  if (!page) s.fault("the real-time page is not shown");
  if (!page) s.exit();
  const auto& source = s.store.chartDataSource();
  if (!spinUntil([&] { return source.isNotEmpty() && source.latestT() >= 3.0; }, 60000)) s.fault("no 3 s of samples");
  const auto samples = source.rawSamples();
  const auto times = samples.soaTimes();
  const double end = samples.empty() ? 0 : samples.lastT();
  std::size_t recent = 0;
  for (const double t : times) recent += t > end - 2.0 ? 1 : 0;
  std::fprintf(stderr, "servo 5 on the chart's data source: %zu samples up to %.3f s, %.0f Hz over the last 2 s\n",
               samples.size(), end, recent / 2.0);
  if (recent < 100) s.fault("fewer than 50 Hz over the last 2 s: " + std::to_string(recent) + " samples");
  // Never more than asked for: one sample a period at most.
  if (recent > 2020) s.fault("more samples than 1000 Hz gives: " + std::to_string(recent));
  if (std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) != times.end())
    s.fault("sample times not strictly forward");
  if (!spinUntil([&] { return source.latestT() >= end + 1.0; }, 30000)) s.fault("samples stopped arriving");
  auto& chart = page->chart()->state();
  if (!spinUntil([&] { return chart.displayEndT() >= end; }, 30000)) {
    s.fault("the chart did not draw up to " + std::to_string(end) + " s: " + std::to_string(chart.displayEndT()));
  }
  if (!s.store.debugRunning()) s.fault("live data is not running");
  // One poll may time out on a loaded machine; the chip must come back to "正常" once replies do.
  const auto* chip = page->findChild<views::StatusChip*>("realtime-status-chip");
  if (!spinUntil([&] { return chip->text() == "正常"; }, 10000)) s.fault("status chip " + chip->text().toStdString());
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

TEST(PagesOnServoSim, TheRealtimePageKeepsShowingServoFivesLiveSamples) {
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
