/*
 * Checks the free functions that turn decoded servo blocks into the app's records: a status into a
 * list item, a realtime reading into a sample with a derived status text, and a raw parameter
 * block into a snapshot. Whole records are compared, so a field landing in the wrong slot fails.
 */
#include "app/backend/serial/protocol/servo_records.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>
#include <vector>

namespace corvantis {
namespace {

TEST(ServoRecords, BuiltFromDecodedBlocks) {
  const ServoStatusRaw status{"v3.1", "Unknown", 100, -7, 41.0, "过载"};
  // The caller's id 5 goes first, and the other values appear in a different order in the raw
  // status and in the item, so the expectation pins each field by its value.
  EXPECT_EQ(servoListItemFromStatus(5, status), (ServoListItem{5, "Unknown", "v3.1", 100, 41.0, -7, "过载"}));

  ServoRealtimeData data;
  data.position = 10, data.speed = -2, data.load = 3, data.voltage = 7.4, data.temperature = 30.0;
  data.current = 9, data.target = 11, data.moving = true, data.flags = 0x04;
  EXPECT_EQ(realtimeSampleFromData(2, 1000, 1000123, data),
            (RealtimeSample{2, 1000, 1000123, 10, -2, 3, 7.4, 9, 30.0, 11, true, "温度异常"}));
  // An unavailable reading with no timestamp still yields a sample, and it gets its own status
  // text rather than one taken from flags.
  EXPECT_EQ(realtimeSampleFromData(2, 1000, std::nullopt, ServoRealtimeData::unavailable()).status, "通信超时");

  // Fields are matched by name, although the two records order them differently.
  ServoParameterSnapshotRaw raw;
  // Each raw field gets a distinct value, 1 to 23 in the order listed, so each value read back
  // names the raw field it came from.
  int next = 1;
  for (int* field : {&raw.servoId, &raw.baudrate, &raw.minAngleLimit, &raw.maxAngleLimit, &raw.positionCorrection,
                     &raw.maxOutputPower, &raw.minStartupForce, &raw.temperatureUpperLimit, &raw.voltageUpperLimit,
                     &raw.voltageLowerLimit, &raw.protectionControl, &raw.ledAlert, &raw.positionP, &raw.positionD,
                     &raw.positionI, &raw.overCurrentThreshold, &raw.overCurrentTime, &raw.runningMode,
                     &raw.overloadTorque, &raw.overloadTime, &raw.overloadThreshold, &raw.velocityLoopP,
                     &raw.velocityLoopI}) {
    *field = next++;
  }
  const ParameterSnapshot s = parameterSnapshotFromRaw(raw);
  // For example, the third value is 18, and the eighteenth field listed is runningMode, so the
  // snapshot visits runningMode third.
  const std::int64_t expected[] = {1, 2, 18, 7, 6, 5, 3, 4, 13, 15, 14, 22, 23, 9, 10, 16, 17, 8, 21, 20, 19, 11, 12};
  std::vector<std::int64_t> got;
  // Field names are ignored here; only the order in which the values are visited is compared.
  s.forEachField([&](std::string_view, std::int64_t v) { got.push_back(v); });
  EXPECT_EQ(got, std::vector<std::int64_t>(std::begin(expected), std::end(expected)));
}

}  // namespace
}  // namespace corvantis
