/*
 * Checks the servo protocol helpers against fixed byte sequences. Requests are built as two FF
 * header bytes, ID, length (parameter count plus two), instruction, parameters and an inverted-sum
 * checksum, and status replies are parsed from that same layout. A stream buffer cuts frames out
 * of serial chunks, and reply selection builds on it: frames are taken in order, and the echo of
 * the sent request, replies from other IDs and frames with bad checksums are passed over. The
 * remaining tests cover the register encodings (sign-magnitude values, run time, little-endian
 * reads), the parsers of the parameter, control and realtime blocks, the status text and the model
 * name table.
 */
#include "app/backend/serial/protocol/servo_protocol.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/core/failure.hpp"

namespace corvantis {
namespace {

using Bytes = ServoBytes;

// ---------------------------------------------------------------------------------------------------
// Frames

TEST(ServoFrame, BuildsRequestsByteForByte) {
  // Each row pairs the inputs of buildServoFrame with the whole expected frame; what labels the
  // row in failure output through SCOPED_TRACE.
  struct Case {
    const char* what;
    int id;
    int instruction;
    Bytes params;
    Bytes frame;
  };
  // Worked check for the first row: 0x01 + 0x04 + 0x02 + 0x38 + 0x0F = 0x4E, and 0xFF - 0x4E =
  // 0xB1. In the last row 0x101 and 0x105 become ID 1 and instruction 5, so the checksum is 0xFF -
  // (1 + 2 + 5) = 0xF7.
  const Case cases[] = {
      {"read 15 bytes at 56", 1, ServoInstruction::read, {0x38, 0x0F}, {0xFF, 0xFF, 0x01, 0x04, 0x02, 0x38, 0x0F, 0xB1}},
      {"action", 3, ServoInstruction::action, {}, {0xFF, 0xFF, 0x03, 0x02, 0x05, 0xF5}},
      {"torque on", 1, ServoInstruction::write, {0x28, 0x01}, {0xFF, 0xFF, 0x01, 0x04, 0x03, 0x28, 0x01, 0xCE}},
      {"deferred control write",
       2,
       ServoInstruction::regWrite,
       {0x29, 0x00, 0x00, 0x08, 0x00, 0x00, 0xE8, 0x03},
       {0xFF, 0xFF, 0x02, 0x0A, 0x04, 0x29, 0x00, 0x00, 0x08, 0x00, 0x00, 0xE8, 0x03, 0xD3}},
      {"sync torque write to 1 and 2",
       servoBroadcastId,
       ServoInstruction::syncWrite,
       {0x28, 0x01, 0x01, 0x01, 0x02, 0x01},
       {0xFF, 0xFF, 0xFE, 0x08, 0x83, 0x28, 0x01, 0x01, 0x01, 0x02, 0x01, 0x48}},
      {"restart into boot loader", 1, ServoInstruction::restartToBootLoader, {}, {0xFF, 0xFF, 0x01, 0x02, 0x08, 0xF4}},
      {"id and instruction keep low 8 bits", 0x101, 0x105, {}, {0xFF, 0xFF, 0x01, 0x02, 0x05, 0xF7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(buildServoFrame(c.id, c.instruction, c.params), c.frame);
  }
}

TEST(ServoFrame, Checksum) {
  // The checksum is the bitwise inverse of the low byte of the sum, so an empty input sums to 0
  // and gives 0xFF.
  EXPECT_EQ(servoChecksum(Bytes{0x01, 0x04, 0x02, 0x38, 0x0F}), 0xB1);
  EXPECT_EQ(servoChecksum(Bytes{}), 0xFF);
  EXPECT_EQ(servoChecksum(Bytes{0xFF, 0x01}), 0xFF);  // the sum wraps to its low byte
  // 256 ones sum to 0x100, whose low byte is 0, so the result matches the empty case.
  EXPECT_EQ(servoChecksum(Bytes(256, 0x01)), 0xFF);
}

TEST(ServoFrame, RefusesParametersTheLengthByteCannotCarry) {
  // 253 parameter bytes give length byte 255, the most it can say.
  Bytes most(servoFrameMaxParams, 0x00);
  // A frame is six bytes plus its parameters, so the largest one is 259 bytes.
  auto frame = buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, most);
  EXPECT_EQ(frame.size(), servoFrameMaxParams + 6);
  EXPECT_EQ(frame[3], 0xFF);
  // The status parser accepts this request frame as well, since requests and replies share one
  // layout.
  EXPECT_TRUE(tryParseServoStatusFrame(frame).has_value());

  // 254 parameters would need length byte 256, so the builder throws StateError.
  EXPECT_THROW(buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, Bytes(254, 0x00)), StateError);

  // Synchronous writes: 2 header bytes, then id + data per servo.
  auto syncParams = [](int servos, int dataLength) { return Bytes(2 + servos * (1 + dataLength), 0x00); };
  // 31 servos with 7 data bytes give 2 + 31 × 8 = 250 parameters, under the 253 limit; 32 servos
  // give 258 and throw.
  EXPECT_NO_THROW(buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, syncParams(31, 7)));
  EXPECT_THROW(buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, syncParams(32, 7)), StateError);
  // With one data byte, 125 servos give 2 + 125 × 2 = 252 parameters and 126 servos give 254.
  EXPECT_NO_THROW(buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, syncParams(125, 1)));
  EXPECT_THROW(buildServoFrame(servoBroadcastId, ServoInstruction::syncWrite, syncParams(126, 1)), StateError);
}

