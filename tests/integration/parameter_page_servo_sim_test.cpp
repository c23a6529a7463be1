// The parameter page end to end: the real window content offscreen on our loop on the Qt main thread,
// the store over the real proxy, worker and serial link, and tools/servo_sim on the far end of a socat
// pair. A value typed on the page and written with its card's button must land in the simulator's
// register. The run is a child process that ends with _Exit (the process-wide bridge worker lives until
// the process ends); the "threadsafe" style starts that child afresh, so it builds its own application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/bridge_factory_io.hpp"
#include "app/qt_loop.hpp"
#include "app/state/app_store.hpp"
#include "app/views/app_root.hpp"
#include "app/views/app_shell.hpp"
#include "app/views/parameter_view.hpp"
#include "tests/support/app_store_test_access.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/servo_sim_process.hpp"
#include "tests/support/socat_pair.hpp"

namespace corvantis::views {
namespace {

using Access = state::AppStoreTestAccess;

// Runs Qt's events (and with them our loop) until `done` or the limit, which is far above what the
// operations themselves allow, so that a loaded machine does not fail the run.
bool spinUntil(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void runAndExit() {
  std::vector<std::string> faults;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) faults.push_back(what);
  };
  std::vector<std::string> toasts;
  std::string port;
  {
    // Ended before _Exit: they hold the pipe the parent reads this child's output from.
    serial::testing::SocatPair pair;
    corvantis::testing::ServoSimProcess sim(pair.endB(), {"--ids", "5"});
    port = pair.endA();
    QtLoop loop;
    auto& bridge = createSerialPlatformBridge();
    state::MemorySettingsStorage settings;
    state::NoFileDialog dialog;
    auto store = std::make_unique<state::AppStore>(
        state::AppStore::Deps{loop, state::systemWallClock(), bridge, settings, dialog, state::systemFileReader()});
    // Every toast once, in the order shown: a toast stays listed while later ones come and go.
    std::vector<std::shared_ptr<const state::Toast>> shownToasts;
    auto seen = store->toastsNotifier.addListener([&] {
      for (const auto& toast : *store->toastsNotifier.value()) {
        if (std::find(shownToasts.begin(), shownToasts.end(), toast) != shownToasts.end()) continue;
        shownToasts.push_back(toast);
        toasts.push_back(toast->message);
      }
    });
    auto root = std::make_unique<AppRoot>(*store);
    root->resize(1400, 870);
    root->show();

    auto opened = Access::waitForBridgeOperation(*store, bridge.connect(pair.endA(), 1000000));
    expect(spinUntil([&] { return opened.isCompleted(); }) && !opened.hasError(), "port opened");
    Access::connected(*store) = true;
    Access::currentPort(*store) = pair.endA();
    Access::setServos(*store, {5});
    Access::selectedServoId(*store) = 5;
    store->setCurrentView("parameter-config");
    // The page's first auto-read brings the servo's values.
    expect(spinUntil([&] { return store->parameterState().servoId == 5 && !Access::parameterReadInFlight(*store); }),
           "first read");

    auto* page = dynamic_cast<ParameterView*>(root->shell()->page());
    expect(page != nullptr, "page shown");
    if (page) {
      auto* stepper = page->findChild<detail::StepperField*>("parameter-positionP-stepper");
      QLineEdit* edit = stepper->edit();
      edit->setFocus();
      edit->selectAll();
      edit->insert("99");
      expect(store->parameterState().positionP == 99 && store->dirtyParameterFields().contains("positionP"),
             "typed value in the store");
      auto* write = page->findChild<QWidget*>("parameter-positionLoopParams-write");
      page->scrollArea()->ensureWidgetVisible(write, 0, 40);
      // Clicked once the page has settled: no layout or scroll pending, the button under the pointer.
      QPoint at;
      expect(spinUntil([&] {
               QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
               const QPoint now = corvantis::testing::centreOf(write);
               const bool settled = now == at && root->childAt(now) == write;
               at = now;
               return settled;
             }),
             "write button settled under the pointer");
      // On a loaded machine the whole write (read, write, read back) can finish inside the click's own
      // event processing, so the test waits for its outcome, never for the busy flag in between. The
      // bus allows a reply 30 ms; a simulator that missed that fails the write with a time-out, and only
      // then is the button pressed again, at most three times.
      const std::string writtenToast = "位置闭环参数写入成功";
      const std::string failedToast = "位置闭环参数写入失败: ";
      std::size_t attemptStart = 0;
      const auto outcome = [&]() -> std::optional<std::string> {
        for (std::size_t i = attemptStart; i < toasts.size(); ++i) {
          if (toasts[i] == writtenToast || toasts[i].rfind(failedToast, 0) == 0) return toasts[i];
        }
        return std::nullopt;
      };
      for (int attempt = 0; attempt < 3; ++attempt) {
        attemptStart = toasts.size();
        corvantis::testing::click(root.get(), at);
        expect(spinUntil([&] { return outcome().has_value(); }), "write outcome shown");
        expect(spinUntil([&] { return !store->parameterBusy(); }), "write finished");
        const std::string shown = outcome().value_or("");
        const bool timedOut = shown == failedToast + "参数写入超时" || shown == failedToast + "参数读取超时";
        if (!timedOut) break;
      }
      expect(!store->dirtyParameterFields().contains("positionP"), "written field clean");

      // What the simulator's register holds now, read afresh after the page's copy was changed back.
      store->editParameterState().positionP = 1;
      for (int attempt = 0; attempt < 3 && store->parameterState().positionP == 1; ++attempt) {
        store->readAllParams();
        expect(spinUntil([&] { return !store->parameterBusy(); }), "read back");
      }
      std::fprintf(stderr, "register positionP %lld\n", static_cast<long long>(store->parameterState().positionP));
      expect(store->parameterState().positionP == 99, "register holds the written value");
    }
    seen.cancel();
    root.reset();
    store->dispose();
    QApplication::processEvents();
    store.reset();
    sim.stop();
  }
  const std::vector<std::string> expected{"成功连接到串口 " + port + "（波特率: 1000000）", "位置闭环参数写入成功",
                                          "全部参数读取成功"};
  for (const auto& want : expected) {
    expect(std::find(toasts.begin(), toasts.end(), want) != toasts.end(), "toast " + want);
  }
  for (const auto& toast : toasts) std::fprintf(stderr, "toast: %s\n", toast.c_str());
  for (const auto& fault : faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  std::fflush(stderr);
  std::_Exit(faults.empty() ? 0 : 1);
}

TEST(ParameterPageOnServoSim, AValueTypedAndWrittenOnThePageLandsInTheServosRegister) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runAndExit(), ::testing::ExitedWithCode(0), "register positionP 99");
}

}  // namespace
}  // namespace corvantis::views
