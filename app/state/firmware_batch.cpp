// The firmware page: the file the bridge checks and describes, the target servos and options, and the
// batch that upgrades the targets one after another and keeps each one's result.
#include "app/state/firmware_batch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "app/models/firmware_upgrade_progress.hpp"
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
  // Only the low 32 bits are printed: -1 gives "0xFFFFFFFF" and 26 gives "0x0000001A".
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value) & 0xFFFFFFFFull);
  return text;
}

// For one progress stage, the string key logged when the stage is first reported and the one
// logged when it first reaches 100 percent.
struct StageLines {
  std::string_view stage;
  std::string_view start;       // empty: none
  std::string_view completion;  // empty: none
};

// A stage missing from this table, "retry" among them, logs no start or completion line.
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

const StageLines* stageLines(std::string_view stage) {
  for (const auto& lines : kStageLines) {
    if (lines.stage == stage) return &lines;
  }
  return nullptr;
}

std::string backendKey(std::string_view name) {
  return "firmwareUpgrade.logs.backendMessages." + std::string(name);
}

// Rounds half away from zero: 42.5 gives "43".
std::string percentText(double percent) { return std::to_string(static_cast<std::int64_t>(std::round(percent))); }

}  // namespace

std::string detail::firmwareSizeText(std::int64_t bytes) {
  // Examples: 1023 gives "1023 B", 1536 gives "2 KB", 1048575 gives "1024 KB" because 1023.999
  // rounds up, and 1572864 gives 15 tenths, so "1.5 MB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes > 1048575) {
    // Tenths rounded half away from zero (std::round), not printf's ties-to-even.
    const auto tenths = static_cast<std::int64_t>(std::round(static_cast<double>(bytes) * 10.0 / 1048576.0));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
  }
  return std::to_string(static_cast<std::int64_t>(std::round(static_cast<double>(bytes) / 1024.0))) + " KB";
}

// ---- File

void FirmwareBatch::pickFirmwareFile() {
  // No dialog opens while a batch runs or another file is loading.
  if (_firmwareUpgrading || _firmwareFileLoading || _store.isDisposed()) return;
  _operations.spawn(_pickFirmwareFileSteps());
}

async::Task<void> FirmwareBatch::_pickFirmwareFileSteps() {
  std::optional<PickedFile> picked;
  bool failed = false;
  try {
    auto chosen = co_await _files.fileDialog.pickFirmwareFile(_store.tr("firmwareUpgrade.logs.selectSfwFile"));
    picked = std::move(chosen);
  } catch (...) {
    // Only a throwing dialog is reported; a pick the user gave up on ends quietly below.
    failed = true;
  }
  if (failed) {
    log(_store.tr("firmwareUpgrade.logs.fileDialogFailed"), "error");
    co_return;
  }
  if (!picked || _store.isDisposed()) co_return;
  // A pick that has no path gets a warning instead of a read.
  if (picked->path.empty()) {
    log(_store.tr("firmwareUpgrade.logs.noFileDetected"), "warning");
    co_return;
  }
  const std::string path = picked->path;
  // The reader captures its own copy of the path, so it stays valid after this coroutine has
  // returned.
  openFirmwareFile(picked->name, path, [this, path] { return _files.fileReader.readBinaryFile(path); });
}

void FirmwareBatch::openFirmwareFile(std::string name, std::optional<std::string> path, ReadBytes readBytes,
                                bool dropped) {
  if (_firmwareUpgrading || _firmwareFileLoading || _store.isDisposed()) return;
  // The extension test ignores case, so "FW.SFW" passes, while "fw.bin" or a name shorter than
  // four characters is refused with a log line and a toast.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".sfw") != 0) {
    const auto text = _store.tr("firmwareUpgrade.logs.fileFormatInvalid");
    log(text, "warning");
    _toasts.warning(text);
    return;
  }
  // Set before the steps are spawned so that a second pick, drop, removal or start is refused
  // until the steps clear it again.
  _firmwareFileLoading = true;
  notifyFirmware();
  _operations.spawn(_openFirmwareFileSteps(std::move(name), std::move(path), std::move(readBytes), dropped));
}