TEST(ServoStatusFrameParse, AcceptsOnlyWholeValidFrames) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool valid;
  };
  // Each invalid case breaks one rule: at least six bytes, an FF FF header, a length byte of at
  // least 2 that matches the total size exactly (length + 4), and a correct checksum.
  const Case cases[] = {
      {"reply without data", {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC}, true},
      {"reply with two bytes", {0xFF, 0xFF, 0x01, 0x04, 0x00, 0x34, 0x12, 0xB4}, true},
      {"empty", {}, false},
      {"five bytes", {0xFF, 0xFF, 0x01, 0x01, 0xFD}, false},
      {"bad first header byte", {0xFE, 0xFF, 0x01, 0x02, 0x00, 0xFC}, false},
      {"bad second header byte", {0xFF, 0x00, 0x01, 0x02, 0x00, 0xFC}, false},
      {"wrong checksum", {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFD}, false},
      {"longer than the length byte says", {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC, 0x00}, false},
      {"shorter than the length byte says", {0xFF, 0xFF, 0x01, 0x04, 0x00, 0x34, 0xB4}, false},
      {"length byte below 2", {0xFF, 0xFF, 0x01, 0x01, 0x00, 0xFD}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tryParseServoStatusFrame(c.bytes).has_value(), c.valid);
  }
  // The first two cases decode as ID 1, error byte 0 and their parameters.
  EXPECT_EQ(*tryParseServoStatusFrame(cases[0].bytes), (ServoStatusFrame{1, 0, {}}));
  EXPECT_EQ(*tryParseServoStatusFrame(cases[1].bytes), (ServoStatusFrame{1, 0, {0x34, 0x12}}));
}

TEST(ServoStatusFrameParse, KeepsTheErrorByte) {
  // The builder's instruction byte sits where a reply carries its error byte, so this frame parses
  // with error 0x20.
  auto frame = buildServoFrame(7, 0x20, Bytes{0x01});  // a reply has the same layout
  EXPECT_EQ(*tryParseServoStatusFrame(frame), (ServoStatusFrame{7, 0x20, {0x01}}));
}

// ---------------------------------------------------------------------------------------------------
// Frame buffer

const Bytes okReply = {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC};

