#pragma once
// The bridge's records built from decoded register blocks: kept beside the codec so the records
// themselves depend on nothing of the serial implementation.

#include <cstdint>
#include <optional>

#include "app/backend/serial/protocol/servo_protocol.hpp"
#include "app/backend/servo_signals.hpp"

namespace corvantis {

ServoListItem servoListItemFromStatus(std::int64_t id, const ServoStatusRaw& status);
RealtimeSample realtimeSampleFromData(std::int64_t servoId, std::uint64_t timestampMs,
                                      std::optional<std::int64_t> timestampUs, const ServoRealtimeData& data);
ParameterSnapshot parameterSnapshotFromRaw(const ServoParameterSnapshotRaw& raw);

}  // namespace corvantis
