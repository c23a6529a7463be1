// Which servo a command goes to, and the ids a synchronous write addresses.
#include <algorithm>

#include "app/state/app_store.hpp"

namespace corvantis::state {

std::optional<std::int64_t> AppStore::_validSelectedServoId(bool notify) {
  if (!_selectedServoId) {
    if (notify) warning(tr("common.noServoSelected"));
    return std::nullopt;
  }
  // An empty list (nothing scanned yet) does not rule the selection out.
  const auto& ids = _listedServoIds();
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

}  // namespace corvantis::state
