// Fuzz target for the servo frame buffer, reply selection and block decoders: received bytes come
// from the bus and may be anything. Checks the invariants that the bridge relies on; any breach
// traps. Built for libFuzzer in the fuzz preset and replayed over fixed inputs in the normal tests.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "app/backend/serial/protocol/servo_protocol.hpp"

namespace {

using namespace corvantis;

void check(bool condition) {
  if (!condition) std::abort();
}

void fuzzFrames(std::span<const std::uint8_t> data) {
  // The first byte picks the chunk size, so frames get split across appends in many ways.
  const std::size_t chunk = data.empty() ? 1 : (data[0] % 17) + 1;
  const auto stream = data.empty() ? data : data.subspan(1);
  ServoFrameBuffer buffer;
  ServoFrameBuffer replies;
  const ServoBytes sent = buildServoFrame(1, ServoInstruction::read, ServoBytes{0x38, 0x0F});
  std::size_t appended = 0;
  std::size_t handedOut = 0;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const auto piece = stream.subspan(at, std::min(chunk, stream.size() - at));
    buffer.append(piece);
    replies.append(piece);
    appended += piece.size();
    while (auto frame = buffer.nextFrame()) {
      check(frame->size() >= 4 && (*frame)[0] == 0xFF && (*frame)[1] == 0xFF);
      check(frame->size() == static_cast<std::size_t>((*frame)[3]) + 4);
      handedOut += frame->size();
      if (auto status = tryParseServoStatusFrame(*frame)) {
        // A valid frame is exactly what building it again gives.
        check(buildServoFrame(status->id, status->error, status->params) == *frame);
      }
    }
    check(buffer.size() + handedOut <= appended);
    if (auto reply = takeServoReply(replies, sent, 1)) {
      check(reply->id == 1);
      check(buildServoFrame(reply->id, reply->error, reply->params) != sent);
    }
  }
}

void fuzzBlocks(std::span<const std::uint8_t> data) {
  const auto snapshot = parseServoParameterSnapshot(data);
  check(snapshot.servoId >= 0 && snapshot.servoId <= 255);
  const auto realtime = parseServoRealtimeData(data);
  check(data.size() >= 15 || realtime == ServoRealtimeData::unavailable());
  check(realtime.position >= -32767 && realtime.position <= 32767);
  check(realtime.load >= -1023 && realtime.load <= 1023);
  const int major = data.size() > 0 ? data[0] : 0;
  const int minor = data.size() > 1 ? data[1] : 0;
  const auto status = parseServoStatusRaw(major, minor, getServoModelName(major, minor), data);
  check(!status.status.empty() && status.version.front() == 'v');
  check(!formatServoStatusDisplay(major).empty());
  for (std::size_t offset = 0; offset <= data.size() + 1; ++offset) {
    check(readU16LeOrNull(data, offset).has_value() == (offset + 2 <= data.size()));
  }

  // Encodings: what fits the magnitude comes back unchanged.
  if (data.size() >= 8) {
    std::int64_t value;
    std::memcpy(&value, data.data(), sizeof value);
    const std::int64_t small = value % 32768;
    check(decodeSignedAbs15(encodeSignedAbs15(small)) == small);
    const std::int64_t negative = -((value % 1023 + 1023) % 1023) - 1;
    check(decodeSignedAbs10(encodeRunTime(negative)) == negative);
    check(buildControlData(value, value, value, value).size() == 7);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  fuzzFrames(input);
  fuzzBlocks(input);
  return 0;
}
