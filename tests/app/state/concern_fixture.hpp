#pragma once
// One concern of the store on its own, on the manual-clock loop over the recording bridge. The store
// around it is a fake whose page, open port, running batch and disposal the test sets; the toasts, the
// bridge waits and the settings values behind it are the real ones, so a concern asks them what it asks
// in the store. Events go straight to the concern's handlers, as the store routes them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/chart/realtime_chart_data_source.hpp"
#include "app/state/bridge_waits.hpp"
#include "app/state/settings.hpp"
#include "app/state/toasts.hpp"
#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {

class FakeStore final : public StoreContext {
 public:
  const i18n::detail::Lookup& strings() const override { return i18n::AppStrings::forLocale("zh-CN"); }
  bool isDisposed() const override { return disposed; }
  const std::string& currentView() const override { return view; }
  bool portOpen() const override { return open; }
  bool upgrading() const override { return upgradingNow; }
  const Settings& settings() const override { return *values; }
  void saveSettings() override { ++saves; }

  std::string view = "dashboard";
  bool open = false;
  bool upgradingNow = false;
  bool disposed = false;
  int saves = 0;
  const Settings* values = nullptr;
};

// A concern's share of the settings file: writes `key` as its mark and counts what it is asked.
class CountingSettingsPart final : public SettingsPart {
 public:
  explicit CountingSettingsPart(std::string key) : key(std::move(key)) {}
  void loadSettings(const SettingsMap&) override { ++loads; }
  void saveSettings(SettingsMap& settings) const override { settings[key] = true; }
  void restoreDefaults() override { ++restores; }
  std::string key;
  int loads = 0;
  int restores = 0;
};

class ConcernTest : public ::testing::Test {
 protected:
  using Kind = ServoEventKind;

  ConcernTest() {
    // A clock far from zero, as a running machine's would be.
    loop.advanceClock(std::chrono::hours(1000));
    store.values = &values;
    _counting = changes.addListener([this] { ++notified; });
  }

  void advanceMs(std::int64_t ms) { loop.advance(std::chrono::milliseconds(ms)); }
  std::vector<std::pair<std::string, std::string>> shownToasts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& toast : *toasts.toastsNotifier.value()) {
      out.emplace_back(std::string(toastLevelName(toast->level)), toast->message);
    }
    return out;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& call : bridge.calls()) out.push_back(call.op);
    return out;
  }

  async::ManualLoop loop;
  FakeServoBridge bridge;
  FakeStore store;
  Toasts toasts{loop, store};
  BridgeWaits waits{loop, store};
  Notifier changes;
  int notified = 0;
  FakeSettingsStorage storage;
  CountingSettingsPart connectionPart{"connection_part"};
  CountingSettingsPart chartViewPart{"chart_view_part"};
  chart::RealtimeChartDataSource chartData;
  Settings values{loop, storage, store, toasts, changes, {connectionPart, chartData, chartViewPart}};

 private:
  Subscription _counting;
};

}  // namespace corvantis::state::testing
