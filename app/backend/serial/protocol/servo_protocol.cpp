/*
 * Encodes and decodes the servo bus protocol: frames of two FF header bytes, id, length,
 * instruction or error, parameters and an inverted-sum checksum. Requests are built by
 * buildServoFrame; incoming bytes accumulate in a ServoFrameBuffer, whose nextFrame cuts them into
 * header-aligned frames, and takeServoReply skips echoes of the sent frame, corrupt frames and
 * replies from other ids until a status frame from the expected servo appears. The register
 * helpers decode little-endian and sign-magnitude fields from memory blocks, reading 0 for fields
 * past a block's end, and turn them into parameter snapshots, realtime data and display texts.
 */
#include "app/backend/serial/protocol/servo_protocol.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "platform/core/failure.hpp"

namespace corvantis {

namespace {

constexpr std::uint8_t headerByte = 0xFF;
constexpr std::size_t minFrameSize = 6;  // FF FF id length error|instruction checksum

bool bytesEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

// Magnitude of a negative value without overflowing at INT64_MIN.
std::uint64_t negatedBits(std::int64_t value) { return 0u - static_cast<std::uint64_t>(value); }

// Writes the low byte at offset and the high byte after it; the caller sizes `out` so that offset
// + 1 is in range.
void putU16Le(ServoBytes& out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value & 0xFF);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Frames

std::uint8_t servoChecksum(std::span<const std::uint8_t> bytes) {
  // The sum is kept in an unsigned int and only its low byte is inverted; e.g. bytes 01 02 04 sum
  // to 7, so the checksum is 0x07 ^ 0xFF = 0xF8.
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>((sum & 0xFF) ^ 0xFF);
}

ServoBytes buildServoFrame(int id, int instruction, std::span<const std::uint8_t> params) {
  // An oversized parameter list fails as a StateError before any byte is built.
  if (params.size() > servoFrameMaxParams) {
    throw StateError("数据帧参数过长：" + std::to_string(params.size()) + " 字节，一帧最多 " +
                     std::to_string(servoFrameMaxParams) + " 字节");
  }
  ServoBytes frame;
  // Reserves the exact final size: the parameters plus the six fixed bytes.
  frame.reserve(params.size() + minFrameSize);
  frame.push_back(headerByte);
  frame.push_back(headerByte);
  // Only the low byte of the id and of the instruction goes out; e.g. an id of 0x101 is sent as
  // 0x01.
  frame.push_back(static_cast<std::uint8_t>(id & 0xFF));
  // The length counts the instruction, the parameters and the checksum: with 2 parameters it is 4.
  frame.push_back(static_cast<std::uint8_t>(params.size() + 2));
  frame.push_back(static_cast<std::uint8_t>(instruction & 0xFF));
  frame.insert(frame.end(), params.begin(), params.end());
  // The checksum covers everything after the two header bytes; e.g. id 1, instruction 1, no params
  // gives FF FF 01 02 01, sum 4, checksum 0xFB.
  frame.push_back(servoChecksum(std::span(frame).subspan(2)));
  return frame;
}

std::optional<ServoStatusFrame> tryParseServoStatusFrame(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // Rejects short input, a wrong header, a length byte that disagrees with the span size (the span
  // must hold exactly one frame, nothing trailing) and a bad checksum.
  if (n < minFrameSize) return std::nullopt;
  if (bytes[0] != headerByte || bytes[1] != headerByte) return std::nullopt;
  if (n != static_cast<std::size_t>(bytes[3]) + 4) return std::nullopt;
  // The checksum spans from the id to the byte before the checksum, n - 3 bytes starting at index
  // 2.
  if (servoChecksum(bytes.subspan(2, n - 3)) != bytes[n - 1]) return std::nullopt;
  ServoStatusFrame frame;
  frame.id = bytes[2];
  // In a status frame the instruction slot carries the servo's error byte.
  frame.error = bytes[4];
  // n >= 6 and n == length + 4 give length >= 2; params are what lies between error and checksum.
  auto params = bytes.subspan(5, n - 6);
  frame.params.assign(params.begin(), params.end());
  return frame;
}

// Chunks are appended unparsed; nextFrame does all the cutting, so chunk boundaries may fall
// anywhere inside a frame.
void ServoFrameBuffer::append(std::span<const std::uint8_t> chunk) {
  _bytes.insert(_bytes.end(), chunk.begin(), chunk.end());
}

// Returns one complete frame and removes it from the buffer; bytes before the first header are
// dropped, and a frame whose tail has not arrived stays buffered for the next call.
std::optional<ServoBytes> ServoFrameBuffer::nextFrame() {
  const std::size_t n = _bytes.size();
  std::size_t start = n;
  // Finds the first FF FF not followed by a third FF; e.g. 00 FF FF FF 01 starts at index 2, and
  // an FF FF at the very end counts as a header whose id is still to come.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // No servo has ID 0xFF, so in a run of FF bytes the header is the last two: a stray FF in front
    // of a reply must not swallow the reply's own header.
    if (_bytes[i] == headerByte && _bytes[i + 1] == headerByte && (i + 2 >= n || _bytes[i + 2] != headerByte)) {
      start = i;
      break;
    }
  }
  // No header anywhere: these bytes cannot begin a frame and are dropped.
  if (start == n) {
    // A lone trailing FF may be the first half of a header that the next chunk completes.
    if (n > 0 && _bytes.back() == headerByte) {
      _bytes.erase(_bytes.begin(), _bytes.end() - 1);
    } else {
      _bytes.clear();
    }
    return std::nullopt;
  }
  // Bytes before the header are dropped even when the frame is still incomplete, so the next call
  // finds it at index 0.
  _bytes.erase(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(start));
  // The length byte at index 3 must be present before the frame size is known.
  if (_bytes.size() < 4) return std::nullopt;
  // The size is the length byte plus 4 (two header bytes, id, length); e.g. length 2 gives a
  // 6-byte frame, while a length below 2 cuts a 4- or 5-byte frame that tryParseServoStatusFrame
  // later rejects.
  const std::size_t total = static_cast<std::size_t>(_bytes[3]) + 4;
  // An incomplete frame stays buffered from its header; nextFrame itself checks no checksum.
  if (_bytes.size() < total) return std::nullopt;
  ServoBytes frame(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(total));
  _bytes.erase(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(total));
  return frame;
}

// A candidate counts as the reply only when it is not an exact copy of the sent frame, parses with
// a valid checksum and carries the expected id, so a servoId outside 0..255 never matches.
std::optional<ServoStatusFrame> matchServoReply(std::span<const std::uint8_t> sent,
                                                std::span<const std::uint8_t> candidate, int servoId) {
  if (bytesEqual(sent, candidate)) return std::nullopt;  // our own frame, back from the bus
  auto frame = tryParseServoStatusFrame(candidate);
  if (!frame || frame->id != servoId) return std::nullopt;
  return frame;
}

std::optional<ServoStatusFrame> takeServoReply(ServoFrameBuffer& buffer, std::span<const std::uint8_t> sent,
                                               int servoId) {
  // Consumes frames until one matches; echoes, foreign replies and corrupt frames taken along the
  // way are lost, while bytes after the reply stay buffered.
  while (auto candidate = buffer.nextFrame()) {
    if (auto reply = matchServoReply(sent, *candidate, servoId)) return reply;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// Encodings

int decodeSignedAbs15(std::uint16_t raw) {
  // Sign-magnitude: bit 15 is the sign, bits 0-14 the magnitude; e.g. 0x8064 decodes to -100 and
  // 0x0064 to 100, and 0x8000 reads as 0.
  const int m = raw & 0x7FFF;
  return (raw & 0x8000) ? -m : m;
}

// Sign in bit 11 with an 11-bit magnitude, higher bits ignored; e.g. 0x0805 gives -5.
int decodeSignedAbs11(std::uint16_t raw) {
  const int m = raw & 0x7FF;
  return (raw & 0x800) ? -m : m;
}

// Sign in bit 10 with a 10-bit magnitude; e.g. 0x0414 gives -20.
int decodeSignedAbs10(std::uint16_t raw) {
  const int m = raw & 0x3FF;
  return (raw & 0x400) ? -m : m;
}

// Magnitudes beyond 15 bits are masked, not clamped: 40000 (0x9C40) encodes as 0x1C40, and -3 as
// 0x8003.
std::uint16_t encodeSignedAbs15(std::int64_t value) {
  if (value >= 0) return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0x7FFF);
  return static_cast<std::uint16_t>((negatedBits(value) & 0x7FFF) | 0x8000);
}

// A non-negative run time keeps all 16 bits, but a negative one takes the 10-bit form that
// decodeSignedAbs10 reads: -5 becomes 0x0405.
std::uint16_t encodeRunTime(std::int64_t value) {
  if (value >= 0) return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFF);
  return static_cast<std::uint16_t>((negatedBits(value) & 0x3FF) | 0x400);
}

// Throws std::out_of_range when fewer than two bytes remain at offset.
std::uint16_t readU16Le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  auto value = readU16LeOrNull(bytes, offset);
  if (!value) throw std::out_of_range("readU16Le: offset " + std::to_string(offset) + " beyond " +
                                      std::to_string(bytes.size()) + " bytes");
  return *value;
}

