/*
 * Checks the servo list entry: how it converts the bridge record, and how it sorts any status text
 * into "ok" or "error". The only status texts counted as healthy are the bridge's text for a zero
 * flag byte, the empty string and words that name no fault.
 */
#include "app/models/servo.hpp"

#include <gtest/gtest.h>

#include "app/backend/serial/protocol/servo_protocol.hpp"
#include "app/backend/servo_signals.hpp"

namespace corvantis::models {
namespace {

ServoListItem withStatus(std::string status) { return {1, "Unknown", "v1.0", 0, 0.0, 0.0, std::move(status)}; }

TEST(ServoListEntry, ConvertsTheBridgeRecord) {
  const corvantis::ServoListItem record{3, "Unknown", "v2.5", -120, 38.5, -10, "正常"};
  EXPECT_EQ(ServoListItem::fromBridge(record), (ServoListItem{3, "Unknown", "v2.5", -120, 38.5, -10.0, "正常"}));
}

TEST(ServoListEntry, EveryBridgeStatusButHealthyIsAnError) {
  // All texts the bridge can send: one per flag byte.
  for (int flags = 0; flags <= 255; ++flags) {
    const std::string text = formatServoStatusDisplay(flags);
    SCOPED_TRACE(text);
    EXPECT_EQ(withStatus(text).statusClass(), flags == 0 ? "ok" : "error");
  }
}

TEST(ServoListEntry, EnglishFaultWordsAreErrorsInAnyCase) {
  // Fault words are matched without regard to case, and they may appear anywhere in the text.
  for (const char* text : {"Timeout", "ERROR 3", "motor fault", "overcurrent", "Overload", "unknown"}) {
    EXPECT_EQ(withStatus(text).statusClass(), "error") << text;
  }
  for (const char* text : {"", "ok", "ready", "正常"}) {
    EXPECT_EQ(withStatus(text).statusClass(), "ok") << text;
  }
}

}  // namespace
}  // namespace corvantis::models
