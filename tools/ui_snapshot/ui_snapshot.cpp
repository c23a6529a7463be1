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
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "app/theme/theme.hpp"
#include "app/views/app_root.hpp"
#include "app/views/connection_panel.hpp"
#include "app/views/nav_tile.hpp"
#include "app/views/servo_card.hpp"
#include "app/views/toast_overlay.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/scan_progress.hpp"
#include "app/widgets/servo_page_header.hpp"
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
  if (auto* label = dynamic_cast<const QLabel*>(&w)) return {label->text().toStdString(), false};
  if (auto* label = dynamic_cast<const widgets::ElidedLabel*>(&w)) return {label->text().toStdString(), false};
  if (auto* title = dynamic_cast<const widgets::PageTitle*>(&w)) return {title->text().toStdString(), false};
  if (auto* edit = dynamic_cast<const QLineEdit*>(&w)) return {edit->text().toStdString(), false};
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
              {"dirtyParameterFields", kit.store->dirtyParameterFields()},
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