std::optional<std::uint16_t> readU16LeOrNull(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The first test keeps the subtraction from underflowing; an offset on the last byte also fails,
  // e.g. size 4 with offset 3.
  if (offset >= bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

namespace detail {

// These readers turn fields past the block's end into 0, so a short block parses without throwing.
int byteAt(std::span<const std::uint8_t> block, std::size_t offset) {
  return offset < block.size() ? block[offset] : 0;
}

// An unsigned 16-bit little-endian read returned as int, 0 past the end.
int u16At(std::span<const std::uint8_t> block, std::size_t offset) {
  return readU16LeOrNull(block, offset).value_or(0);
}

int signedAbs15At(std::span<const std::uint8_t> block, std::size_t offset) {
  auto raw = readU16LeOrNull(block, offset);
  return raw ? decodeSignedAbs15(*raw) : 0;
}

int signedAbs10At(std::span<const std::uint8_t> block, std::size_t offset) {
  auto raw = readU16LeOrNull(block, offset);
  return raw ? decodeSignedAbs10(*raw) : 0;
}

// The block must reach past offset 32, at least 33 bytes, for both bytes at 31 and 32; the size
// check means readU16Le cannot throw here, and a shorter block reads 0.
int signedAbs11At(std::span<const std::uint8_t> block) {
  if (block.size() <= 32) return 0;
  return decodeSignedAbs11(readU16Le(block, 31));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------
// Blocks

ServoStatusRaw ServoStatusRaw::unavailable() { return {"v0.0", "Unknown", 0, 0, 0.0, "通信超时"}; }

// Each field is read at a fixed offset into the block; a block that ends early leaves the missing
// fields 0.
ServoParameterSnapshotRaw parseServoParameterSnapshot(std::span<const std::uint8_t> block) {
  using namespace detail;
  ServoParameterSnapshotRaw p;
  p.servoId = byteAt(block, 5);
  p.baudrate = byteAt(block, 6);
  p.minAngleLimit = signedAbs15At(block, 9);
  p.maxAngleLimit = signedAbs15At(block, 11);
  p.positionCorrection = signedAbs11At(block);
  p.maxOutputPower = u16At(block, 16);
  p.minStartupForce = u16At(block, 24);
  p.temperatureUpperLimit = byteAt(block, 13);
  p.voltageUpperLimit = byteAt(block, 14);
  p.voltageLowerLimit = byteAt(block, 15);
  p.protectionControl = byteAt(block, 19);
  p.ledAlert = byteAt(block, 20);
  p.positionP = byteAt(block, 21);
  p.positionD = byteAt(block, 22);
  p.positionI = byteAt(block, 23);
  p.overCurrentThreshold = u16At(block, 28);
  p.overCurrentTime = byteAt(block, 38);
  p.runningMode = byteAt(block, 33);
  p.overloadTorque = byteAt(block, 34);
  p.overloadTime = byteAt(block, 35);
  p.overloadThreshold = byteAt(block, 36);
  p.velocityLoopP = byteAt(block, 37);
  p.velocityLoopI = byteAt(block, 39);
  return p;
}

// Lays out 7 bytes: acceleration (its low byte only), then position, run time and speed as
// little-endian words at offsets 1, 3 and 5; e.g. position -100 writes 64 80 at offsets 1 and 2.
ServoBytes buildControlData(std::int64_t acceleration, std::int64_t position, std::int64_t time,
                            std::int64_t speed) {
  ServoBytes data(7);
  data[0] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(acceleration) & 0xFF);
  putU16Le(data, 1, encodeSignedAbs15(position));
  putU16Le(data, 3, encodeRunTime(time));
  putU16Le(data, 5, encodeSignedAbs15(speed));
  return data;
}

ServoRealtimeData parseServoRealtimeData(std::span<const std::uint8_t> block) {
  // A block shorter than the realtime register range yields the unavailable placeholder instead of
  // partial data; the direct block[] reads below depend on this length check.
  if (block.size() < static_cast<std::size_t>(ServoRegisters::realtime.length)) {
    return ServoRealtimeData::unavailable();
  }
  using namespace detail;
  ServoRealtimeData d;
  d.position = signedAbs15At(block, 0);
  d.speed = signedAbs15At(block, 2);
  d.load = signedAbs10At(block, 4);
  // The voltage byte counts tenths of a volt, so 75 reads as 7.5.
  d.voltage = block[6] * 0.1;
  d.temperature = block[7];
  d.flags = block[9];
  // Any non-zero byte counts as moving.
  d.moving = block[10] != 0;
  d.target = signedAbs15At(block, 11);
  d.current = signedAbs15At(block, 13);
  return d;
}

// 255 is the time-out marker, which parseServoStatusRaw passes for a block without a flags byte;
// otherwise only the lowest set bit among bits 0-6 is reported, e.g. 0x24 reads as 温度异常 and not
// 过载.
std::string formatServoStatusDisplay(int flags) {
  if (flags == 255) return "通信超时";
  if (flags == 0) return "正常";
  static constexpr const char* bitTexts[] = {"电压异常", "传感器异常", "温度异常", "电流异常",
                                             "角度异常", "过载",       "NVS异常"};
  for (int bit = 0; bit < 7; ++bit) {
    if (flags & (1 << bit)) return bitTexts[bit];
  }
  // Flags with none of bits 0-6 set, such as 0x80, fall through to the hex form 未知错误0x80.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(flags));
  return std::string("未知错误0x") + hex;
}

// Combines the version numbers, the model name and fields of the realtime block; each field
// tolerates a short block, reading 0 when missing.
ServoStatusRaw parseServoStatusRaw(int major, int minor, std::string modelName,
                                   std::span<const std::uint8_t> realtimeBlock) {
  using namespace detail;
  ServoStatusRaw s;
  // The minor number is not zero-padded: major 3 and minor 10 give "v3.10".
  s.version = "v" + std::to_string(major) + "." + std::to_string(minor);
  s.model = std::move(modelName);
  s.position = signedAbs15At(realtimeBlock, 0);
  s.load = signedAbs10At(realtimeBlock, 4);
  s.temperature = byteAt(realtimeBlock, 7);
  // A block without the flags byte at index 9 reports 通信超时.
  s.status = formatServoStatusDisplay(realtimeBlock.size() >= 10 ? realtimeBlock[9] : 255);
  return s;
}

// ---------------------------------------------------------------------------------------------------
// Model names

namespace {

// The maker's model codes and display names, one entry each ({0x0102, "name"}); grow the size with
// the list. Until the list is supplied every code reads as "Unknown".
constexpr std::array<ServoModelEntry, 0> modelTable{};

}  // namespace

// Hands out a span over the static table, which lives as long as the program.
std::span<const ServoModelEntry> servoModelTable() { return modelTable; }

// Linear search; the first entry with a matching code wins, and a code absent from the table reads
// as "Unknown".
std::string lookupServoModelName(std::span<const ServoModelEntry> table, std::uint16_t code) {
  for (const auto& entry : table) {
    if (entry.code == code) return std::string(entry.name);
  }
  return "Unknown";
}

std::string getServoModelName(int high, int low) {
  // Only the low 8 bits of each argument are used, high byte first: high 0x01 and low 0x02 give
  // code 0x0102.
  const auto code = static_cast<std::uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
  return lookupServoModelName(servoModelTable(), code);
}

}  // namespace corvantis
