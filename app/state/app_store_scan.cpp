// The servos found on the bus, the selected one, the scan's progress and the status poll of the listed
// servos while the dashboard is shown. The list is replaced by a new snapshot on every change, so a page
// holding the old one sees it unchanged.
#include <algorithm>

#include "app/state/app_store.hpp"

namespace corvantis::state {

using Kind = ServoEventKind;
using ServoList = std::vector<models::ServoListItem>;

void AppStore::startScan() {
  if (_firmwareUpgrading) return;
  if (!_connected) {
    warning(tr("connection.connectFirst"));
    return;
  }
  if (_scanning) return;
  // The scan-started event sets `scanning`.
  (void)_bridge.startScan();
}

void AppStore::cancelScan() {
  (void)_bridge.cancelScan();
  if (!_scanning) return;
  // At once: the bridge's cancelled event comes later and finds it already false.
  _scanning = false;
  notifyListeners();
}

void AppStore::selectServo(std::int64_t id) {
  if (_selectedServoId == id) {
    activateServo(_servos->size() <= 1 ? _selectedServoId : std::nullopt);
  } else {
    activateServo(id);
  }
}

void AppStore::activateServo(std::optional<std::int64_t> id) {
  if (id == _selectedServoId) return;
  _discardPendingPreview();
  _selectedServoId = id;
  _dirtyParameterFields.clear();
  notifyListeners();
  if (_currentView == "parameter-config") {
    _loop.queueMicrotask([this] {
      if (!_disposed) _requestParameterRefreshNow();
    });
  }
}

std::optional<std::int64_t> AppStore::_validSelectedServoId(bool notify) {
  if (!_selectedServoId) {
    if (notify) warning(tr("common.noServoSelected"));
    return std::nullopt;
  }
  const auto& ids = _listedServoIds();
  // An empty list (nothing scanned yet) lets the chosen id through as it is.
  if (!ids.empty() && std::find(ids.begin(), ids.end(), *_selectedServoId) == ids.end()) {
    if (notify) warning(tr("common.servoNotInList"));
    return std::nullopt;
  }
  return _selectedServoId;
}

const std::vector<std::int64_t>& AppStore::_listedServoIds() const {
  if (!_servoIds) {
    std::vector<std::int64_t> ids;
    ids.reserve(_servos->size());
    for (const auto& servo : *_servos) ids.push_back(servo.id);
    _servoIds = std::move(ids);
  }
  return *_servoIds;
}

std::vector<int> AppStore::_syncIds() const {
  const auto& ids = _listedServoIds();
  return {ids.begin(), ids.end()};
}

void AppStore::_setServos(Snapshot<ServoList> servos) {
  _servos = std::move(servos);
  _servoIds.reset();
  const auto& ids = _listedServoIds();
  const auto before = _firmwareSelection.size();
  std::erase_if(_firmwareSelection,
                [&](std::int64_t id) { return std::find(ids.begin(), ids.end(), id) == ids.end(); });
  if (_firmwareSelection.size() != before) _notifyFirmware();
}

// Unlike activateServo it keeps the pending preview and the names being edited.
void AppStore::_autoSelectServo() {
  _selectedServoId = _servos->front().id;
  info(tr("dashboard.messages.autoSelectServo", {{"id", *_selectedServoId}}));
  notifyListeners();
}

bool AppStore::_mergeServo(const models::ServoListItem& servo) {
  const auto at = std::find_if(_servos->begin(), _servos->end(), [&](const auto& s) { return s.id == servo.id; });
  // Field-wise equality: a temperature or load that is not a number never equals itself, so counts as new.
  if (at != _servos->end() && *at == servo) return false;
  auto servos = std::make_shared<ServoList>(*_servos);
  if (at == _servos->end()) {
    servos->push_back(servo);
  } else {
    (*servos)[static_cast<std::size_t>(at - _servos->begin())] = servo;
  }
  _setServos(std::move(servos));
  return true;
}

void AppStore::_handleScanEvent(const ServoEventKind& kind) {
  switch (kind.type()) {
    case Kind::Type::scanStarted:
      // The selection stays: a servo found again keeps its place as the selected one.
      _setServos(std::make_shared<const ServoList>());
      _scanFoundCount = 0;
      _scanCurrentId = 1;
      _scanning = true;
      notifyListeners();
      return;
    case Kind::Type::scanProgress:
      _scanCurrentId = kind.as<Kind::ScanProgress>()->currentScanId;
      notifyListeners();
      return;
    case Kind::Type::servoFound: {
      auto servos = std::make_shared<ServoList>(*_servos);
      servos->push_back(models::ServoListItem::fromBridge(kind.as<Kind::ServoFound>()->servo));
      _setServos(std::move(servos));
      ++_scanFoundCount;
      if (!_selectedServoId) {
        _autoSelectServo();
      } else {
        notifyListeners();
      }
      return;
    }
    case Kind::Type::scanComplete:
      _scanning = false;
      if (!_servos->empty() && !_selectedServoId) {
        _autoSelectServo();
      } else {
        notifyListeners();
      }
      return;
    case Kind::Type::scanCancelled:
      _scanning = false;
      notifyListeners();
      return;
    default:
      return;
  }
}

void AppStore::_handleServoStatus(RequestId id, const ServoListItem& record) {
  _statusPollAnswered(id);
  const auto servo = models::ServoListItem::fromBridge(record);
  if (_scanning) {
    const auto& ids = _listedServoIds();
    if (std::find(ids.begin(), ids.end(), servo.id) == ids.end()) return;
  }
  if (_mergeServo(servo)) notifyListeners();
}

// One status read per listed servo; the answers come back as status events. A step waits until every
// read of the one before has been answered: a silent servo holds the bridge for its whole reply
// deadline, and reads sent faster than they are answered would fill the proxy's queue until it refuses
// the user's own commands.
void AppStore::_requestServoManagementRefresh() {
  if (!_connected || _scanning || _firmwareUpgrading || _currentView != "dashboard" || _servos->empty()) return;
  if (!_statusPollRequestIds.empty()) return;
  for (const auto id : _listedServoIds()) _statusPollRequestIds.insert(_bridge.readStatus(static_cast<int>(id)));
}

void AppStore::_statusPollAnswered(RequestId id) { _statusPollRequestIds.erase(id); }

}  // namespace corvantis::state