TEST(ServoFrameBuffer, KeepsATrailingHeaderByteAcrossChunks) {
  ServoFrameBuffer buffer;
  // The 0x12 and 0x34 before the FF are dropped at once, while the final FF stays because it may
  // start a header that the next chunk completes.
  buffer.append(Bytes{0x12, 0x34, 0xFF});
  EXPECT_EQ(buffer.nextFrame(), std::nullopt);
  EXPECT_EQ(buffer.bytes().size(), 1u);
  EXPECT_EQ(buffer.bytes()[0], 0xFF);
  buffer.append(Bytes{0xFF, 0x01, 0x02, 0x00, 0xFC});
  EXPECT_EQ(buffer.nextFrame(), okReply);
  EXPECT_TRUE(buffer.empty());
}

TEST(ServoFrameBuffer, DropsGarbageWithoutAHeader) {
  ServoFrameBuffer buffer;
  // With no FF in the buffer, nextFrame discards everything, so garbage does not accumulate.
  buffer.append(Bytes{0x12, 0x34, 0x56});
  EXPECT_EQ(buffer.nextFrame(), std::nullopt);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.nextFrame(), std::nullopt);  // empty stays empty
}

TEST(ServoFrameBuffer, ResynchronisesAfterGarbage) {
  ServoFrameBuffer buffer;
  Bytes stream = {0x00, 0xFF, 0x13, 0xFF};  // lone header bytes are not a header
  stream.insert(stream.end(), okReply.begin(), okReply.end());
  stream.insert(stream.end(), {0x42, 0x42});
  stream.insert(stream.end(), okReply.begin(), okReply.end());
  // The 0x42 0x42 between the two frames is skipped once the first frame has been taken.
  buffer.append(stream);
  EXPECT_EQ(buffer.nextFrame(), okReply);
  EXPECT_EQ(buffer.nextFrame(), okReply);
  EXPECT_EQ(buffer.nextFrame(), std::nullopt);
  EXPECT_TRUE(buffer.empty());
}

TEST(ServoFrameBuffer, StrayHeaderBytesDoNotSwallowTheNextHeader) {
  // A noise FF right before a reply (in the same chunk or the one before) leaves the reply intact.
  for (std::size_t strays : {1u, 2u, 3u}) {
    SCOPED_TRACE(strays);
    ServoFrameBuffer buffer;
    // With one to three leading FF bytes, the extra FFs must not be read as an ID; the appended
    // reply comes out whole and nothing is left over.
    buffer.append(Bytes(strays, 0xFF));
    EXPECT_EQ(buffer.nextFrame(), std::nullopt);
    buffer.append(okReply);
    EXPECT_EQ(buffer.nextFrame(), okReply);
    EXPECT_TRUE(buffer.empty());
  }
  ServoFrameBuffer buffer;
  buffer.append(Bytes{0xFF, 0xFF, 0xFF});
  EXPECT_EQ(buffer.nextFrame(), std::nullopt);
  // Of three FF bytes only the last two survive, because a header takes exactly two.
  EXPECT_EQ(buffer.size(), 2u);  // a possible header waits for its ID
}

TEST(ServoFrameBuffer, WaitsForTheLengthTheHeaderAnnounces) {
  ServoFrameBuffer buffer;
  buffer.append(Bytes{0xFF, 0xFF, 0x01});
  EXPECT_EQ(buffer.nextFrame(), std::nullopt);  // no length byte yet
  EXPECT_EQ(buffer.size(), 3u);
  // Length 200 counts the bytes after the length byte (instruction, 198 parameters, checksum), so
  // the whole frame is 2 + 1 + 1 + 200 = 204 bytes.
  buffer.append(Bytes{200});
  Bytes body(199, 0x00);
  buffer.append(body);
  // Here 3 + 1 + 199 = 203 bytes are buffered, one short, so nothing is returned yet.
  EXPECT_EQ(buffer.nextFrame(), std::nullopt);  // 203 of 204 bytes
  EXPECT_EQ(buffer.size(), 203u);
  buffer.append(Bytes{0x00, 0xFF});
  auto frame = buffer.nextFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size(), 204u);
  // Appending 0x00 0xFF brings 205 bytes; the frame takes 204 and the trailing FF remains as a
  // possible header start. The all-zero body has a wrong checksum, yet the frame is still
  // returned.
  EXPECT_EQ(buffer.size(), 1u);  // the byte behind the frame stays
}

