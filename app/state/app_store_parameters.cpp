// The parameter page's reads and writes. Every write is checked: read the servo, write the group's
// registers, read it back and compare. An id or baud-rate change is followed so that later requests
// reach the servo where it now is.
#include <algorithm>
#include <exception>

#include "app/state/app_store.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::state {

using models::ParameterConfigSnapshot;
using detail::reasonText;

void AppStore::markDirty(std::string fieldName) {
  _dirtyParameterFields.insert(std::move(fieldName));
  notifyListeners();
}

void AppStore::setParameterAutoRead(bool on) {
  if (_parameterAutoRead == on) return;
  _parameterAutoRead = on;
  notifyListeners();
}

bool AppStore::_beginParameterOperation() {
  if (!_selectedServoId) {
    warning(tr("common.noServoSelected"));
    return false;
  }
  if (_parameterBusy) return false;
  _parameterBusy = true;
  notifyListeners();
  return true;
}

void AppStore::readParams(std::string group) {
  if (!_beginParameterOperation()) return;
  _operations.spawn(_runParameterOperation(_readGroupSteps(std::move(group)), "parameterConfig.messages.restoreFailed"));
}

void AppStore::readAllParams() {
  if (!_beginParameterOperation()) return;
  _operations.spawn(_runParameterOperation(_readAllSteps(), "parameterConfig.messages.readAllFailed"));
}

void AppStore::writeParams(std::string group) {
  if (!_beginParameterOperation()) return;
  auto failedKey = detail::parameterWriteFailed(group);
  _operations.spawn(_runParameterOperation(_writeGroupSteps(std::move(group)), std::move(failedKey)));
}

void AppStore::writeAllParams() {
  if (!_beginParameterOperation()) return;
  _operations.spawn(_runParameterOperation(_writeAllSteps(), "parameterConfig.messages.writeAllFailed"));
}

async::Task<void> AppStore::_runParameterOperation(async::Task<void> steps, std::string failedKey) {
  std::exception_ptr failure;
  try {
    co_await std::move(steps);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) error(tr(failedKey, {{"reason", reasonText(failure)}}));
  _parameterBusy = false;
  notifyListeners();
}

async::Task<void> AppStore::_readGroupSteps(std::string group) {
  const std::int64_t servoId = *_selectedServoId;
  auto snapshot = co_await _readParametersForIo(servoId);
  // A result is shown only while its servo is still the selected one: the user may have picked another
  // while the answer was on its way, and that page must not take this servo's values.
  if (_selectedServoId == servoId) {
    for (auto field : detail::parameterFieldsForGroup(group)) _dirtyParameterFields.erase(std::string(field));
    // Every clean field takes the servo's value, not only the group's.
    models::applyParameterSnapshot(_parameterState, ParameterConfigSnapshot::fromBridge(snapshot), _dirtyParameterFields);
  }
  info(tr("parameterConfig.messages.restoreSuccess", {{"title", detail::parameterTitle(group, strings())}}));
}

async::Task<void> AppStore::_readAllSteps() {
  const std::int64_t servoId = *_selectedServoId;
  auto snapshot = co_await _readParametersForIo(servoId);
  if (_selectedServoId == servoId) {
    _dirtyParameterFields.clear();
    models::applyParameterSnapshot(_parameterState, ParameterConfigSnapshot::fromBridge(snapshot), _dirtyParameterFields);
  }
  success(tr("parameterConfig.messages.readAllSuccess"));
}

async::Task<void> AppStore::_writeGroupSteps(std::string group) {
  // The values as they are now: edits made while the write runs are not part of it.
  const auto values = _parameterState.clone();
  const std::int64_t servoId = *_selectedServoId;
  auto before = co_await _readParametersForIo(servoId);
  const std::int64_t newId =
      co_await _writeParameterGroup(group, servoId, values, ParameterConfigSnapshot::fromBridge(before));
  auto after = co_await _readParametersForIo(newId);
  const auto servo = ParameterConfigSnapshot::fromBridge(after);
  _verifyParameterGroup(group, values, servo);
  _syncServoId(servoId, newId);
  if (_selectedServoId == newId) {
    for (auto field : detail::parameterFieldsForGroup(group)) _dirtyParameterFields.erase(std::string(field));
    models::applyParameterSnapshot(_parameterState, servo, _dirtyParameterFields);
  }
  success(detail::parameterWriteSuccess(group, strings()));
}

