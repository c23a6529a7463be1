// Builds the real window content on the real store over the recording bridge, in a scripted state, and
// writes NAME.png (a grab of the window) and NAME.json (every widget: objectName, class, geometry in
// the window, text, disabled flag, visibility). Offscreen unless a platform or display is given; with
// --hold it also keeps a real window up that long (for a screenshot under Xvfb).
//
//   ui_snapshot --scenario NAME (the table below) --locale zh-CN|en-US --out DIR [--hold MS]

#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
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
#include "app/theme/theme.hpp"
#include "app/views/app_root.hpp"
#include "app/views/connection_panel.hpp"
#include "app/views/firmware_view.hpp"
#include "app/views/nav_tile.hpp"
#include "app/views/realtime_view.hpp"
#include "app/views/servo_card.hpp"
#include "app/views/toast_overlay.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/scan_progress.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace {

using namespace corvantis;
using json = nlohmann::ordered_json;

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
  return {"", false};
}

json dump(QWidget& root) {
  json widgets = json::array();
  std::function<void(QWidget&)> visit = [&](QWidget& w) {
    const QRect g(w.mapTo(&root, QPoint(0, 0)), w.size());
    const auto [text, disabled] = textAndDisabled(w);
    widgets.push_back({{"objectName", w.objectName().toStdString()},
                       {"class", className(w)},
                       {"geometry", {g.x(), g.y(), g.width(), g.height()}},
                       {"text", text},
                       {"disabled", disabled},
                       {"visible", &w == &root || w.isVisibleTo(&root)}});
    for (QObject* child : w.children()) {
      if (auto* cw = qobject_cast<QWidget*>(child)) visit(*cw);
    }
  };
  visit(root);
  return widgets;
}

void setLink(testing::UiTestKit& kit, bool connected, bool connecting, bool reconnecting) {
  state::AppStoreTestAccess::connected(*kit.store) = connected;
  state::AppStoreTestAccess::connecting(*kit.store) = connecting;
  state::AppStoreTestAccess::reconnecting(*kit.store) = reconnecting;
  state::AppStoreTestAccess::currentPort(*kit.store) = "/dev/ttyUSB0";
  kit.store->notifyListeners();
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
  // Frames until the chart shows the newest sample (a slow machine takes more of them), then two more.
  auto* chart = kit.find<chart::paint::RealtimeChart>("realtime-chart");
  const double latest = store.chartDataSource().latestT();
  QElapsedTimer clock;
  clock.start();
  while (chart && chart->state().displayEndT() < latest - 0.001 && clock.elapsed() < 20000) runFrames(20);
  runFrames(50);
}

async::Task<std::vector<std::uint8_t>> firmwareImage() { co_return std::vector<std::uint8_t>(4096, 0xA5); }

// A batch of servos 1, 2 and 3 past its first servo, at 40 %.
void firmwareBatch(testing::UiTestKit& kit) {
  auto& store = *kit.store;
  state::AppStoreTestAccess::connected(store) = true;
  state::AppStoreTestAccess::currentPort(store) = "/dev/ttyUSB0";
  kit.setServos({1, 2, 3});
  store.setCurrentView("firmware-upgrade");
  kit.settle();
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
      {"realtime-live", realtimeLive},
      {"firmware-batch", firmwareBatch},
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

int usage() {
  std::fprintf(stderr,
               "usage: ui_snapshot --scenario NAME --locale zh-CN|en-US --out DIR [--hold MS]\nscenarios:");
  for (const auto& [name, fn] : scenarios()) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario, locale, out;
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
    } else if (arg == "--hold") {
      char* end = nullptr;
      const long ms = std::strtol(value, &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600000) return usage();
      holdMs = static_cast<int>(ms);
    } else {
      return usage();
    }
  }
  if (!scenarios().contains(scenario) || (locale != "zh-CN" && locale != "en-US") || out.empty()) return usage();

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  if (!theme::installFonts()) {
    std::fprintf(stderr, "ui_snapshot: the icon fonts did not load\n");
    return 1;
  }
  testing::ManualAnimationDriver animations;
  json result;
  {
    testing::UiTestKit kit;
    kit.setLocale(locale);
    kit.settle();
    scenarios().at(scenario)(kit);
    kit.settle();
    animations.advanceBy(1000);  // entry animations end
    kit.settle();

    if (!QDir().mkpath(QString::fromStdString(out))) {
      std::fprintf(stderr, "ui_snapshot: cannot make %s\n", out.c_str());
      return 1;
    }
    const std::string base = out + "/" + scenario;
    if (!kit.root->grab().save(QString::fromStdString(base + ".png"))) {
      std::fprintf(stderr, "ui_snapshot: cannot write %s.png\n", base.c_str());
      return 1;
    }
    json toasts = json::array();
    for (const auto& toast : *kit.store->toastsNotifier.value()) toasts.push_back(toast->message);
    result = {{"scenario", scenario},
              {"locale", locale},
              {"window", {kit.root->width(), kit.root->height()}},
              {"toasts", toasts},
              {"chartSamples", kit.store->chartDataSource().rawSamples().size()},
              {"chartLatestT", kit.store->chartDataSource().latestT()},
              {"firmwareProgress", kit.store->firmwareBatchProgress()},
              {"widgets", dump(*kit.root)}};
    std::ofstream file(base + ".json");
    file << result.dump(2) << "\n";
    if (!file) {
      std::fprintf(stderr, "ui_snapshot: cannot write %s.json\n", base.c_str());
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
