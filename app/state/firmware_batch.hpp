#pragma once
// Owns the firmware page: the file the bridge checks and describes, the target servos and options, the
// log, and the batch that upgrades the targets one after another and keeps each one's result. File and
// option changes are refused while a batch runs or a file loads. Asks the store whether a port is open
// and for texts, the bridge waits for the file's check, the file dialog and reader for the file, and its
// host for the listed servos and to stop what must not run during an upgrade.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/models/firmware_log_entry.hpp"
#include "app/models/firmware_upgrade_report.hpp"
#include "app/state/bridge_waits.hpp"
#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"
#include "app/state/task_scope.hpp"
#include "app/state/toasts.hpp"
#include "platform/async/future.hpp"
#include "platform/async/task.hpp"

namespace corvantis::state {

namespace detail {
// "123 B", "12 KB" (rounded), "1.3 MB" (one decimal); halves round away from zero.
std::string firmwareSizeText(std::int64_t bytes);
}  // namespace detail

class FirmwareHost {
 public:
  virtual const std::vector<std::int64_t>& firmwareServos() const = 0;
  // A batch starts: scan, live session and sweeps stop.
  virtual void upgradeStarting() = 0;

 protected:
  ~FirmwareHost() = default;
};

class FirmwareBatch {
 public:
  using ReadBytes = std::function<async::Task<std::vector<std::uint8_t>>()>;
  using FileInfo = std::vector<std::pair<std::string, std::string>>;  // label, value
  template <class T>
  using Snapshot = std::shared_ptr<const T>;
  struct Files {
    WallClock& wallClock;
    FileDialog& fileDialog;
    FileReader& fileReader;
  };

  FirmwareBatch(ServoBridge& bridge, const StoreContext& store, Toasts& toasts, BridgeWaits& waits,
                TaskScope& operations, const Notifier& changes, Files files, FirmwareHost& host)
      : _bridge(bridge), _store(store), _toasts(toasts), _waits(waits), _operations(operations), _changes(changes),
        _files(files), _host(host) {}

  void pickFirmwareFile();
  // The store's file reader, for the bytes of a file dropped on the firmware page.
  FileReader& fileReader() const { return _files.fileReader; }
  // Also the page's drop target, with `dropped` true.
  void openFirmwareFile(std::string name, std::optional<std::string> path, ReadBytes readBytes, bool dropped = false);
  void removeFirmwareFile();
  void setForceUpgrade(bool on);
  void setEraseNvs(bool on);
  void selectFirmwareServo(std::int64_t id);
  void selectAllFirmwareServos(bool all);
  const std::set<std::int64_t>& selectedFirmwareServos() const { return _firmwareSelection; }
  void clearFirmwareLogs();
  void dismissFirmwareReport() { _firmwareReport.reset(); }
  // "Updating {index}/{total} · ID: {id}" while a batch runs, else empty.
  std::string firmwareBatchStatus() const;
  void startUpgrade();
  void cancelFirmwareUpgrade();

  // A line of the page's log, stamped with the wall clock.
  void log(std::string message, std::string level = "info");
  // Tells the firmware page that something changed.
  void notifyFirmware();
  // The selection keeps only `listed` ids; true when it changed.
  bool keepListed(const std::vector<std::int64_t>& listed);

  // Events of the file load, the running target and its cancel; others are not the batch's.
  void handleLoaded(RequestId id, const ServoEventKind::FirmwareLoaded& loaded);
  void handleTargetEvent(RequestId id, const ServoEventKind& kind);
  void handleCancelRejected(RequestId id);
  // True when the failed request was the running target's upgrade, which ends failed.
  bool failTarget(RequestId id, const std::string& message);
  // Disposal: the file reads in progress end with `failure`.
  void failFileReads(const std::exception_ptr& failure);

  ObservableValue<std::int64_t> firmwareRevision{0};
  CORVANTIS_STORE_VALUE(bool, firmwareUpgrading, false);
  CORVANTIS_STORE_VALUE(double, firmwareBatchProgress, 0.0);
  CORVANTIS_STORE_VALUE(std::string, firmwareStatusText);
  CORVANTIS_STORE_VALUE(bool, forceUpgrade, false);
  CORVANTIS_STORE_VALUE(bool, eraseNvs, false);
  CORVANTIS_STORE_VALUE(std::optional<std::string>, firmwareFileName);
  CORVANTIS_STORE_VALUE(std::optional<std::string>, firmwareFilePath);
  CORVANTIS_STORE_VALUE(Snapshot<std::vector<std::uint8_t>>, firmwareFileBytes);  // null: none
  CORVANTIS_STORE_VALUE(std::string, firmwareFileSizeText);
  CORVANTIS_STORE_VALUE(bool, firmwareFileParsed, false);
  CORVANTIS_STORE_VALUE(bool, firmwareFileLoading, false);
  CORVANTIS_STORE_VALUE(FileInfo, firmwareFileInfo);
  CORVANTIS_STORE_VALUE(Snapshot<std::vector<models::FirmwareLogEntry>>, firmwareLogs,
                        std::make_shared<const std::vector<models::FirmwareLogEntry>>());
  CORVANTIS_STORE_VALUE(std::optional<models::FirmwareUpgradeReport>, firmwareReport);
  CORVANTIS_STORE_VALUE(std::set<std::int64_t>, firmwareSelection);

 private:
  friend struct AppStoreTestAccess;

  async::Task<void> _pickFirmwareFileSteps();
  async::Task<void> _openFirmwareFileSteps(std::string name, std::optional<std::string> path, ReadBytes readBytes,
                                           bool dropped);
  void _forgetFirmwareFile();
  void _handleProgress(const ServoEventKind::FirmwareProgress& progress);
  void _startNextFirmwareServo();
  void _endFirmwareTarget(bool success, std::optional<std::string> error);
  void _skipRemainingFirmwareTargets(const std::string& reason);
  void _finishFirmwareBatch();
  // The id's text, or the force text for a target without id.
  std::string _firmwareTargetText(std::optional<int> id) const;

  ServoBridge& _bridge;
  const StoreContext& _store;
  Toasts& _toasts;
  BridgeWaits& _waits;
  TaskScope& _operations;
  const Notifier& _changes;
  Files _files;
  FirmwareHost& _host;

  // The load whose facts are still awaited (a late answer to a given-up load is ignored).
  std::optional<RequestId> _firmwareLoadRequestId;
  // File reads in progress, ended by disposal (a reader may take its time on another thread).
  std::map<std::uint64_t, async::Completer<std::vector<std::uint8_t>>> _pendingFileReads;
  std::uint64_t _nextFileRead = 0;

  // The targets ascending (one without id when forced); results in target order, the current target
  // being the one at index = results' length.
  std::vector<std::optional<int>> _firmwareTargets;
  std::vector<models::FirmwareServoResult> _firmwareResults;
  std::optional<RequestId> _firmwareRequestId;
  std::optional<RequestId> _firmwareCancelRequestId;
  bool _firmwareBatchCancelled = false;
  bool _firmwareCancelCurrent = false;
  bool _firmwareBatchForce = false;
  bool _firmwareBatchEraseNvs = false;
  double _firmwareServoProgress = 0.0;
  std::string _firmwareStage;
  bool _firmwareStageCompletedLogged = false;
  int _firmwareLastWriteLogPercent = -1;
  bool _firmwareEraseNvsLogged = false;
};

}  // namespace corvantis::state
