#pragma once
// What the store is given: its loop, a wall clock for log times, the bridge, the settings storage and
// the file dialog and reader of the firmware page. Tests hand in fakes; AppStore() takes the forms
// below.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/servo_bridge.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/async/task.hpp"

namespace corvantis::state {

// Local wall-clock time; only log lines are stamped with it. Durations use the loop's clock.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::int64_t epochMillis() const = 0;
};

// "HH:MM:SS" of an epoch time in the local time zone.
std::string localClockText(std::int64_t epochMillis);

// The stored settings: one JSON object whose members keep their order.
using SettingsMap = nlohmann::ordered_json;

class SettingsStorage {
 public:
  // A scanner, indexer or sync client may hold the file open for a moment, and Windows then refuses to
  // replace it: a failed write is tried this often in all, this far apart.
  static constexpr int kWriteTries = 5;
  static constexpr std::chrono::milliseconds kRetryPause{125};

  virtual ~SettingsStorage() = default;
  // The stored members; an empty object when there are none or they cannot be read.
  virtual SettingsMap read() = 0;
  // Replaces the stored members in one try, without waiting; false when that failed, and the caller
  // keeps its change to try again.
  virtual bool write(const SettingsMap& settings) = 0;
  // The last write, at exit, when no later try can come: it may wait between its tries.
  virtual bool writeLast(const SettingsMap& settings) { return write(settings); }
};

// A file the user picked.
struct PickedFile {
  std::string name;
  std::string path;
  bool operator==(const PickedFile&) const = default;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // A file-open dialog titled `title`; none when the user closed it without a choice.
  virtual async::Task<std::optional<PickedFile>> pickFirmwareFile(std::string title) = 0;
};

class FileReader {
 public:
  virtual ~FileReader() = default;
  // The whole file; a file that cannot be read fails with a StateError naming it.
  virtual async::Task<std::vector<std::uint8_t>> readBinaryFile(std::string path) = 0;
};

struct StoreDeps {
  async::EventLoop& loop;
  WallClock& wallClock;
  ServoBridge& bridge;
  SettingsStorage& settingsStorage;
  FileDialog& fileDialog;
  FileReader& fileReader;
};

// What the application runs with: the system clock and the whole-file reader. They live as long as
// the process.
WallClock& systemWallClock();
FileReader& systemFileReader();

// Settings kept in memory, for a store that must leave no file behind.
class MemorySettingsStorage final : public SettingsStorage {
 public:
  SettingsMap read() override { return _settings; }
  bool write(const SettingsMap& settings) override {
    _settings = settings;
    return true;
  }

 private:
  SettingsMap _settings = SettingsMap::object();
};

// Every pick answers "no choice": for a store without a window.
class NoFileDialog final : public FileDialog {
 public:
  async::Task<std::optional<PickedFile>> pickFirmwareFile(std::string title) override;
};

// The application's services over the process-wide bridge, with the window's file dialog (defined with
// the production store).
StoreDeps productionStoreDeps(FileDialog& fileDialog);

}  // namespace corvantis::state
