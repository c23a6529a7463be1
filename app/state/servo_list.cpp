// The servo list, the selection, the scan's progress and the status poll.
#include "app/state/servo_list.hpp"

#include <algorithm>

#include "app/state/settings.hpp"

namespace corvantis::state {

using Kind = ServoEventKind;
using ServoItems = std::vector<models::ServoListItem>;

void ServoList::startScan() {
  if (_store.upgrading()) return;
  if (!_store.portOpen()) {
    _toasts.warning(_store.tr("connection.connectFirst"));
    return;
  }
  if (_scanning) return;
  // The scan-started event sets `scanning`.
  _scanRequestId = _bridge.startScan();
}

void ServoList::cancelScan() {
  (void)_bridge.cancelScan();
  if (!_scanning) return;
  // At once: the bridge's cancelled event comes later and finds it already false.
  _scanning = false;
  _changes.notifyListeners();
}

std::optional<std::int64_t> ServoList::validSelectedServoId(bool notify) {
  if (!_selectedServoId) {
    if (notify) _toasts.warning(_store.tr("common.noServoSelected"));
    return std::nullopt;
  }
  const auto& ids = listedServoIds();
  // An empty list (nothing scanned yet) lets the chosen id through as it is.
  if (!ids.empty() && std::find(ids.begin(), ids.end(), *_selectedServoId) == ids.end()) {
    if (notify) _toasts.warning(_store.tr("common.servoNotInList"));
    return std::nullopt;
  }
  return _selectedServoId;
}

const std::vector<std::int64_t>& ServoList::listedServoIds() const {
  if (!_servoIds) {
    std::vector<std::int64_t> ids;
    ids.reserve(_servos->size());
    for (const auto& servo : *_servos) ids.push_back(servo.id);
    _servoIds = std::move(ids);
  }
  return *_servoIds;
}

std::vector<int> ServoList::syncIds() const {
  const auto& ids = listedServoIds();
  return {ids.begin(), ids.end()};
}

void ServoList::_setServos(Servos servos) {
  _servos = std::move(servos);
  _servoIds.reset();
  _host.servoListChanged();
}

// The selection follows the servo only when the user has not picked another one meanwhile.
void ServoList::renameServo(std::int64_t oldId, std::int64_t newId) {
  if (oldId == newId) return;
  ServoItems list(*_servos);
  const auto entry = std::find_if(list.begin(), list.end(), [oldId](const auto& servo) { return servo.id == oldId; });
  if (entry != list.end()) {
    entry->id = newId;
    _setServos(std::make_shared<const ServoItems>(std::move(list)));
  }
  if (_selectedServoId == oldId) _selectedServoId = newId;
}

// Unlike activateServo it keeps the pending preview and the names being edited.
void ServoList::_autoSelectServo() {
  _selectedServoId = _servos->front().id;
  _toasts.info(_store.tr("dashboard.messages.autoSelectServo", {{"id", *_selectedServoId}}));
  _changes.notifyListeners();
}

bool ServoList::_mergeServo(const models::ServoListItem& servo) {
  const auto at = std::find_if(_servos->begin(), _servos->end(), [&](const auto& s) { return s.id == servo.id; });
  // Field-wise equality: a temperature or load that is not a number never equals itself, so counts as new.
  if (at != _servos->end() && *at == servo) return false;
  auto servos = std::make_shared<ServoItems>(*_servos);
  if (at == _servos->end()) {
    servos->push_back(servo);
  } else {
    (*servos)[static_cast<std::size_t>(at - _servos->begin())] = servo;
  }
  _setServos(std::move(servos));
  return true;
}

void ServoList::handleScanEvent(RequestId id, const ServoEventKind& kind) {
  // The cancel's own event and the rest of a scan given up come under other ids.
  if (_scanRequestId != id) return;
  switch (kind.type()) {
    case Kind::Type::scanStarted:
      // The selection stays: a servo found again keeps its place as the selected one.
      _setServos(std::make_shared<const ServoItems>());
      _scanFoundCount = 0;
      _scanCurrentId = 1;
      _scanning = true;
      _changes.notifyListeners();
      return;
    case Kind::Type::scanProgress:
      _scanCurrentId = kind.as<Kind::ScanProgress>()->currentScanId;
      _changes.notifyListeners();
      return;
    case Kind::Type::servoFound: {
      auto servos = std::make_shared<ServoItems>(*_servos);
      servos->push_back(models::ServoListItem::fromBridge(kind.as<Kind::ServoFound>()->servo));
      _setServos(std::move(servos));
      ++_scanFoundCount;
      if (!_selectedServoId) {
        _autoSelectServo();
      } else {
        _changes.notifyListeners();
      }
      return;
    }
    case Kind::Type::scanComplete:
      _scanning = false;
      if (!_servos->empty() && !_selectedServoId) {
        _autoSelectServo();
      } else {
        _changes.notifyListeners();
      }
      return;
    case Kind::Type::scanCancelled:
      _scanning = false;
      _changes.notifyListeners();
      return;
    default:
      return;
  }
}

void ServoList::handleStatus(RequestId id, const ServoListItem& record) {
  statusAnswered(id);
  const auto servo = models::ServoListItem::fromBridge(record);
  if (_scanning) {
    const auto& ids = listedServoIds();
    if (std::find(ids.begin(), ids.end(), servo.id) == ids.end()) return;
  }
  if (_mergeServo(servo)) _changes.notifyListeners();
}

void ServoList::schedulePoll() {
  if (_store.isDisposed()) return;
  _pollTimer.cancel();
  const auto rate = _store.settings().servoManagementFreq();
  const auto period = std::max<std::int64_t>(100, 1000 / std::max<std::int64_t>(1, rate));
  _pollTimer = _loop.setTimeout(std::chrono::milliseconds(period), [this] {
    _requestStatuses();
    schedulePoll();
  });
}

// One status read per listed servo; the answers come back as status events. A step waits until every
// read of the one before has been answered: a silent servo holds the bridge for its whole reply
// deadline, and reads sent faster than they are answered would fill the proxy's queue until it refuses
// the user's own commands.
void ServoList::_requestStatuses() {
  if (!_store.portOpen() || _scanning || _store.upgrading() || _store.currentView() != "dashboard" ||
      _servos->empty()) {
    return;
  }
  if (!_statusPollRequestIds.empty()) return;
  for (const auto id : listedServoIds()) _statusPollRequestIds.insert(_bridge.readStatus(static_cast<int>(id)));
}

}  // namespace corvantis::state