async::Task<void> AppStore::_writeAllSteps() {
  const auto values = _parameterState.clone();
  const std::int64_t firstId = *_selectedServoId;
  std::int64_t servoId = firstId;
  auto read = co_await _readParametersForIo(servoId);
  auto servo = ParameterConfigSnapshot::fromBridge(read);
  // The first failure ends the run; the groups before it stay written.
  for (auto group : kParameterGroups) {
    servoId = co_await _writeParameterGroup(std::string(group), servoId, values, servo);
    auto after = co_await _readParametersForIo(servoId);
    servo = ParameterConfigSnapshot::fromBridge(after);
    _verifyParameterGroup(group, values, servo);
  }
  _syncServoId(firstId, servoId);
  if (_selectedServoId == servoId) {
    _dirtyParameterFields.clear();
    models::applyParameterSnapshot(_parameterState, servo, _dirtyParameterFields);
  }
  success(tr("parameterConfig.messages.writeAllSuccess"));
}

void AppStore::_verifyParameterGroup(std::string_view group, const models::ParameterState& values,
                                     const ParameterConfigSnapshot& servo) const {
  for (const auto& check : detail::parameterChecks(group, values, servo)) {
    if (check.expected != check.actual) {
      throw StateError(tr(check.messageKey, {{"expected", check.expected}, {"actual", check.actual}}));
    }
  }
}

async::Task<std::int64_t> AppStore::_writeParameterGroup(std::string group, std::int64_t servoId,
                                                         models::ParameterState values,
                                                         ParameterConfigSnapshot servo) {
  const auto writes = detail::parameterWrites(group, values);
  if (group != "basicSettings") {
    for (const auto& write : writes) co_await _writeParameterForIo(servoId, write);
    co_return servoId;
  }
  const bool idChanged = values.servoId != servo.servoId;
  const bool baudChanged = values.baudrate != servo.baudrate;
  // An unknown code is refused before anything is written: once register 6 held it, the servo would
  // talk at a rate nobody knows.
  if (baudChanged) (void)detail::baudrateValue(values.baudrate, strings());
  if (idChanged) {
    co_await _writeParameterForIo(servoId, writes[0]);
    servoId = values.servoId;
  }
  if (baudChanged) {
    co_await _writeParameterForIo(servoId, writes[1]);
    co_await _reconnectAtBaudrate(values.baudrate);
  }
  co_return servoId;
}

async::Task<void> AppStore::_reconnectAtBaudrate(std::int64_t code) {
  if (_currentPort.empty() || !_connected) co_return;
  const int rate = detail::baudrateValue(code, strings());
  co_await _waitForBridgeOperation(_bridge.disconnect());
  co_await _sleep(100);
  co_await _waitForBridgeOperation(_bridge.connect(_currentPort, rate));
  _baudRate = rate;
  _selectedPort = _currentPort;
  _saveSettings();
}

// The servo answers at its new id now. The selection follows it only when the user has not picked
// another servo meanwhile.
void AppStore::_syncServoId(std::int64_t oldId, std::int64_t newId) {
  if (oldId == newId) return;
  std::vector<models::ServoListItem> list(*_servos);
  const auto entry = std::find_if(list.begin(), list.end(), [oldId](const auto& servo) { return servo.id == oldId; });
  if (entry != list.end()) {
    entry->id = newId;
    _setServos(std::make_shared<const std::vector<models::ServoListItem>>(std::move(list)));
  }
  if (_selectedServoId == oldId) _selectedServoId = newId;
}

void AppStore::_requestParameterRefreshNow() {
  if (_firmwareUpgrading || !_parameterAutoRead || !_parameterConfigActivated || _currentView != "parameter-config" ||
      _parameterBusy || !_connected || _parameterReadInFlight || !_selectedServoId) {
    return;
  }
  // Waits for nothing: the answer is a parameters event; an error for it is dropped silently.
  _parameterReadRequestId = _bridge.readAllParameters(static_cast<int>(*_selectedServoId));
  _parameterReadInFlight = true;
}

}  // namespace corvantis::state
