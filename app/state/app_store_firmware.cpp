// The firmware page: the file the bridge checks and describes, the target servos and options, and the
// batch that upgrades the targets one after another and keeps each one's result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "app/models/firmware_upgrade_progress.hpp"
#include "app/state/app_store.hpp"
#include "app/state/file_reader_io.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::state {

using models::FirmwareServoResult;
using models::FirmwareUpgradeOutcome;
using detail::reasonText;

namespace {

// "0x" and eight upper-case hexadecimal digits.
std::string hexText(std::int64_t value) {
  char text[24];
  // Only the low 32 bits are printed, so -1 gives 0xFFFFFFFF and the text is always "0x" plus
  // eight digits.
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value) & 0xFFFFFFFFull);
  return text;
}

// The log keys for one progress stage. The start line is logged when the stage first appears, and
// the completion line when it first reaches 100 percent.
struct StageLines {
  std::string_view stage;
  std::string_view start;       // empty: none
  std::string_view completion;  // empty: none
};

// A stage missing from this table, such as "retry", logs neither line. The write stage has no
// start line because it logs each decile instead.
constexpr StageLines kStageLines[] = {
    {"parse", "parseFirmwareParsing", ""},
    {"connect", "connectEstablished", ""},
    {"handshake", "handshakeStarting", "handshakeSuccess"},
    {"erase", "eraseFlashRegion", "eraseCompleted"},
    {"write", "", "writeFirmwareSuccess"},
    {"verify", "verifyingFirmware", "verifyFirmwareSuccess"},
    {"execute", "launchingFirmware", "launchFirmwareCompleted"},
    {"reconnect", "reconnectWaiting", ""},
};

// A linear search by stage name. It returns nullptr for an unknown stage, and callers check for
// that before logging.
const StageLines* stageLines(std::string_view stage) {
  for (const auto& lines : kStageLines) {
    if (lines.stage == stage) return &lines;
  }
  return nullptr;
}

std::string backendKey(std::string_view name) {
  return "firmwareUpgrade.logs.backendMessages." + std::string(name);
}

// Rounds half away from zero: 99.5 gives "100" and 12.4 gives "12".
std::string percentText(double percent) { return std::to_string(static_cast<std::int64_t>(std::round(percent))); }

}  // namespace

std::string detail::firmwareSizeText(std::int64_t bytes) {
  // Worked sizes: 1023 gives "1023 B". 1536 rounds 1.5 up to "2 KB". 1048575 gives 1023.999, which
  // rounds to "1024 KB". 1048576 gives 10 tenths, so "1.0 MB". 1572864 gives 15 tenths, so "1.5
  // MB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes > 1048575) {
    // Tenths rounded half away from zero (std::round), not printf's ties-to-even.
    const auto tenths = static_cast<std::int64_t>(std::round(static_cast<double>(bytes) * 10.0 / 1048576.0));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
  }
  return std::to_string(static_cast<std::int64_t>(std::round(static_cast<double>(bytes) / 1024.0))) + " KB";
}

// ---- File

void AppStore::pickFirmwareFile() {
  // A pick is refused while a batch runs or a file is loading. The same guard is checked again in
  // openFirmwareFile.
  if (_firmwareUpgrading || _firmwareFileLoading || _disposed) return;
  _operations.spawn(_pickFirmwareFileSteps());
}

async::Task<void> AppStore::_pickFirmwareFileSteps() {
  std::optional<PickedFile> picked;
  bool failed = false;
  // Only the dialog is inside the try. A dialog that throws is logged as an error, while a dialog
  // that returns no choice ends quietly.
  try {
    auto chosen = co_await _fileDialog.pickFirmwareFile(tr("firmwareUpgrade.logs.selectSfwFile"));
    picked = std::move(chosen);
  } catch (...) {
    failed = true;
  }
  if (failed) {
    _log(tr("firmwareUpgrade.logs.fileDialogFailed"), "error");
    co_return;
  }
  // Disposal is checked again because the store may have been disposed while the dialog was open.
  if (!picked || _disposed) co_return;
  if (picked->path.empty()) {
    _log(tr("firmwareUpgrade.logs.noFileDetected"), "warning");
    co_return;
  }
  const std::string path = picked->path;
  // The path is copied into the reader, and the read runs only inside _openFirmwareFileSteps,
  // after the extension check.
  openFirmwareFile(picked->name, path, [this, path] { return _fileReader.readBinaryFile(path); });
}

