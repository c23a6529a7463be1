#pragma once
// A store on the manual-clock loop over the recording bridge, with fakes for its other services, and
// the test's view of the store's inner state.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_store.hpp"
#include "platform/async/event_loop.hpp"
#include "tests/support/app_store_test_access.hpp"
#include "tests/support/fake_servo_bridge.hpp"

namespace corvantis::state {

namespace testing {

using corvantis::testing::BridgeArgument;
using corvantis::testing::BridgeCall;
using corvantis::testing::FakeServoBridge;

class FixedWallClock final : public WallClock {
 public:
  std::int64_t epochMillis() const override {
    ++reads;
    if (onRead) onRead();
    return millis;
  }
  std::int64_t millis = 1'700'000'000'000;
  mutable int reads = 0;
  std::function<void()> onRead;
};

// Settings in memory that count their reads and keep every write.
class FakeSettingsStorage final : public SettingsStorage {
 public:
  SettingsMap read() override {
    ++reads;
    if (onRead) onRead();
    return stored;
  }
  bool write(const SettingsMap& value) override {
    writes.push_back(value);
    if (failWrites) return false;
    stored = value;
    return true;
  }
  SettingsMap stored = SettingsMap::object();
  bool failWrites = false;  // every write is refused (and still recorded)
  int reads = 0;
  std::vector<SettingsMap> writes;
  std::function<void()> onRead;
};

// Answers every pick with `picked` (none: the user closed it), or fails when `fails`.
class FakeFileDialog final : public FileDialog {
 public:
  async::Task<std::optional<PickedFile>> pickFirmwareFile(std::string title) override {
    ++opened;
    titles.push_back(title);
    if (fails) throw StateError("no dialog");
    co_return picked;
  }
  std::optional<PickedFile> picked;
  bool fails = false;
  int opened = 0;
  std::vector<std::string> titles;
};

// The files of `files`; any other path cannot be read.
class FakeFileReader final : public FileReader {
 public:
  async::Task<std::vector<std::uint8_t>> readBinaryFile(std::string path) override {
    const auto found = files.find(path);
    if (found == files.end()) throw StateError("no file " + path);
    co_return found->second;
  }
  std::map<std::string, std::vector<std::uint8_t>> files;
};

// How a completed future failed: "StateError: <message>", another failure's what(), or "no failure".
template <class T>
std::string failureOf(const async::Future<T>& future) {
  try {
    (void)future.get();
    return "no failure";
  } catch (const StateError& failure) {
    return "StateError: " + failure.message();
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// What a servo holding `state` answers to a parameter read.
inline ParameterSnapshot snapshotOf(const models::ParameterState& state) {
  ParameterSnapshot out;
#define CORVANTIS_COPY(name) out.name = state.name;
  CORVANTIS_PARAMETER_FIELDS(CORVANTIS_COPY)
#undef CORVANTIS_COPY
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  using Access = AppStoreTestAccess;
  using Kind = ServoEventKind;

  StoreTest() {
    // A clock far from zero, as a running machine's would be.
    loop.advanceClock(std::chrono::hours(1000));
  }
  ~StoreTest() override { destroy(); }

  AppStore& make() {
    store = std::make_unique<AppStore>(AppStore::Deps{loop, wallClock, bridge, settings, dialog, reader});
    return *store;
  }
  // Dispose, let the failures that disposal hands out run, then destroy.
  void destroy() {
    if (!store) return;
    store->dispose();
    loop.runUntilIdle();
    store.reset();
  }
  void deliver(RequestId id, ServoEventKind kind) {
    bridge.deliver(ServoEvent{id, std::move(kind)});
    loop.runUntilIdle();
  }
  void advanceMs(std::int64_t ms) { loop.advance(std::chrono::milliseconds(ms)); }
  std::vector<std::pair<std::string, std::string>> toasts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& toast : *store->toastsNotifier.value()) {
      out.emplace_back(std::string(toastLevelName(toast->level)), toast->message);
    }
    return out;
  }

  async::ManualLoop loop;
  FixedWallClock wallClock;
  FakeServoBridge bridge;
  FakeSettingsStorage settings;
  FakeFileDialog dialog;
  FakeFileReader reader;
  std::unique_ptr<AppStore> store;
};

}  // namespace testing
}  // namespace corvantis::state