// The buffer cuts frames by their length byte alone and leaves checksum checks to
// tryParseServoStatusFrame, so a corrupt frame is still handed on and the frame after it stays
// aligned.
TEST(ServoFrameBuffer, HandsOnABadChecksumAndFindsTheNextFrame) {
  ServoFrameBuffer buffer;
  const Bytes corrupt = {0xFF, 0xFF, 0x01, 0x02, 0x00, 0x00};
  buffer.append(corrupt);
  buffer.append(okReply);
  auto first = buffer.nextFrame();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, corrupt);
  EXPECT_FALSE(tryParseServoStatusFrame(*first).has_value());
  EXPECT_EQ(buffer.nextFrame(), okReply);
}

TEST(ServoFrameBuffer, AssemblesAFrameFedByteByByte) {
  ServoFrameBuffer buffer;
  // Every prefix shorter than the whole frame yields nothing; only the sixth byte completes it.
  for (std::size_t i = 0; i + 1 < okReply.size(); ++i) {
    buffer.append(std::span(okReply).subspan(i, 1));
    EXPECT_EQ(buffer.nextFrame(), std::nullopt) << "after byte " << i;
  }
  buffer.append(std::span(okReply).subspan(okReply.size() - 1));
  EXPECT_EQ(buffer.nextFrame(), okReply);
}

// ---------------------------------------------------------------------------------------------------
// Reply selection

TEST(ServoReply, SkipsTheEchoAndRepliesFromOtherIds) {
  // The request is sent to ID 1, so its echo would pass both the ID check and the checksum check.
  const Bytes sent = buildServoFrame(1, ServoInstruction::write, Bytes{0x28, 0x01});
  // The echo is itself a well-formed frame from ID 1: only the byte comparison tells it apart.
  ASSERT_TRUE(tryParseServoStatusFrame(sent).has_value());
  // matchServoReply rejects a frame that is byte-equal to the sent request.
  EXPECT_EQ(matchServoReply(sent, sent, 1), std::nullopt);

  const Bytes fromTwo = buildServoFrame(2, 0, {});
  EXPECT_EQ(matchServoReply(sent, fromTwo, 1), std::nullopt);
  // An ID 1 frame with a bad checksum is rejected like the reply from ID 2; only okReply comes
  // back, parsed.
  EXPECT_EQ(matchServoReply(sent, Bytes{0xFF, 0xFF, 0x01, 0x02, 0x00, 0x00}, 1), std::nullopt);
  EXPECT_EQ(matchServoReply(sent, okReply, 1), (ServoStatusFrame{1, 0, {}}));
}

TEST(ServoReply, TakesTheFirstValidReplyAndLeavesTheRest) {
  const Bytes sent = buildServoFrame(1, ServoInstruction::read, Bytes{0x38, 0x02});
  const Bytes reply = buildServoFrame(1, 0x00, Bytes{0x00, 0x08});
  const Bytes later = buildServoFrame(1, 0x00, Bytes{0x11, 0x11});
  ServoFrameBuffer buffer;
  buffer.append(sent);                          // echo
  buffer.append(Bytes{0x55});                   // noise
  buffer.append(buildServoFrame(9, 0x00, {}));  // another servo
  buffer.append(reply);
  buffer.append(later);
  // takeServoReply pulls frames from the buffer one at a time, passing over the echo, the 0x55
  // noise and the ID 9 reply, and stops at the first match, so later stays unread.
  auto got = takeServoReply(buffer, sent, 1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->params, (Bytes{0x00, 0x08}));
  EXPECT_EQ(buffer.bytes().size(), later.size());

  ServoFrameBuffer onlyEcho;
  onlyEcho.append(sent);
  // When no frame matches, every frame it examined is consumed, which leaves the buffer empty.
  EXPECT_EQ(takeServoReply(onlyEcho, sent, 1), std::nullopt);
  EXPECT_TRUE(onlyEcho.empty());
}