void AppStore::openFirmwareFile(std::string name, std::optional<std::string> path, ReadBytes readBytes,
                                bool dropped) {
  if (_firmwareUpgrading || _firmwareFileLoading || _disposed) return;
  // The extension check ignores case and looks at the name, not the path: "FW.SFW" passes, while
  // "a.sf" and a name shorter than four characters fail.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".sfw") != 0) {
    const auto text = tr("firmwareUpgrade.logs.fileFormatInvalid");
    _log(text, "warning");
    warning(text);
    return;
  }
  // The loading flag is set before the spawn, so another pick, open or upgrade is refused until
  // _openFirmwareFileSteps clears it at its end.
  _firmwareFileLoading = true;
  _notifyFirmware();
  _operations.spawn(_openFirmwareFileSteps(std::move(name), std::move(path), std::move(readBytes), dropped));
}

async::Task<void> AppStore::_openFirmwareFileSteps(std::string name, std::optional<std::string> path,
                                                   ReadBytes readBytes, bool dropped) {
  std::exception_ptr failure;
  std::vector<std::uint8_t> bytes;
  async::Completer<std::vector<std::uint8_t>> reading;
  const auto readKey = _nextFileRead++;
  // The completer is registered under a fresh key so other code can reach this pending read.
  // EraseRead removes the entry whenever this frame ends, by any path.
  _pendingFileReads.emplace(readKey, reading);
  struct EraseRead {
    AppStore& store;
    std::uint64_t key;
    ~EraseRead() { store._pendingFileReads.erase(key); }
  } eraseRead{*this, readKey};
  try {
    // Inside the try: a reader that throws before it suspends is a failed read like any other.
    async::startFuture(readBytes()).onComplete([reading](const async::Future<std::vector<std::uint8_t>>& done) {
      // If the completer was already completed elsewhere, the reader's own result is dropped.
      if (reading.isCompleted()) return;
      if (auto failed = done.errorOrNull()) {
        reading.completeError(failed);
      } else {
        reading.complete(done.get());
      }
    });
    auto read = co_await reading.future();
    bytes = std::move(read);
    // The path is made absolute only after a successful read.
    path = absoluteFilePath(path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The file on hand, if any, stays as it was.
    if (!_disposed) {
      const auto text = reasonText(failure);
      _log(tr("firmwareUpgrade.logs.parseFailed", {{"error", text}}), "error");
      error(tr("firmwareUpgrade.dialog.fileErrorContent", {{"error", text}}));
    }
  } else if (!_disposed && !_firmwareUpgrading) {
    _firmwareFileName = name;
    _firmwareFilePath = path;
    // One const buffer is shared: loadFirmware gets it now, and startFirmwareUpdate later sends
    // the same bytes.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    _firmwareFileBytes = shared;
    // The file stays unparsed, and startUpgrade refuses it, until _handleFirmwareLoaded accepts
    // the answer for this load's id.
    _firmwareFileParsed = false;
    _firmwareFileInfo.clear();
    _firmwareFileSizeText.clear();
    _log(tr(dropped ? "firmwareUpgrade.logs.fileDropped" : "firmwareUpgrade.logs.fileSelected", {{"name", name}}));
    _log(tr("firmwareUpgrade.logs.parsingFile"));
    try {
      const RequestId id = _bridge.loadFirmware(*shared, name);
      _firmwareLoadRequestId = id;
      // ClearLoad resets the awaited id when the block exits only if it still holds this id, so a
      // newer load's id is left alone.
      struct ClearLoad {
        AppStore& store;
        RequestId id;
        ~ClearLoad() {
          if (store._firmwareLoadRequestId == id) store._firmwareLoadRequestId.reset();
        }
      } clearLoad{*this, id};
      co_await _waitForBridgeOperation(id);
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed load forgets the new file entirely. A failed read, above, keeps the old one.
    if (failure && !_disposed) {
      _forgetFirmwareFile();
      const auto text = reasonText(failure);
      _log(tr("firmwareUpgrade.logs.parseFailed", {{"error", text}}), "error");
      error(tr("firmwareUpgrade.dialog.fileErrorContent", {{"error", text}}));
    }
  }
  // Reached on every path, including after disposal, so the loading flag never stays set.
  _firmwareFileLoading = false;
  _notifyFirmware();
}

void AppStore::_forgetFirmwareFile() {
  _firmwareFileBytes.reset();
  _firmwareFileName.reset();
  _firmwareFilePath.reset();
  _firmwareFileParsed = false;
  _firmwareFileInfo.clear();
  _firmwareFileSizeText.clear();
}

void AppStore::removeFirmwareFile() {
  if (_firmwareUpgrading || _firmwareFileLoading) return;
  // With nothing to remove, the call does nothing: no log and no notification.
  if (!_firmwareFileName && _firmwareFileInfo.empty()) return;
  _forgetFirmwareFile();
  _log(tr("firmwareUpgrade.logs.fileRemoved"));
  _notifyFirmware();
}

void AppStore::_handleFirmwareLoaded(RequestId id, const ServoEventKind::FirmwareLoaded& loaded) {
  // Only the load still awaited: a late answer must not mark a forgotten file as parsed.
  if (_firmwareLoadRequestId != id) return;
  _firmwareFileParsed = true;
  const std::string version = "v" + loaded.firmwareVersion;
  // The hardware version is logged but left out of the info table.
  const std::string hardware = hexText(loaded.hardwareVersion);
  const std::string size = detail::firmwareSizeText(loaded.firmwareSizeBytes);
  const std::string crc = hexText(loaded.crc32);
  // The size text is the whole file's size, while the info table shows the firmware's size.
  _firmwareFileSizeText = detail::firmwareSizeText(loaded.fileSizeBytes);
  _firmwareFileInfo = {{tr("firmwareUpgrade.firmwareVersion"), version},
                       {tr("firmwareUpgrade.firmwareSize"), size},
                       {"CRC32", crc}};
  _log(tr("firmwareUpgrade.logs.parseSuccess"), "success");
  _log(tr("firmwareUpgrade.logs.parseVersion", {{"version", version}}));
  _log(tr("firmwareUpgrade.logs.parseHardware", {{"hardware", hardware}}));
  _log(tr("firmwareUpgrade.logs.parseSize", {{"size", size}}));
  _log(tr("firmwareUpgrade.logs.parseCRC", {{"crc", crc}}));
  _notifyFirmware();
}

// ---- Targets and options

void AppStore::setForceUpgrade(bool on) {
  if (_firmwareUpgrading || _forceUpgrade == on) return;
  _forceUpgrade = on;
  // Force mode clears the per-servo selection because a forced batch has one unnamed target.
  // Leaving force mode also clears erase NVS, which setEraseNvs allows only with force.
  if (on) {
    _firmwareSelection.clear();
  } else {
    _eraseNvs = false;
  }
  _notifyFirmware();
  notifyListeners();
}

void AppStore::setEraseNvs(bool on) {
  if (_firmwareUpgrading || _eraseNvs == on || (on && !_forceUpgrade)) return;
  _eraseNvs = on;
  _notifyFirmware();
}

void AppStore::selectFirmwareServo(std::int64_t id) {
  if (_firmwareUpgrading || _forceUpgrade) return;
  const auto& listed = _listedServoIds();
  // Ids that are not in the listed servos are ignored.
  if (std::find(listed.begin(), listed.end(), id) == listed.end()) return;
  // A toggle: when erase finds nothing to remove, the id is added and logged. A deselection is not
  // logged.
  if (_firmwareSelection.erase(id) == 0) {
    _firmwareSelection.insert(id);
    _log(tr("firmwareUpgrade.logs.servoSelected", {{"id", id}}));
  }
  _notifyFirmware();
  notifyListeners();
}

void AppStore::selectAllFirmwareServos(bool all) {
  if (_firmwareUpgrading || _forceUpgrade) return;
  _firmwareSelection.clear();
  if (all) {
    for (auto id : _listedServoIds()) _firmwareSelection.insert(id);
  }
  _notifyFirmware();
  notifyListeners();
}

void AppStore::startFirmwareScan() {
  if (_firmwareUpgrading) return;
  _log(tr("firmwareUpgrade.logs.startScan"));
  startScan();
}

void AppStore::cancelFirmwareScan() {
  cancelScan();
  _log(tr("firmwareUpgrade.logs.scanCancelled"));
}

void AppStore::clearFirmwareLogs() {
  // A new empty vector replaces the shared one, so the old const vector is left to whoever still
  // holds it. The "cleared" entry then becomes the first line of the new log.
  if (_firmwareLogs->empty()) return;
  _firmwareLogs = std::make_shared<const std::vector<models::FirmwareLogEntry>>();
  _log(tr("firmwareUpgrade.logs.logCleared"));
  _notifyFirmware();
}

std::string AppStore::_firmwareTargetText(std::optional<int> id) const {
  // A nullopt target is the single target of a forced batch, and it is shown with the translated
  // force label.
  return id ? std::to_string(*id) : tr("firmwareUpgrade.forceUpgrade");
}

std::string AppStore::firmwareBatchStatus() const {
  // Empty when idle or once every target has a result. Otherwise, with 2 results out of 5 targets,
  // the index is 3, the total is 5, and the id is the third target's.
  if (!_firmwareUpgrading || _firmwareResults.size() >= _firmwareTargets.size()) return {};
  return tr("firmwareUpgrade.batch.current",
            {{"index", static_cast<std::int64_t>(_firmwareResults.size() + 1)},
             {"total", static_cast<std::int64_t>(_firmwareTargets.size())},
             {"id", _firmwareTargetText(_firmwareTargets[_firmwareResults.size()])}});
}

// ---- Batch

void AppStore::startUpgrade() {
  if (_firmwareUpgrading || _firmwareFileLoading) return;
  // The file must be parsed, not just read.
  if (!_firmwareFileParsed || !_firmwareFileBytes || !_firmwareFileName) {
    warning(tr("firmwareUpgrade.messages.selectFile"));
    return;
  }
  if (!_connected) {
    const auto text = tr("firmwareUpgrade.logs.upgradeNoConnection");
    _log(text, "error");
    warning(text);
    return;
  }
  // _listedServoIds keeps the list's order; the batch runs in ascending id order.
  std::vector<std::int64_t> ids;
  for (auto id : _listedServoIds()) {
    if (_firmwareSelection.count(id) != 0) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  // Duplicates are removed after sorting, so each servo is upgraded once.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // With force on, the selection is ignored and one nullopt target runs instead.
  if (ids.empty() && !_forceUpgrade) {
    warning(tr("firmwareUpgrade.messages.selectServoOrForce"));
    return;
  }
  // Anything that uses the bus is stopped first: a scan is cancelled, debug is stopped, and the
  // sweep flags are cleared directly after their stops are sent.
  if (_scanning) {
    _log(tr("firmwareUpgrade.logs.scanningDetected"), "warning");
    cancelScan();
  }
  if (_debugRunning || _debugStarting) _stopDebug();
  if (_autoScanRunning) {
    (void)_bridge.stopAutoScan();
    _autoScanRunning = false;
  }
  if (_autoStepRunning) {
    (void)_bridge.stopAutoStep();
    _autoStepRunning = false;
  }
  _firmwareTargets.clear();
  if (_forceUpgrade) {
    _firmwareTargets.emplace_back(std::nullopt);
  } else {
    for (auto id : ids) _firmwareTargets.emplace_back(static_cast<int>(id));
  }
  _firmwareResults.clear();
  _firmwareReport.reset();
  // The batch keeps its own copy of both options, and erase NVS counts only together with force.
  _firmwareBatchForce = _forceUpgrade;
  _firmwareBatchEraseNvs = _forceUpgrade && _eraseNvs;
  _firmwareUpgrading = true;
  _firmwareBatchCancelled = false;
  _firmwareCancelCurrent = false;
  _firmwareBatchProgress = 0.0;
  // Starts the first target. If that fails at once, _endFirmwareTarget carries the batch on,
  // possibly to its finish, before the notification below.
  _startNextFirmwareServo();
  notifyListeners();
}

void AppStore::cancelFirmwareUpgrade() {
  // Only one cancel per batch.
  if (!_firmwareUpgrading || _firmwareBatchCancelled) return;
  _firmwareBatchCancelled = true;
  _firmwareCancelCurrent = true;
  _log(tr("firmwareUpgrade.logs.cancelling"), "warning");
  // A cancel is sent to the bridge only while a target request is running. Otherwise the flag
  // alone makes _startNextFirmwareServo skip the rest.
  if (_firmwareRequestId) _firmwareCancelRequestId = _bridge.cancelFirmwareUpdate();
  _notifyFirmware();
}

void AppStore::_startNextFirmwareServo() {
  if (_disposed || !_firmwareUpgrading) return;
  // A cancel or a lost connection ends the batch here, and each target still without a result is
  // recorded as skipped with the reason.
  if (_firmwareBatchCancelled) {
    _skipRemainingFirmwareTargets(tr("firmwareUpgrade.logs.progressCancelled"));
    return;
  }
  if (!_connected) {
    _skipRemainingFirmwareTargets(tr("firmwareUpgrade.logs.upgradeNoConnection"));
    return;
  }
  // These are reset for each target, so stage lines, deciles and the erase NVS line are logged
  // once per target.
  _firmwareServoProgress = 0.0;
  _firmwareStage.clear();
  _firmwareStageCompletedLogged = false;
  _firmwareLastWriteLogPercent = -1;
  _firmwareEraseNvsLogged = false;
  _firmwareStatusText = tr("firmwareUpgrade.logs.progressPreparing");
  // The number of results is the index of the next target. Here it is always smaller than the
  // number of targets.
  const auto target = _firmwareTargets[_firmwareResults.size()];
  _log(firmwareBatchStatus());
  _log(tr("firmwareUpgrade.logs.startUpgrade", {{"id", _firmwareTargetText(target)}}));
  if (_firmwareBatchEraseNvs) _log(tr("firmwareUpgrade.logs.eraseNvs", {{"value", tr("common.yes")}}));
  _log(tr("firmwareUpgrade.logs.startIap"));
  std::exception_ptr failure;
  try {
    // A missing file or a throw from the bridge ends this target as failed, and the batch goes on
    // through _endFirmwareTarget.
    if (!_firmwareFileBytes || !_firmwareFileName) throw StateError("No firmware file");
    _firmwareRequestId = _bridge.startFirmwareUpdate(*_firmwareFileBytes, *_firmwareFileName, target,
                                                     _firmwareBatchForce, _firmwareBatchEraseNvs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _endFirmwareTarget(false, failureText(failure));
    return;
  }
  _notifyFirmware();
}

void AppStore::_handleFirmwareEvent(const ServoEventKind& kind) {
  using Kind = ServoEventKind;
  switch (kind.type()) {
    case Kind::Type::firmwareProgress:
      _handleFirmwareProgress(*kind.as<Kind::FirmwareProgress>());
      return;
    case Kind::Type::firmwareBaudNegotiated: {
      const auto& baud = *kind.as<Kind::FirmwareBaudNegotiated>();
      // The requested and effective rates are equal: success. They differ: a warning that names
      // both.
      if (baud.requested == baud.effective) {
        _log(tr("firmwareUpgrade.logs.baudNegotiated", {{"baudRate", baud.effective}}), "success");
      } else {
        _log(tr("firmwareUpgrade.logs.baudFallback", {{"requested", baud.requested}, {"effective", baud.effective}}),
             "warning");
      }
      return;
    }
    case Kind::Type::firmwareFinished: {
      const auto& finished = *kind.as<Kind::FirmwareFinished>();
      _endFirmwareTarget(finished.success, finished.error);
      return;
    }
    default:
      return;
  }
}

void AppStore::_handleFirmwareProgress(const ServoEventKind::FirmwareProgress& progress) {
  const std::string& stage = progress.stage;
  const double percent = progress.percent;
  // During a retry, percent carries the attempt number. The stage becomes "retry", so the next
  // real stage counts as new and logs its start line again.
  if (stage == "retry") {
    _firmwareStatusText = tr("firmwareUpgrade.logs.retrying", {{"attempt", percentText(percent)}});
    _log(_firmwareStatusText, "warning");
    _firmwareStage = "retry";
    _firmwareStageCompletedLogged = false;
    _notifyFirmware();
    return;
  }
  // The target's progress only rises: a lower value, or a stage that firmwareOverallProgress does
  // not map, leaves it unchanged.
  if (auto overall = models::firmwareOverallProgress(stage, percent); overall && *overall > _firmwareServoProgress) {
    _firmwareServoProgress = *overall;
  }
  const double total = static_cast<double>(_firmwareTargets.size());
  // With 1 of 4 targets done and this one at 50, the result is (1 + 0.5) / 4 = 0.375.
  _firmwareBatchProgress =
      std::clamp((static_cast<double>(_firmwareResults.size()) + _firmwareServoProgress / 100.0) / total, 0.0, 1.0);
  if (stage == "write") {
    _firmwareStatusText = tr(backendKey("writingFirmware"), {{"percent", percentText(percent)}});
  } else {
    const std::string key = "firmwareUpgrade.logs.stage." + stage;
    // When the stage has no translation key, its raw name is shown.
    _firmwareStatusText = strings().contains(key) ? tr(key) : stage;
  }
  const StageLines* lines = stageLines(stage);
  // Entering a new stage resets its completion line and write deciles, and logs its start line
  // once.
  if (stage != _firmwareStage) {
    _firmwareStage = stage;
    _firmwareStageCompletedLogged = false;
    _firmwareLastWriteLogPercent = -1;
    if (lines && !lines->start.empty()) _log(tr(backendKey(lines->start)));
  }
  // Logged once for each entry into a stage, the first time it reports 100 or more.
  if (percent >= 100 && !_firmwareStageCompletedLogged) {
    _firmwareStageCompletedLogged = true;
    if (lines && !lines->completion.empty()) _log(tr(backendKey(lines->completion)), "success");
  }
  if (stage == "write") {
    // 37.5 gives decile 30, and 100 gives 100. Since a decile is logged only when it rises, each
    // one appears at most once per write stage.
    const int decile = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0) / 10.0)) * 10;
    if (decile > _firmwareLastWriteLogPercent) {
      _firmwareLastWriteLogPercent = decile;
      _log(tr(backendKey("writingFirmware"), {{"percent", static_cast<std::int64_t>(decile)}}));
    }
  }
  // Logged once per target, when erase reaches 50 percent and the erase NVS option is on.
  if (stage == "erase" && percent >= 50 && _eraseNvs && !_firmwareEraseNvsLogged) {
    _firmwareEraseNvsLogged = true;
    _log(tr(backendKey("eraseNvsSuccess")), "success");
  }
  _notifyFirmware();
}

void AppStore::_failFirmwareTarget(const std::string& message) { _endFirmwareTarget(false, message); }

void AppStore::_endFirmwareTarget(bool success, std::optional<std::string> errorText) {
  // The running target is the one at the index equal to the number of results, so this must be
  // called only while a target is running.
  const auto id = _firmwareTargets[_firmwareResults.size()];
  _firmwareRequestId.reset();
  _firmwareCancelRequestId.reset();
  std::optional<std::string> message;
  FirmwareUpgradeOutcome outcome = FirmwareUpgradeOutcome::success;
  // A success stands even after a cancel; any other end after a cancel is a skip.
  if (!success && _firmwareCancelCurrent) {
    message = tr("firmwareUpgrade.logs.progressCancelled");
    outcome = FirmwareUpgradeOutcome::skipped;
  } else if (!success) {
    // A failure that gives no text is recorded with the translated unknown text.
    message = errorText ? *errorText : tr("common.unknown");
    outcome = FirmwareUpgradeOutcome::failed;
  }
  _firmwareResults.push_back({id, outcome, message});
  // The fraction of targets that have a result: 2 of 4 gives 0.5.
  _firmwareBatchProgress =
      static_cast<double>(_firmwareResults.size()) / static_cast<double>(_firmwareTargets.size());
  const char* level = outcome == FirmwareUpgradeOutcome::success   ? "success"
                      : outcome == FirmwareUpgradeOutcome::skipped ? "warning"
                                                                    : "error";
  _log(tr("firmwareUpgrade.batch.deviceResult",
          {{"id", _firmwareTargetText(id)}, {"result", message ? *message : tr("common.success")}}),
       level);
  if (_firmwareResults.size() >= _firmwareTargets.size()) {
    _finishFirmwareBatch();
    return;
  }
  // After a cancel or a lost connection, _startNextFirmwareServo records the rest as skipped and
  // finishes the batch.
  if (_firmwareBatchCancelled || !_connected) {
    _startNextFirmwareServo();  // skips the rest with its reason
    return;
  }
  // A failure does not stop the batch. The next target starts after a warning that names the
  // failed one.
  if (outcome == FirmwareUpgradeOutcome::failed) {
    _log(tr("firmwareUpgrade.batch.continueAfterFailure", {{"id", _firmwareTargetText(id)}}), "warning");
  }
  _startNextFirmwareServo();
}

void AppStore::_handleFirmwareCancelRejected(const ServoEventKind::FirmwareCancelRejected&) {
  // The pending cancel request is dropped, so a later cancelFirmwareUpgrade is still refused
  // because the batch is already flagged as cancelled.
  _firmwareCancelRequestId.reset();
  warning(tr("firmwareUpgrade.messages.cancelNotAllowed"));
  _log(tr("firmwareUpgrade.logs.cannotCancel"), "warning");
  // The running target ends as it ends; the batch stays cancelled, so the rest are skipped after it.
  _firmwareCancelCurrent = false;
  _notifyFirmware();
}

void AppStore::_skipRemainingFirmwareTargets(const std::string& reason) {
  // Every target from the current index on gets a skipped result with the same reason, then the
  // batch finishes.
  while (_firmwareResults.size() < _firmwareTargets.size()) {
    _firmwareResults.push_back({_firmwareTargets[_firmwareResults.size()], FirmwareUpgradeOutcome::skipped, reason});
  }
  _finishFirmwareBatch();
}

void AppStore::_finishFirmwareBatch() {
  models::FirmwareUpgradeReport report(_firmwareResults);
  _firmwareUpgrading = false;
  _firmwareRequestId.reset();
  _firmwareCancelCurrent = false;
  std::string status;
  // All succeeded: the success text and full progress, even after a cancel. Cancelled with any
  // skips: the cancelled text. Otherwise: a summary of the three counts.
  if (report.successCount() == static_cast<int>(report.results().size())) {
    status = tr("firmwareUpgrade.logs.progressSuccess");
    _firmwareBatchProgress = 1.0;
  } else if (report.skippedCount() > 0 && _firmwareBatchCancelled) {
    status = tr("firmwareUpgrade.logs.progressCancelled");
  } else {
    status = tr("firmwareUpgrade.batch.summary", {{"success", static_cast<std::int64_t>(report.successCount())},
                                                   {"failed", static_cast<std::int64_t>(report.failedCount())},
                                                   {"skipped", static_cast<std::int64_t>(report.skippedCount())}});
  }
  const bool anyFailed = report.failedCount() > 0;
  _firmwareReport = std::move(report);
  _firmwareStatusText = status;
  // The batch status is logged as a warning if any target failed, else as info.
  _log(status, anyFailed ? "warning" : "info");
  _log(tr("firmwareUpgrade.logs.resumeAutoRefresh"));
  _notifyFirmware();
  notifyListeners();
}

}  // namespace corvantis::state
