#pragma once
// The real store on the manual-clock loop over the recording bridge, under the real window content at
// 1400 x 870, for the offscreen control and screen tests.

#include <QApplication>
#include <QPointer>
#include <chrono>
#include <memory>

#include "app/state/app_store.hpp"
#include "app/views/app_root.hpp"
#include "platform/async/event_loop.hpp"
#include "tests/support/app_store_test_access.hpp"
#include "tests/support/fake_servo_bridge.hpp"

namespace corvantis::testing {

class UiTestKit {
 public:
  UiTestKit() {
    loop.advanceClock(std::chrono::hours(1000));
    store = std::make_unique<state::AppStore>(state::AppStore::Deps{loop, clock, bridge, settings, dialog, reader});
    root = std::make_unique<views::AppRoot>(*store);
    root->resize(1400, 870);
    root->show();
    settle();
  }
  ~UiTestKit() {
    root.reset();
    store->dispose();
    loop.runUntilIdle();
    store.reset();
  }

  // Qt's events (deferred deletes included), then the store's ready work, then Qt's again.
  void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop.runUntilIdle();
    QApplication::processEvents();
  }
  void advanceMs(int ms) {
    loop.advance(std::chrono::milliseconds(ms));
    settle();
  }
  // Sets inner store state as later issues' operations will, then notifies as the store does.
  void setServos(std::vector<std::int64_t> ids) {
    std::vector<models::ServoListItem> list;
    for (auto id : ids) list.push_back(models::ServoListItem{id, "Unknown", "v1.0", 0, 0, 0, "ok"});
    state::AppStoreTestAccess::servos(*store) = std::make_shared<const std::vector<models::ServoListItem>>(list);
    store->notifyListeners();
  }
  void select(std::optional<std::int64_t> id) {
    state::AppStoreTestAccess::selectedServoId(*store) = id;
    store->notifyListeners();
  }
  void setFirmwareUpgrading(bool on) {
    state::AppStoreTestAccess::firmwareUpgrading(*store) = on;
    store->notifyListeners();
  }
  void setLocale(std::string locale) {
    state::AppStoreTestAccess::locale(*store) = std::move(locale);
    store->notifyListeners();
  }
  template <class W = QWidget>
  W* find(const char* objectName) const {
    return root->findChild<W*>(QString::fromLatin1(objectName));
  }

  class Clock final : public state::WallClock {
   public:
    std::int64_t epochMillis() const override { return 1'700'000'000'000; }
  };

  async::ManualLoop loop;
  Clock clock;
  FakeServoBridge bridge;
  state::MemorySettingsStorage settings;
  state::NoFileDialog dialog;
  class NoFiles final : public state::FileReader {
   public:
    async::Task<std::vector<std::uint8_t>> readBinaryFile(std::string path) override {
      throw StateError("no file " + path);
      co_return std::vector<std::uint8_t>{};
    }
  } reader;
  std::unique_ptr<state::AppStore> store;
  std::unique_ptr<views::AppRoot> root;
};

}  // namespace corvantis::testing