// ---------------------------------------------------------------------------------------------------
// Encodings

TEST(ServoEncoding, SignedAbs15RoundTripsAtItsLimits) {
  struct Case {
    std::int64_t value;
    std::uint16_t raw;
  };
  // Bit 15 is the sign and bits 0 to 14 the magnitude: -100 gives 0x8000 | 0x64 = 0x8064.
  const Case cases[] = {{0, 0x0000},       {1, 0x0001},      {-1, 0x8001},     {100, 0x0064},
                        {-100, 0x8064},    {32767, 0x7FFF},  {-32767, 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encodeSignedAbs15(c.value), c.raw);
    EXPECT_EQ(decodeSignedAbs15(c.raw), c.value);
  }
  // The magnitude keeps 15 bits.
  EXPECT_EQ(encodeSignedAbs15(32768), 0x0000);
  // -32768 keeps only its sign, since its magnitude 0x8000 has no bit in the low 15.
  EXPECT_EQ(encodeSignedAbs15(-32768), 0x8000);
  // A negative zero decodes to 0.
  EXPECT_EQ(decodeSignedAbs15(0x8000), 0);
  // The magnitude of INT64_MIN has no low bits set, so only the sign is left; INT64_MAX has its
  // low 15 bits all set, giving 0x7FFF.
  EXPECT_EQ(encodeSignedAbs15(INT64_MIN), 0x8000);
  EXPECT_EQ(encodeSignedAbs15(INT64_MAX), 0x7FFF);
}

TEST(ServoEncoding, RunTime) {
  struct Case {
    std::int64_t value;
    std::uint16_t raw;
  };
  // Non-negative times keep their low 16 bits (70000 = 0x11170 gives 0x1170). Negative times use
  // bit 10 as the sign with 10 magnitude bits, so -5 gives 0x0405, while -1024 and INT64_MIN lose
  // their magnitude and give 0x0400.
  const Case cases[] = {{1000, 0x03E8}, {-5, 0x0405},     {70000, 0x1170}, {65535, 0xFFFF},
                        {0, 0x0000},    {-1023, 0x07FF}, {-1024, 0x0400}, {INT64_MIN, 0x0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encodeRunTime(c.value), c.raw);
  }
  // Negative run times decode back through the 10-bit sign-magnitude decoder, up to magnitude
  // 1023.
  EXPECT_EQ(decodeSignedAbs10(encodeRunTime(-5)), -5);
  EXPECT_EQ(decodeSignedAbs10(encodeRunTime(-1023)), -1023);
}

TEST(ServoEncoding, NarrowSignMagnitudeDecoders) {
  // decodeSignedAbs11 takes bit 11 as the sign and the low 11 bits as the magnitude: 0x0805 gives
  // -5.
  EXPECT_EQ(decodeSignedAbs11(0x0805), -5);
  EXPECT_EQ(decodeSignedAbs11(0x07FF), 2047);
  EXPECT_EQ(decodeSignedAbs11(0x0FFF), -2047);
  EXPECT_EQ(decodeSignedAbs11(0xF005), 5);  // bits above the sign are ignored
  EXPECT_EQ(decodeSignedAbs10(0x040A), -10);
  EXPECT_EQ(decodeSignedAbs10(0x03FF), 1023);
  // 0xFC0A has bit 10 set, so it reads as -10; 0xF00A sets only higher bits and reads as 10.
  EXPECT_EQ(decodeSignedAbs10(0xFC0A), -10);
  EXPECT_EQ(decodeSignedAbs10(0xF00A), 10);
}

