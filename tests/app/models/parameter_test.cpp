/*
 * Checks how parameter values become bytes for the servo, and how a servo's read-back parameters
 * are merged into the editable state. Signed values use sign and magnitude, low byte first, with
 * the sign bit in bit 15 or bit 11. Other values are either 16-bit little-endian or a single byte
 * with the higher bits masked off. A snapshot from the bridge overwrites only the fields the user
 * has not edited. Fields are looked up by their exact name.
 */
#include "app/models/parameter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/backend/servo_signals.hpp"

namespace corvantis::models {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// One value with its expected 15-bit and 11-bit encodings.
struct EncodingCase {
  std::int64_t value;
  Bytes abs15;
  Bytes abs11;  // empty: refused
};

class SignAndMagnitude : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(SignAndMagnitude, EncodesBothWidths) {
  const auto& c = GetParam();
  EXPECT_EQ(encodeParameterSignedAbs15(c.value), c.abs15);
  if (c.abs11.empty()) {
    EXPECT_THROW((void)encodeParameterSignedAbs11(c.value), ParameterValueError);
  } else {
    EXPECT_EQ(encodeParameterSignedAbs11(c.value), c.abs11);
  }
}

// Worked examples: -100 has magnitude 0x64, giving bytes 64 80 at 15 bits and 64 08 at 11 bits.
// -2047 is 0x7FF, whose high byte 07 gains the sign to become 87 or 0F. At 15 bits, 32768 masks to
// a magnitude of 0. At 11 bits, any magnitude above 2047 is refused.
INSTANTIATE_TEST_SUITE_P(Edges, SignAndMagnitude,
                         ::testing::Values(EncodingCase{0, {0x00, 0x00}, {0x00, 0x00}},
                                           EncodingCase{-100, {0x64, 0x80}, {0x64, 0x08}},
                                           EncodingCase{-5, {0x05, 0x80}, {0x05, 0x08}},
                                           EncodingCase{2047, {0xFF, 0x07}, {0xFF, 0x07}},
                                           EncodingCase{-2047, {0xFF, 0x87}, {0xFF, 0x0F}},
                                           EncodingCase{2048, {0x00, 0x08}, {}},
                                           EncodingCase{-2048, {0x00, 0x88}, {}},
                                           EncodingCase{32767, {0xFF, 0x7F}, {}},
                                           EncodingCase{-32766, {0xFE, 0xFF}, {}},
                                           // No range check at 15 bits: the magnitude is masked.
                                           EncodingCase{32768, {0x00, 0x00}, {}}));

TEST(ParameterEncodings, SixteenBitsLittleEndianAndOneMaskedByte) {
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345, written 45 23.
  EXPECT_EQ(encodeParameterU16Le(0x1234), (Bytes{0x34, 0x12}));
  EXPECT_EQ(encodeParameterU16Le(0x12345), (Bytes{0x45, 0x23}));
  EXPECT_EQ(encodeParameterByte(200), (Bytes{200}));
  EXPECT_EQ(encodeParameterByte(0x1FF), (Bytes{0xFF}));
  // -1 keeps its low eight bits, 0xFF, like 0x1FF does.
  EXPECT_EQ(encodeParameterByte(-1), (Bytes{0xFF}));
}

TEST(ParameterEncodings, TheElevenBitRangeErrorIsAnArgumentErrorNamedValue) {
  try {
    (void)encodeParameterSignedAbs11(-3000);
    FAIL() << "no failure";
  } catch (const ParameterValueError& e) {
    EXPECT_EQ(e.name(), "value");
    // The error names the argument "value", and its text states the allowed range.
    EXPECT_EQ(failureText(e), "Invalid argument (value): must be between -2047 and 2047");
  }
}

TEST(ApplyParameterSnapshot, EveryCleanFieldTakesTheServosValue) {
  ParameterSnapshot raw;
  raw.servoId = 9;
  raw.positionP = 1;
  raw.positionI = 2;
  raw.ledAlert = 3;
  raw.minAngleLimit = -5;
  const auto snapshot = ParameterConfigSnapshot::fromBridge(raw);
  ParameterState state;
  // positionP is marked as edited, so it keeps its default of 32. Every other field takes the
  // snapshot's value, including the unset maxAngleLimit, which ends at 0.
  applyParameterSnapshot(state, snapshot, {"positionP"});
  EXPECT_EQ(state.positionP, 32);
  EXPECT_EQ(state.servoId, 9);
  EXPECT_EQ(state.positionI, 2);
  EXPECT_EQ(state.ledAlert, 3);
  EXPECT_EQ(state.minAngleLimit, -5);
  EXPECT_EQ(state.maxAngleLimit, 0);

  // Every field name is one of the model's: with all names dirty nothing changes.
  ParameterState untouched;
  // Marking every field name as edited must leave the whole state at its defaults.
  std::set<std::string> all(kParameterFieldNames.begin(), kParameterFieldNames.end());
  applyParameterSnapshot(untouched, snapshot, all);
  EXPECT_EQ(untouched, ParameterState{});
}

TEST(ParameterConfigSnapshot, TakesTheBridgesTwentyThreeValuesInModelOrder) {
  // The values 1..23, in declaration order, let each field be matched to its index: field i must
  // read i + 1.
  const ParameterSnapshot raw{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  std::vector<std::string> bridgeOrder;
  // The bridge record must visit its fields in the same order as `kParameterFieldNames`.
  raw.forEachField([&](std::string_view name, const auto&) { bridgeOrder.emplace_back(name); });
  EXPECT_THAT(bridgeOrder, ::testing::ElementsAreArray(kParameterFieldNames));
  const auto snapshot = ParameterConfigSnapshot::fromBridge(raw);
  for (std::size_t i = 0; i < kParameterFieldNames.size(); ++i) {
    EXPECT_EQ(snapshot.valueOf(kParameterFieldNames[i]), static_cast<std::int64_t>(i + 1)) << kParameterFieldNames[i];
  }
}

TEST(ParameterState, ReadsFieldsByNameAndRefusesUnknownNames) {
  ParameterState state;
  // The defaults of -32766 and 196 show that the state does not start at zero.
  EXPECT_EQ(state.valueOf("minAngleLimit"), -32766);
  EXPECT_EQ(state.valueOf("overCurrentTime"), 196);
  // Lookup is case-sensitive, so "positionp" is an unknown name and throws a StateError.
  EXPECT_THROW((void)state.valueOf("positionp"), StateError);
}

}  // namespace
}  // namespace corvantis::models