async::Task<void> FirmwareBatch::_openFirmwareFileSteps(std::string name, std::optional<std::string> path,
                                                   ReadBytes readBytes, bool dropped) {
  std::exception_ptr failure;
  std::vector<std::uint8_t> bytes;
  async::Completer<std::vector<std::uint8_t>> reading;
  // Each read is registered under its own key so that failFileReads can fail it; EraseRead removes
  // the key on every exit, including destruction of the frame.
  const auto readKey = _nextFileRead++;
  _pendingFileReads.emplace(readKey, reading);
  struct EraseRead {
    FirmwareBatch& store;
    std::uint64_t key;
    ~EraseRead() { store._pendingFileReads.erase(key); }
  } eraseRead{*this, readKey};
  try {
    // Inside the try: a reader that throws before it suspends is a failed read like any other.
    async::startFuture(readBytes()).onComplete([reading](const async::Future<std::vector<std::uint8_t>>& done) {
      if (reading.isCompleted()) return;
      if (auto failed = done.errorOrNull()) {
        reading.completeError(failed);
      } else {
        reading.complete(done.get());
      }
    });
    auto read = co_await reading.future();
    bytes = std::move(read);
    // The path is made absolute only after a successful read; no path stays none.
    path = absoluteFilePath(path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The file on hand, if any, stays as it was.
    if (!_store.isDisposed()) {
      const auto text = reasonText(failure);
      log(_store.tr("firmwareUpgrade.logs.parseFailed", {{"error", text}}), "error");
      _toasts.error(_store.tr("firmwareUpgrade.dialog.fileErrorContent", {{"error", text}}));
    }
  } else if (!_store.isDisposed() && !_firmwareUpgrading) {
    _firmwareFileName = name;
    _firmwareFilePath = path;
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    _firmwareFileBytes = shared;
    // Parsed stays false until handleLoaded accepts the answer to this file's load.
    _firmwareFileParsed = false;
    _firmwareFileInfo.clear();
    _firmwareFileSizeText.clear();
    log(_store.tr(dropped ? "firmwareUpgrade.logs.fileDropped" : "firmwareUpgrade.logs.fileSelected", {{"name", name}}));
    log(_store.tr("firmwareUpgrade.logs.parsingFile"));
    try {
      // The id lets handleLoaded accept only this answer. ClearLoad resets the id on every exit,
      // but only if it is still this one, so the id of a newer load survives.
      const RequestId id = _bridge.loadFirmware(*shared, name);
      _firmwareLoadRequestId = id;
      struct ClearLoad {
        FirmwareBatch& store;
        RequestId id;
        ~ClearLoad() {
          if (store._firmwareLoadRequestId == id) store._firmwareLoadRequestId.reset();
        }
      } clearLoad{*this, id};
      co_await _waits.wait(id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && !_store.isDisposed()) {
      // Unlike a failed read, a failed load forgets the file entirely.
      _forgetFirmwareFile();
      const auto text = reasonText(failure);
      log(_store.tr("firmwareUpgrade.logs.parseFailed", {{"error", text}}), "error");
      _toasts.error(_store.tr("firmwareUpgrade.dialog.fileErrorContent", {{"error", text}}));
    }
  }
  // Cleared on every outcome, including disposal.
  _firmwareFileLoading = false;
  notifyFirmware();
}

void FirmwareBatch::_forgetFirmwareFile() {
  _firmwareFileBytes.reset();
  _firmwareFileName.reset();
  _firmwareFilePath.reset();
  _firmwareFileParsed = false;
  _firmwareFileInfo.clear();
  _firmwareFileSizeText.clear();
}

void FirmwareBatch::removeFirmwareFile() {
  if (_firmwareUpgrading || _firmwareFileLoading) return;
  // With nothing to remove, no log line is written.
  if (!_firmwareFileName && _firmwareFileInfo.empty()) return;
  _forgetFirmwareFile();
  log(_store.tr("firmwareUpgrade.logs.fileRemoved"));
  notifyFirmware();
}

void FirmwareBatch::handleLoaded(RequestId id, const ServoEventKind::FirmwareLoaded& loaded) {
  // Only the load still awaited: a late answer must not mark a forgotten file as parsed.
  if (_firmwareLoadRequestId != id) return;
  _firmwareFileParsed = true;
  const std::string version = "v" + loaded.firmwareVersion;
  // The hardware version goes only to the log, not into the info rows.
  const std::string hardware = hexText(loaded.hardwareVersion);
  const std::string size = detail::firmwareSizeText(loaded.firmwareSizeBytes);
  const std::string crc = hexText(loaded.crc32);
  // The file's own size is shown apart from the firmware size that the bridge reports.
  _firmwareFileSizeText = detail::firmwareSizeText(loaded.fileSizeBytes);
  _firmwareFileInfo = {{_store.tr("firmwareUpgrade.firmwareVersion"), version},
                       {_store.tr("firmwareUpgrade.firmwareSize"), size},
                       {"CRC32", crc}};
  log(_store.tr("firmwareUpgrade.logs.parseSuccess"), "success");
  log(_store.tr("firmwareUpgrade.logs.parseVersion", {{"version", version}}));
  log(_store.tr("firmwareUpgrade.logs.parseHardware", {{"hardware", hardware}}));
  log(_store.tr("firmwareUpgrade.logs.parseSize", {{"size", size}}));
  log(_store.tr("firmwareUpgrade.logs.parseCRC", {{"crc", crc}}));
  notifyFirmware();
}

// ---- Targets and options

void FirmwareBatch::setForceUpgrade(bool on) {
  if (_firmwareUpgrading || _forceUpgrade == on) return;
  _forceUpgrade = on;
  // Force clears the selection, because a forced batch has a single target without an id. Turning
  // force off clears erase-NVS, which setEraseNvs allows only under force.
  if (on) {
    _firmwareSelection.clear();
  } else {
    _eraseNvs = false;
  }
  notifyFirmware();
  _changes.notifyListeners();
}

void FirmwareBatch::setEraseNvs(bool on) {
  if (_firmwareUpgrading || _eraseNvs == on || (on && !_forceUpgrade)) return;
  _eraseNvs = on;
  notifyFirmware();
}

void FirmwareBatch::selectFirmwareServo(std::int64_t id) {
  if (_firmwareUpgrading || _forceUpgrade) return;
  const auto& listed = _host.firmwareServos();
  if (std::find(listed.begin(), listed.end(), id) == listed.end()) return;
  // Toggles the id: a removal is silent, an addition is logged. Ids that are not listed are
  // ignored.
  if (_firmwareSelection.erase(id) == 0) {
    _firmwareSelection.insert(id);
    log(_store.tr("firmwareUpgrade.logs.servoSelected", {{"id", id}}));
  }
  notifyFirmware();
  _changes.notifyListeners();
}

void FirmwareBatch::selectAllFirmwareServos(bool all) {
  if (_firmwareUpgrading || _forceUpgrade) return;
  _firmwareSelection.clear();
  // Replaces the selection with every listed id, or empties it when all is false.
  if (all) {
    for (auto id : _host.firmwareServos()) _firmwareSelection.insert(id);
  }
  notifyFirmware();
  _changes.notifyListeners();
}

void FirmwareBatch::clearFirmwareLogs() {
  // An empty log stays as it is; otherwise the fresh log holds only the line that says it was
  // cleared.
  if (_firmwareLogs->empty()) return;
  _firmwareLogs = std::make_shared<const std::vector<models::FirmwareLogEntry>>();
  log(_store.tr("firmwareUpgrade.logs.logCleared"));
  notifyFirmware();
}

std::string FirmwareBatch::_firmwareTargetText(std::optional<int> id) const {
  return id ? std::to_string(*id) : _store.tr("firmwareUpgrade.forceUpgrade");
}

std::string FirmwareBatch::firmwareBatchStatus() const {
  // Empty outside a batch or once every target has a result. The index is 1-based: with 2 results
  // of 5 targets it reads 3 of 5, naming target [2].
  if (!_firmwareUpgrading || _firmwareResults.size() >= _firmwareTargets.size()) return {};
  return _store.tr("firmwareUpgrade.batch.current",
            {{"index", static_cast<std::int64_t>(_firmwareResults.size() + 1)},
             {"total", static_cast<std::int64_t>(_firmwareTargets.size())},
             {"id", _firmwareTargetText(_firmwareTargets[_firmwareResults.size()])}});
}

// ---- Batch

void FirmwareBatch::startUpgrade() {
  if (_firmwareUpgrading || _firmwareFileLoading) return;
  if (!_firmwareFileParsed || !_firmwareFileBytes || !_firmwareFileName) {
    _toasts.warning(_store.tr("firmwareUpgrade.messages.selectFile"));
    return;
  }
  if (!_store.portOpen()) {
    const auto text = _store.tr("firmwareUpgrade.logs.upgradeNoConnection");
    log(text, "error");
    _toasts.warning(text);
    return;
  }
  // The listed ids keep the list's order; the batch runs in ascending id order.
  std::vector<std::int64_t> ids;
  for (auto id : _host.firmwareServos()) {
    if (_firmwareSelection.count(id) != 0) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  // After sorting, duplicate ids are adjacent, and unique drops them.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty() && !_forceUpgrade) {
    _toasts.warning(_store.tr("firmwareUpgrade.messages.selectServoOrForce"));
    return;
  }
  // The host learns of the start before any batch state changes.
  _host.upgradeStarting();
  _firmwareTargets.clear();
  if (_forceUpgrade) {
    // A forced batch has exactly one target without an id, and the selection is ignored.
    _firmwareTargets.emplace_back(std::nullopt);
  } else {
    for (auto id : ids) _firmwareTargets.emplace_back(static_cast<int>(id));
  }
  _firmwareResults.clear();
  _firmwareReport.reset();
  // The options are fixed for the whole batch; erase-NVS counts only together with force.
  _firmwareBatchForce = _forceUpgrade;
  _firmwareBatchEraseNvs = _forceUpgrade && _eraseNvs;
  _firmwareUpgrading = true;
  _firmwareBatchCancelled = false;
  _firmwareCancelCurrent = false;
  _firmwareBatchProgress = 0.0;
  // No results yet, so this starts target [0].
  _startNextFirmwareServo();
  _changes.notifyListeners();
}

void FirmwareBatch::cancelFirmwareUpgrade() {
  // Only the first cancel of a batch counts. A cancel request goes to the bridge only while a
  // target's update runs; otherwise the next start skips the rest.
  if (!_firmwareUpgrading || _firmwareBatchCancelled) return;
  _firmwareBatchCancelled = true;
  _firmwareCancelCurrent = true;
  log(_store.tr("firmwareUpgrade.logs.cancelling"), "warning");
  if (_firmwareRequestId) _firmwareCancelRequestId = _bridge.cancelFirmwareUpdate();
  notifyFirmware();
}

void FirmwareBatch::_startNextFirmwareServo() {
  if (_store.isDisposed() || !_firmwareUpgrading) return;
  // A cancelled batch or a closed port skips every remaining target with that reason and finishes
  // the batch.
  if (_firmwareBatchCancelled) {
    _skipRemainingFirmwareTargets(_store.tr("firmwareUpgrade.logs.progressCancelled"));
    return;
  }
  if (!_store.portOpen()) {
    _skipRemainingFirmwareTargets(_store.tr("firmwareUpgrade.logs.upgradeNoConnection"));
    return;
  }
  // The per-target progress and log markers restart for each target.
  _firmwareServoProgress = 0.0;
  _firmwareStage.clear();
  _firmwareStageCompletedLogged = false;
  _firmwareLastWriteLogPercent = -1;
  _firmwareEraseNvsLogged = false;
  _firmwareStatusText = _store.tr("firmwareUpgrade.logs.progressPreparing");
  const auto target = _firmwareTargets[_firmwareResults.size()];
  log(firmwareBatchStatus());
  log(_store.tr("firmwareUpgrade.logs.startUpgrade", {{"id", _firmwareTargetText(target)}}));
  if (_firmwareBatchEraseNvs) log(_store.tr("firmwareUpgrade.logs.eraseNvs", {{"value", _store.tr("common.yes")}}));
  log(_store.tr("firmwareUpgrade.logs.startIap"));
  std::exception_ptr failure;
  try {
    if (!_firmwareFileBytes || !_firmwareFileName) throw StateError("No firmware file");
    _firmwareRequestId = _bridge.startFirmwareUpdate(*_firmwareFileBytes, *_firmwareFileName, target,
                                                     _firmwareBatchForce, _firmwareBatchEraseNvs);
  } catch (...) {
    failure = std::current_exception();
  }
  // A start that throws ends this target as failed, and _endFirmwareTarget moves on to the next
  // one.
  if (failure) {
    _endFirmwareTarget(false, failureText(failure));
    return;
  }
  notifyFirmware();
}

void FirmwareBatch::handleTargetEvent(RequestId id, const ServoEventKind& kind) {
  // Events of any other request, or events arriving after the batch ended, are ignored.
  if (!_firmwareUpgrading || _firmwareRequestId != id) return;
  using Kind = ServoEventKind;
  switch (kind.type()) {
    case Kind::Type::firmwareProgress:
      _handleProgress(*kind.as<Kind::FirmwareProgress>());
      return;
    case Kind::Type::firmwareBaudNegotiated: {
      const auto& baud = *kind.as<Kind::FirmwareBaudNegotiated>();
      if (baud.requested == baud.effective) {
        log(_store.tr("firmwareUpgrade.logs.baudNegotiated", {{"baudRate", baud.effective}}), "success");
      } else {
        log(_store.tr("firmwareUpgrade.logs.baudFallback", {{"requested", baud.requested}, {"effective", baud.effective}}),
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

void FirmwareBatch::_handleProgress(const ServoEventKind::FirmwareProgress& progress) {
  const std::string& stage = progress.stage;
  const double percent = progress.percent;
  // For "retry" the percent field carries the attempt number, shown rounded; it does not move the
  // progress.
  if (stage == "retry") {
    _firmwareStatusText = _store.tr("firmwareUpgrade.logs.retrying", {{"attempt", percentText(percent)}});
    log(_firmwareStatusText, "warning");
    _firmwareStage = "retry";
    _firmwareStageCompletedLogged = false;
    notifyFirmware();
    return;
  }
  // A servo's progress only rises; a lower overall value from a later report is ignored.
  if (auto overall = models::firmwareOverallProgress(stage, percent); overall && *overall > _firmwareServoProgress) {
    _firmwareServoProgress = *overall;
  }
  const double total = static_cast<double>(_firmwareTargets.size());
  // Example: 4 targets, 1 result and the servo at 50 give (1 + 0.5) / 4 = 0.375.
  _firmwareBatchProgress =
      std::clamp((static_cast<double>(_firmwareResults.size()) + _firmwareServoProgress / 100.0) / total, 0.0, 1.0);
  if (stage == "write") {
    _firmwareStatusText = _store.tr(backendKey("writingFirmware"), {{"percent", percentText(percent)}});
  } else {
    const std::string key = "firmwareUpgrade.logs.stage." + stage;
    // A stage without a string is shown by its raw name.
    _firmwareStatusText = _store.strings().contains(key) ? _store.tr(key) : stage;
  }
  const StageLines* lines = stageLines(stage);
  // Entering a stage resets its completion flag and the write decile, and logs its start line
  // once.
  if (stage != _firmwareStage) {
    _firmwareStage = stage;
    _firmwareStageCompletedLogged = false;
    _firmwareLastWriteLogPercent = -1;
    if (lines && !lines->start.empty()) log(_store.tr(backendKey(lines->start)));
  }
  // The completion line is logged once per stage visit, at the first report of 100 or more.
  if (percent >= 100 && !_firmwareStageCompletedLogged) {
    _firmwareStageCompletedLogged = true;
    if (lines && !lines->completion.empty()) log(_store.tr(backendKey(lines->completion)), "success");
  }
  if (stage == "write") {
    // Write progress is logged once per ten percent: 37.2 logs 30, 38 logs nothing, and 100 logs
    // 100.
    const int decile = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0) / 10.0)) * 10;
    if (decile > _firmwareLastWriteLogPercent) {
      _firmwareLastWriteLogPercent = decile;
      log(_store.tr(backendKey("writingFirmware"), {{"percent", static_cast<std::int64_t>(decile)}}));
    }
  }
  if (stage == "erase" && percent >= 50 && _eraseNvs && !_firmwareEraseNvsLogged) {
    _firmwareEraseNvsLogged = true;
    log(_store.tr(backendKey("eraseNvsSuccess")), "success");
  }
  notifyFirmware();
}

// Returns whether the failed request was the running target's update.
bool FirmwareBatch::failTarget(RequestId id, const std::string& message) {
  if (!_firmwareUpgrading || _firmwareRequestId != id) return false;
  _endFirmwareTarget(false, message);
  return true;
}

void FirmwareBatch::_endFirmwareTarget(bool success, std::optional<std::string> errorText) {
  // The current target is the one at the results' count. The ids are cleared first, so late events
  // of its request are dropped.
  const auto id = _firmwareTargets[_firmwareResults.size()];
  _firmwareRequestId.reset();
  _firmwareCancelRequestId.reset();
  std::optional<std::string> message;
  FirmwareUpgradeOutcome outcome = FirmwareUpgradeOutcome::success;
  // A success stands even after a cancel; any other end after a cancel is a skip.
  if (!success && _firmwareCancelCurrent) {
    message = _store.tr("firmwareUpgrade.logs.progressCancelled");
    outcome = FirmwareUpgradeOutcome::skipped;
  } else if (!success) {
    // A failure without text is reported as unknown.
    message = errorText ? *errorText : _store.tr("common.unknown");
    outcome = FirmwareUpgradeOutcome::failed;
  }
  _firmwareResults.push_back({id, outcome, message});
  // Progress snaps to the finished share: 2 results of 4 targets give 0.5.
  _firmwareBatchProgress =
      static_cast<double>(_firmwareResults.size()) / static_cast<double>(_firmwareTargets.size());
  const char* level = outcome == FirmwareUpgradeOutcome::success   ? "success"
                      : outcome == FirmwareUpgradeOutcome::skipped ? "warning"
                                                                    : "error";
  log(_store.tr("firmwareUpgrade.batch.deviceResult",
          {{"id", _firmwareTargetText(id)}, {"result", message ? *message : _store.tr("common.success")}}),
       level);
  if (_firmwareResults.size() >= _firmwareTargets.size()) {
    _finishFirmwareBatch();
    return;
  }
  if (_firmwareBatchCancelled || !_store.portOpen()) {
    _startNextFirmwareServo();  // skips the rest with its reason
    return;
  }
  // A failed target does not stop the batch; the next one starts after a warning.
  if (outcome == FirmwareUpgradeOutcome::failed) {
    log(_store.tr("firmwareUpgrade.batch.continueAfterFailure", {{"id", _firmwareTargetText(id)}}), "warning");
  }
  _startNextFirmwareServo();
}

void FirmwareBatch::handleCancelRejected(RequestId id) {
  if (!_firmwareUpgrading || _firmwareCancelRequestId != id) return;
  // Only this cancel answer is taken; a later rejection with another id changes nothing.
  _firmwareCancelRequestId.reset();
  _toasts.warning(_store.tr("firmwareUpgrade.messages.cancelNotAllowed"));
  log(_store.tr("firmwareUpgrade.logs.cannotCancel"), "warning");
  // The running target ends as it ends; the batch stays cancelled, so the rest are skipped after it.
  _firmwareCancelCurrent = false;
  notifyFirmware();
}

void FirmwareBatch::_skipRemainingFirmwareTargets(const std::string& reason) {
  // Fills from the first target without a result: with 5 targets and 2 results, targets [2], [3]
  // and [4] are skipped with the same reason.
  while (_firmwareResults.size() < _firmwareTargets.size()) {
    _firmwareResults.push_back({_firmwareTargets[_firmwareResults.size()], FirmwareUpgradeOutcome::skipped, reason});
  }
  _finishFirmwareBatch();
}

void FirmwareBatch::_finishFirmwareBatch() {
  models::FirmwareUpgradeReport report(_firmwareResults);
  _firmwareUpgrading = false;
  _firmwareRequestId.reset();
  _firmwareCancelCurrent = false;
  std::string status;
  // Only an all-success batch is shown as complete with progress 1; a cancelled one with skips
  // says cancelled, any other gives the counts.
  if (report.successCount() == static_cast<int>(report.results().size())) {
    status = _store.tr("firmwareUpgrade.logs.progressSuccess");
    _firmwareBatchProgress = 1.0;
  } else if (report.skippedCount() > 0 && _firmwareBatchCancelled) {
    status = _store.tr("firmwareUpgrade.logs.progressCancelled");
  } else {
    status = _store.tr("firmwareUpgrade.batch.summary", {{"success", static_cast<std::int64_t>(report.successCount())},
                                                   {"failed", static_cast<std::int64_t>(report.failedCount())},
                                                   {"skipped", static_cast<std::int64_t>(report.skippedCount())}});
  }
  const bool anyFailed = report.failedCount() > 0;
  _firmwareReport = std::move(report);
  _firmwareStatusText = status;
  // Any failure raises the summary line to a warning.
  log(status, anyFailed ? "warning" : "info");
  log(_store.tr("firmwareUpgrade.logs.resumeAutoRefresh"));
  notifyFirmware();
  _changes.notifyListeners();
}

void FirmwareBatch::log(std::string message, std::string level) {
  if (_store.isDisposed()) return;
  // The log is replaced, never changed in place, so a snapshot a reader holds stays as it was.
  auto logs = std::make_shared<std::vector<models::FirmwareLogEntry>>(*_firmwareLogs);
  logs->push_back({localClockText(_files.wallClock.epochMillis()), std::move(message), std::move(level)});
  _firmwareLogs = std::move(logs);
  notifyFirmware();
}

void FirmwareBatch::notifyFirmware() {
  if (_store.isDisposed()) return;
  // Every change raises the revision by one; nothing is raised after disposal.
  firmwareRevision.set(firmwareRevision.value() + 1);
}

bool FirmwareBatch::keepListed(const std::vector<std::int64_t>& listed) {
  const auto before = _firmwareSelection.size();
  // Drops selected ids that are no longer listed and returns whether any were dropped.
  std::erase_if(_firmwareSelection,
                [&](std::int64_t id) { return std::find(listed.begin(), listed.end(), id) == listed.end(); });
  return _firmwareSelection.size() != before;
}

void FirmwareBatch::failFileReads(const std::exception_ptr& failure) {
  // Moved out and then cleared, because a moved-from map's state is unspecified, so EraseRead's
  // erases while the reads end touch only the emptied member, not the map being walked.
  auto fileReads = std::move(_pendingFileReads);
  _pendingFileReads.clear();
  for (auto& [key, completer] : fileReads) {
    // Reads that already ended keep their outcome.
    if (!completer.isCompleted()) completer.completeError(failure);
  }
}

}  // namespace corvantis::state