TEST(ServoEncoding, LittleEndianReadsStayInsideTheBytes) {
  const Bytes b = {0x34, 0x12, 0x56};
  EXPECT_EQ(readU16Le(b, 0), 0x1234);
  EXPECT_EQ(readU16Le(b, 1), 0x5612);
  // readU16Le throws std::out_of_range when offset + 1 is past the end, while readU16LeOrNull
  // returns nullopt for the same case.
  EXPECT_THROW(readU16Le(b, 2), std::out_of_range);
  EXPECT_EQ(readU16LeOrNull(b, 1), 0x5612);
  EXPECT_EQ(readU16LeOrNull(b, 2), std::nullopt);
  // Even SIZE_MAX, where offset + 2 would wrap past zero, gives nullopt.
  EXPECT_EQ(readU16LeOrNull(b, SIZE_MAX), std::nullopt);
  EXPECT_EQ(readU16LeOrNull(Bytes{}, 0), std::nullopt);
  // The detail readers give 0 instead of throwing when a read would leave the bytes.
  EXPECT_EQ(detail::byteAt(b, 3), 0);
  EXPECT_EQ(detail::u16At(b, 2), 0);
  EXPECT_EQ(detail::signedAbs15At(b, 2), 0);
}

// ---------------------------------------------------------------------------------------------------
// Blocks

Bytes parameterBlock() {
  Bytes block(40, 0x00);
  // Byte i holds 0x40 + i, so each decoded one-byte field names its own offset, such as 0x45 for
  // the ID at offset 5.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x40 + i);
  return block;
}

TEST(ServoParameterBlock, DecodesEveryFieldFromItsOffset) {
  Bytes block = parameterBlock();
  block[9] = 0xFF, block[10] = 0x0F;    // min angle 4095
  block[11] = 0x10, block[12] = 0x80;   // max angle -16
  block[31] = 0x05, block[32] = 0x08;   // correction -5
  block[16] = 0x34, block[17] = 0x12;   // u16 0x1234
  auto p = parseServoParameterSnapshot(block);
  EXPECT_EQ(p.servoId, 0x45);
  EXPECT_EQ(p.baudrate, 0x46);
  EXPECT_EQ(p.minAngleLimit, 4095);
  EXPECT_EQ(p.maxAngleLimit, -16);
  // The correction 0x0805 reads as -5, so it uses bit 11 as the sign, unlike the angle limits,
  // which use bit 15.
  EXPECT_EQ(p.positionCorrection, -5);
  EXPECT_EQ(p.maxOutputPower, 0x1234);
  // Two-byte fields are little endian with the low byte at the lower offset, here 24 and 25.
  EXPECT_EQ(p.minStartupForce, 0x40 + 24 + ((0x40 + 25) << 8));
  EXPECT_EQ(p.temperatureUpperLimit, 0x40 + 13);
  EXPECT_EQ(p.voltageUpperLimit, 0x40 + 14);
  EXPECT_EQ(p.voltageLowerLimit, 0x40 + 15);
  EXPECT_EQ(p.protectionControl, 0x40 + 19);
  EXPECT_EQ(p.ledAlert, 0x40 + 20);
  EXPECT_EQ(p.positionP, 0x40 + 21);
  EXPECT_EQ(p.positionD, 0x40 + 22);
  EXPECT_EQ(p.positionI, 0x40 + 23);
  EXPECT_EQ(p.overCurrentThreshold, 0x40 + 28 + ((0x40 + 29) << 8));
  EXPECT_EQ(p.overCurrentTime, 0x40 + 38);
  EXPECT_EQ(p.runningMode, 0x40 + 33);
  EXPECT_EQ(p.overloadTorque, 0x40 + 34);
  EXPECT_EQ(p.overloadTime, 0x40 + 35);
  EXPECT_EQ(p.overloadThreshold, 0x40 + 36);
  EXPECT_EQ(p.velocityLoopP, 0x40 + 37);
  EXPECT_EQ(p.velocityLoopI, 0x40 + 39);
}

