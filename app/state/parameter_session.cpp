// The parameter page's reads and writes. An id or baud-rate change is followed so that later requests
// reach the servo where it now is.
#include "app/state/parameter_session.hpp"

#include <algorithm>
#include <utility>

#include "app/state/settings.hpp"

namespace corvantis::state {

using models::ParameterConfigSnapshot;
using detail::reasonText;

void ParameterSession::activateParameterConfig() {
  // Later, only when the page would show another servo's values (one picked on the dashboard).
  const bool first = !std::exchange(_parameterConfigActivated, true);
  _loop.queueMicrotask([this, first] {
    if (_store.isDisposed()) return;
    if (first) {
      requestRefreshNow();
    } else {
      _refreshIfStale();
    }
  });
}

void ParameterSession::_refreshIfStale() {
  if (_parameterSource != _host.parameterServo()) requestRefreshNow();
}

void ParameterSession::_apply(std::int64_t servoId, const ParameterConfigSnapshot& servo) {
  models::applyParameterSnapshot(_parameterState, servo, _dirtyParameterFields);
  _parameterSource = servoId;
}

void ParameterSession::_followServoId(std::int64_t oldId, std::int64_t newId) {
  _host.servoIdWritten(oldId, newId);
  if (_parameterSource == oldId) _parameterSource = newId;
  _changes.notifyListeners();
}

void ParameterSession::markDirty(std::string fieldName) {
  _dirtyParameterFields.insert(std::move(fieldName));
  _changes.notifyListeners();
}

void ParameterSession::setParameterAutoRead(bool on) {
  if (_parameterAutoRead == on) return;
  _parameterAutoRead = on;
  _changes.notifyListeners();
}

bool ParameterSession::_beginOperation(std::optional<bool> writesId) {
  if (!_host.parameterServo()) {
    _toasts.warning(_store.tr("common.noServoSelected"));
    return false;
  }
  if (_parameterBusy) return false;
  if (writesId && !_mayWrite(*writesId)) return false;
  _parameterBusy = true;
  _changes.notifyListeners();
  return true;
}

// Values read from another servo (the one selected before, or none yet) would be copied onto this one,
// and an id another servo holds would give two servos on the bus one id: both answer together and
// neither can be reached. Only a list that a scan is not still filling names every servo.
bool ParameterSession::_mayWrite(bool writesId) {
  const std::int64_t servoId = *_host.parameterServo();
  if (_parameterSource != servoId) {
    _toasts.warning(_store.tr("parameterConfig.messages.readBeforeWrite"));
    return false;
  }
  const std::int64_t newId = _parameterState.servoId;
  if (!writesId || !_dirtyParameterFields.contains("servoId") || newId == servoId) return true;
  if (_host.servoScanRunning()) {
    _toasts.warning(_store.tr("parameterConfig.messages.servoIdDuringScan"));
    return false;
  }
  if (_host.servoListed(newId)) {
    _toasts.warning(_store.tr("parameterConfig.messages.servoIdInUse", {{"id", newId}}));
    return false;
  }
  return true;
}

void ParameterSession::readParams(std::string group) {
  if (!_beginOperation()) return;
  _operations.spawn(_runOperation(_readGroupSteps(std::move(group)), "parameterConfig.messages.restoreFailed"));
}

void ParameterSession::readAllParams() {
  if (!_beginOperation()) return;
  _operations.spawn(_runOperation(_readAllSteps(), "parameterConfig.messages.readAllFailed"));
}

void ParameterSession::writeParams(std::string group) {
  if (!_beginOperation(group == "basicSettings")) return;
  auto failedKey = detail::parameterWriteFailed(group);
  _operations.spawn(_runOperation(_writeGroupSteps(std::move(group)), std::move(failedKey)));
}

void ParameterSession::writeAllParams() {
  if (!_beginOperation(true)) return;
  _operations.spawn(_runOperation(_writeAllSteps(), "parameterConfig.messages.writeAllFailed"));
}

async::Task<void> ParameterSession::_runOperation(async::Task<void> steps, std::string failedKey) {
  std::exception_ptr failure;
  try {
    co_await std::move(steps);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _toasts.error(_store.tr(failedKey, {{"reason", reasonText(failure)}}));
  _parameterBusy = false;
  _changes.notifyListeners();
  // A servo picked while this ran is read now that the page is free.
  if (!_store.isDisposed()) _refreshIfStale();
}

async::Task<void> ParameterSession::_readGroupSteps(std::string group) {
  const std::int64_t servoId = *_host.parameterServo();
  auto snapshot = co_await readParameters(servoId);
  // A result is shown only while its servo is still the selected one: the user may have picked another
  // while the answer was on its way, and that page must not take this servo's values.
  if (_host.parameterServo() == servoId) {
    for (auto field : detail::parameterFieldsForGroup(group)) _dirtyParameterFields.erase(std::string(field));
    // Every clean field takes the servo's value, not only the group's.
    _apply(servoId, ParameterConfigSnapshot::fromBridge(snapshot));
    _toasts.info(_store.tr("parameterConfig.messages.restoreSuccess",
                           {{"title", detail::parameterTitle(group, _store.strings())}}));
  }
}

async::Task<void> ParameterSession::_readAllSteps() {
  const std::int64_t servoId = *_host.parameterServo();
  auto snapshot = co_await readParameters(servoId);
  if (_host.parameterServo() == servoId) {
    _dirtyParameterFields.clear();
    _apply(servoId, ParameterConfigSnapshot::fromBridge(snapshot));
    _toasts.success(_store.tr("parameterConfig.messages.readAllSuccess"));
  }
}

async::Task<void> ParameterSession::_writeGroupSteps(std::string group) {
  // The values as they are now: edits made while the write runs are not part of it.
  const auto values = _parameterState.clone();
  const bool idEdited = _dirtyParameterFields.contains("servoId");
  const std::int64_t servoId = *_host.parameterServo();
  auto before = co_await readParameters(servoId);
  const std::int64_t newId =
      co_await _writeGroup(group, servoId, values, ParameterConfigSnapshot::fromBridge(before), idEdited);
  auto after = co_await readParameters(newId);
  const auto servo = ParameterConfigSnapshot::fromBridge(after);
  _verifyGroup(group, values, servo);
  if (_host.parameterServo() == newId) {
    for (auto field : detail::parameterFieldsForGroup(group)) _dirtyParameterFields.erase(std::string(field));
    _apply(newId, servo);
  }
  _toasts.success(detail::parameterWriteSuccess(group, _store.strings()));
}

async::Task<void> ParameterSession::_writeAllSteps() {
  const auto values = _parameterState.clone();
  const bool idEdited = _dirtyParameterFields.contains("servoId");
  std::int64_t servoId = *_host.parameterServo();
  auto read = co_await readParameters(servoId);
  auto servo = ParameterConfigSnapshot::fromBridge(read);
  // The first failure ends the run; the groups before it stay written.
  for (auto group : kParameterGroups) {
    servoId = co_await _writeGroup(std::string(group), servoId, values, servo, idEdited);
    auto after = co_await readParameters(servoId);
    servo = ParameterConfigSnapshot::fromBridge(after);
    _verifyGroup(group, values, servo);
  }
  if (_host.parameterServo() == servoId) {
    _dirtyParameterFields.clear();
    _apply(servoId, servo);
  }
  _toasts.success(_store.tr("parameterConfig.messages.writeAllSuccess"));
}

void ParameterSession::_verifyGroup(std::string_view group, const models::ParameterState& values,
                                    const ParameterConfigSnapshot& servo) const {
  for (const auto& check : detail::parameterChecks(group, values, servo)) {
    if (check.expected != check.actual) {
      throw StateError(_store.tr(check.messageKey, {{"expected", check.expected}, {"actual", check.actual}}));
    }
  }
}

async::Task<std::int64_t> ParameterSession::_writeGroup(std::string group, std::int64_t servoId,
                                                        models::ParameterState values, ParameterConfigSnapshot servo,
                                                        bool idEdited) {
  const auto writes = detail::parameterWrites(group, values);
  if (group != "basicSettings") {
    for (const auto& write : writes) co_await writeParameter(servoId, write);
    co_return servoId;
  }
  // An id field the user left alone is no id change, whatever the servo reports.
  const bool idChanged = idEdited && values.servoId != servo.servoId;
  const bool baudChanged = values.baudrate != servo.baudrate;
  // An unknown code is refused before anything is written: once register 6 held it, the servo would
  // talk at a rate nobody knows.
  if (baudChanged) (void)detail::baudrateValue(values.baudrate, _store.strings());
  if (idChanged) {
    co_await writeParameter(servoId, writes[0]);
    // The servo took its new id: followed now, whatever happens to the rest of the run.
    _followServoId(servoId, values.servoId);
    servoId = values.servoId;
  }
  if (baudChanged) {
    co_await writeParameter(servoId, writes[1]);
    co_await _host.reopenPortAt(detail::baudrateValue(values.baudrate, _store.strings()));
  }
  co_return servoId;
}

void ParameterSession::scheduleRefresh() {
  if (_store.isDisposed()) return;
  _refreshTimer.cancel();
  const auto rate = _store.settings().dataUpdateFreq();
  const auto period = rate == 0 ? 1000 : std::max<std::int64_t>(50, 1000 / std::max<std::int64_t>(1, rate));
  _refreshTimer = _loop.setTimeout(std::chrono::milliseconds(period), [this] {
    requestRefreshNow();
    scheduleRefresh();
  });
}

void ParameterSession::requestRefreshNow() {
  if (_store.upgrading() || !_parameterAutoRead || !_parameterConfigActivated ||
      _store.currentView() != "parameter-config" || _parameterBusy || !_store.portOpen() || _parameterReadInFlight ||
      !_host.parameterServo()) {
    return;
  }
  // Waits for nothing: the answer is a parameters event; an error for it is dropped silently.
  _parameterReadRequestId = _bridge.readAllParameters(static_cast<int>(*_host.parameterServo()));
  _parameterReadInFlight = true;
}

void ParameterSession::handleSnapshot(RequestId id, const ServoEventKind::Parameters& parameters) {
  if (_parameterReadRequestId != id) return;
  _parameterReadRequestId.reset();
  _parameterReadInFlight = false;
  if (auto found = _pendingParameterReads.find(id); found != _pendingParameterReads.end()) {
    if (!found->second.isCompleted()) found->second.complete(parameters.snapshot);
  }
  // Shown when it comes from the selected servo: the id the read was sent to.
  if (_host.parameterServo() == parameters.servoId) {
    _apply(parameters.servoId, ParameterConfigSnapshot::fromBridge(parameters.snapshot));
    _changes.notifyListeners();
  } else if (!_store.isDisposed()) {
    // The user picked another servo while this one's read was on its way.
    _refreshIfStale();
  }
}

void ParameterSession::_endRead(RequestId id) {
  if (_parameterReadRequestId != id) return;
  _parameterReadRequestId.reset();
  _parameterReadInFlight = false;
}

bool ParameterSession::failRead(RequestId id, const std::string& message) {
  auto found = _pendingParameterReads.find(id);
  if (found == _pendingParameterReads.end()) return false;
  auto completer = found->second;
  _pendingParameterReads.erase(found);
  _endRead(id);
  if (!completer.isCompleted()) completer.completeError(std::make_exception_ptr(StateError(message)));
  return true;
}

bool ParameterSession::failAutoRead(RequestId id) {
  if (_parameterReadRequestId != id) return false;
  _endRead(id);
  return true;
}

void ParameterSession::failReads(const std::exception_ptr& failure) {
  auto reads = std::move(_pendingParameterReads);
  _pendingParameterReads.clear();
  for (auto& [id, completer] : reads) {
    if (!completer.isCompleted()) completer.completeError(failure);
  }
  _parameterReadRequestId.reset();
  _parameterReadInFlight = false;
}

async::Task<void> ParameterSession::writeParameter(std::int64_t servoId, detail::ParameterWrite write) {
  const RequestId id = _bridge.writeParameter(static_cast<int>(servoId), write.address, write.data);
  co_await _waits.wait(id, "参数写入超时");
}

async::Task<ParameterSnapshot> ParameterSession::readParameters(std::int64_t servoId) {
  const std::int64_t deadline = nowMs(_loop) + 5000;
  while (_parameterReadInFlight) {
    if (nowMs(_loop) >= deadline) throw StateError("参数读取超时");
    co_await _waits.sleep(10);
  }
  const RequestId id = _bridge.readAllParameters(static_cast<int>(servoId));
  async::Completer<ParameterSnapshot> completer;
  _pendingParameterReads.insert_or_assign(id, completer);
  _parameterReadRequestId = id;
  _parameterReadInFlight = true;
  struct Release {
    ParameterSession& session;
    RequestId id;
    ~Release() {
      session._pendingParameterReads.erase(id);
      session._endRead(id);
    }
  } release{*this, id};
  auto snapshot = co_await withinAnswerTime(completer.future(), "参数读取超时");
  co_return snapshot;
}

}  // namespace corvantis::state