TEST(ServoParameterBlock, ShortBlocksGiveZeroBeyondTheirEnd) {
  // An empty block decodes to an all-zero snapshot.
  EXPECT_EQ(parseServoParameterSnapshot(Bytes{}), ServoParameterSnapshotRaw{});

  const Bytes full = parameterBlock();
  // Ten bytes cover offset 5 for the ID but not offset 10, so the angle limit falls back to 0
  // instead of decoding half a value.
  auto ten = parseServoParameterSnapshot(std::span(full).first(10));
  EXPECT_EQ(ten.servoId, 0x45);
  EXPECT_EQ(ten.minAngleLimit, 0);  // needs bytes 9 and 10
  EXPECT_EQ(ten.maxOutputPower, 0);

  // The correction needs more than 32 bytes; 39 bytes lose only the last field.
  EXPECT_EQ(parseServoParameterSnapshot(std::span(full).first(32)).positionCorrection, 0);
  auto thirtyNine = parseServoParameterSnapshot(std::span(full).first(39));
  auto forty = parseServoParameterSnapshot(full);
  EXPECT_EQ(thirtyNine.velocityLoopI, 0);
  // velocityLoopI sits at offset 39, the last byte of the 40-byte block, so copying it over makes
  // the two snapshots equal.
  thirtyNine.velocityLoopI = forty.velocityLoopI;
  EXPECT_EQ(thirtyNine, forty);
}

TEST(ServoControlBlock, EncodesAccelerationPositionTimeSpeed) {
  // Layout: one acceleration byte (300 keeps its low byte 0x2C), position in signed-abs-15, run
  // time, then speed in signed-abs-15, each little endian; a speed of 32768 encodes to 0.
  EXPECT_EQ(buildControlData(300, -100, 1000, 32768), (Bytes{0x2C, 0x64, 0x80, 0xE8, 0x03, 0x00, 0x00}));
  // Run time -5 gives 0x0405 and speed -1 gives 0x8001.
  EXPECT_EQ(buildControlData(0, 100, -5, -1), (Bytes{0x00, 0x64, 0x00, 0x05, 0x04, 0x01, 0x80}));
  EXPECT_EQ(buildControlData(-1, 4095, 70000, 0), (Bytes{0xFF, 0xFF, 0x0F, 0x70, 0x11, 0x00, 0x00}));
}

TEST(ServoRealtimeBlock, DecodesLiveValues) {
  const Bytes block = {0x00, 0x08,  // position 2048
                       0x32, 0x80,  // speed -50
                       0x0A, 0x04,  // load -10
                       0x78,        // 12.0 V
                       0x2D,        // 45 degrees
                       0xAA,        // unused
                       0x21,        // flags
                       0x01,        // moving
                       0xE8, 0x03,  // target 1000
                       0x10, 0x80};  // current -16
  // Voltage is the byte divided by ten (0x78 = 120 gives 12.0) and temperature is the byte itself;
  // load uses bit 10 as the sign, so 0x040A is -10.
  auto d = parseServoRealtimeData(block);
  EXPECT_EQ(d.position, 2048);
  EXPECT_EQ(d.speed, -50);
  EXPECT_EQ(d.load, -10);
  EXPECT_DOUBLE_EQ(d.voltage, 12.0);
  EXPECT_DOUBLE_EQ(d.temperature, 45.0);
  EXPECT_EQ(d.flags, 0x21);
  EXPECT_TRUE(d.moving);
  EXPECT_EQ(d.target, 1000);
  EXPECT_EQ(d.current, -16);

  // A block shorter than 15 bytes yields the unavailable value as a whole, with no partial fields.
  auto shortBlock = parseServoRealtimeData(std::span(block).first(14));
  EXPECT_EQ(shortBlock, ServoRealtimeData::unavailable());
  // unavailable() sets flags to 255, which the status text reads as its own case.
  EXPECT_EQ(shortBlock.flags, 255);
  EXPECT_FALSE(shortBlock.moving);
  EXPECT_EQ(shortBlock.position, 0);
  EXPECT_EQ(formatServoStatusDisplay(shortBlock.flags), "通信超时");
}

TEST(ServoStatusText, LowestSetBitNamesTheStatus) {
  struct Case {
    int flags;
    const char* text;
  };
  // 255 is checked before any bit, so it does not read as bit 0. Otherwise the lowest set bit
  // wins, as in 0x21, and flags whose lowest set bit is 7 or higher print as unknown with their
  // hex value.
  const Case cases[] = {{255, "通信超时"},  {0, "正常"},         {0x01, "电压异常"}, {0x02, "传感器异常"},
                        {0x04, "温度异常"}, {0x08, "电流异常"},     {0x10, "角度异常"}, {0x20, "过载"},
                        {0x40, "NVS异常"},  {0x21, "电压异常"},     {0x06, "传感器异常"}, {0x60, "过载"},
                        {0xFE, "传感器异常"}, {0x80, "未知错误0x80"}, {0x100, "未知错误0x100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(formatServoStatusDisplay(c.flags), c.text);
  }
}

TEST(ServoStatusRawParse, CombinesIdentityAndRealtimeBlock) {
  Bytes block(15, 0x00);
  // Bytes 0-1 give position 2048, bytes 4-5 give load -10 (bit 10 sign), byte 7 gives temperature
  // 36 and byte 9 gives flags 0x04, which names bit 2; the version string joins major and minor as
  // v3.12.
  block[0] = 0x00, block[1] = 0x08;
  block[4] = 0x0A, block[5] = 0x04;
  block[7] = 36;
  block[9] = 0x04;
  EXPECT_EQ(parseServoStatusRaw(3, 12, "M", block), (ServoStatusRaw{"v3.12", "M", 2048, -10, 36.0, "温度异常"}));

  // Fewer than 10 bytes: the values that are there, and the status of a missing flag byte.
  EXPECT_EQ(parseServoStatusRaw(1, 0, "M", std::span(block).first(9)),
            (ServoStatusRaw{"v1.0", "M", 2048, -10, 36.0, "通信超时"}));
  // With five bytes, the load, which needs byte 5, and the temperature fall back to zero, while
  // the position stays.
  EXPECT_EQ(parseServoStatusRaw(1, 0, "M", std::span(block).first(5)),
            (ServoStatusRaw{"v1.0", "M", 2048, 0, 0.0, "通信超时"}));
  EXPECT_EQ(parseServoStatusRaw(0, 0, "Unknown", {}), (ServoStatusRaw{"v0.0", "Unknown", 0, 0, 0.0, "通信超时"}));
  // unavailable() equals a parse of an empty block with version 0.0 and model Unknown.
  EXPECT_EQ(ServoStatusRaw::unavailable(), (ServoStatusRaw{"v0.0", "Unknown", 0, 0, 0.0, "通信超时"}));
}

TEST(ServoModelName, LooksUpHighThenLowByte) {
  // Both byte orders of one code are in the table, so a lookup that joined the bytes in the wrong
  // order would return B instead of A.
  const ServoModelEntry table[] = {{0x1234, "A"}, {0x3412, "B"}};
  EXPECT_EQ(lookupServoModelName(table, 0x1234), "A");
  EXPECT_EQ(lookupServoModelName(table, 0x3412), "B");
  // A code missing from the table gives the name Unknown.
  EXPECT_EQ(lookupServoModelName(table, 0x0000), "Unknown");
  // getServoModelName joins its bytes high first, so (0x12, 0x34) looks up 0x1234.
  EXPECT_EQ(getServoModelName(0x12, 0x34), lookupServoModelName(servoModelTable(), 0x1234));
  EXPECT_EQ(getServoModelName(0xFF, 0xFE), lookupServoModelName(servoModelTable(), 0xFFFE));

  // Every code of the built-in table is found once through the identity bytes.
  for (const auto& entry : servoModelTable()) {
    // Passes only if each built-in code maps back to its own entry's name, so duplicate codes with
    // different names would fail here.
    EXPECT_EQ(getServoModelName(entry.code >> 8, entry.code & 0xFF), entry.name);
    EXPECT_NE(entry.name, "Unknown");
  }
}

}  // namespace
}  // namespace corvantis
