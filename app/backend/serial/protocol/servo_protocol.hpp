#pragma once
// The servo bus wire format: request frames, the receive buffer that cuts bytes into frames, reply
// validation and selection, and the register blocks with their value encodings.
//
// Frames: FF FF id length instruction|error params... checksum,
// where length = params + 2 and the checksum is the inverted low byte of the sum of id..last param.
// All multi-byte register values are little-endian. Everything here is pure value code: no clock, no
// I/O, safe on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis {

using ServoBytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------------
// Frames

// Instruction codes the system sends.
namespace ServoInstruction {
inline constexpr int read = 2;       // start address, byte count; the servo replies
inline constexpr int write = 3;      // start address, data bytes
inline constexpr int regWrite = 4;   // deferred write, carried out on ACTION
inline constexpr int action = 5;     // no parameters, no reply
inline constexpr int restartToBootLoader = 8;  // no parameters, no reply
inline constexpr int syncWrite = 0x83;  // start address, L, then per servo: id + L bytes; to ID 254
}  // namespace ServoInstruction

inline constexpr int servoBroadcastId = 254;
// The length byte (params + 2) must fit in one byte.
inline constexpr std::size_t servoFrameMaxParams = 253;

// The inverted low byte of the sum of `bytes`.
std::uint8_t servoChecksum(std::span<const std::uint8_t> bytes);

// FF FF id length instruction params checksum. The id and instruction are stored as their low eight
// bits. Throws StateError when the parameters exceed servoFrameMaxParams: a wrapped length byte would
// put a frame on the bus that every servo misreads.
ServoBytes buildServoFrame(int id, int instruction, std::span<const std::uint8_t> params = {});

// One validated reply (status packet).
struct ServoStatusFrame {
  int id = 0;
  int error = 0;
  ServoBytes params;  // the data after the error byte
  bool operator==(const ServoStatusFrame&) const = default;
};

// Accepts only a whole frame: n >= 6, FF FF header, n == length byte + 4, and a matching checksum.
std::optional<ServoStatusFrame> tryParseServoStatusFrame(std::span<const std::uint8_t> bytes);

// The bytes received so far in one transaction. Chunks are appended whole; nextFrame() cuts the next
// complete candidate frame off the front (checksum not examined), skipping garbage before a header.
// In a run of FF bytes the last two count as the header (no servo has ID 0xFF).
class ServoFrameBuffer {
 public:
  void append(std::span<const std::uint8_t> chunk);
  std::optional<ServoBytes> nextFrame();

  std::span<const std::uint8_t> bytes() const { return _bytes; }
  std::size_t size() const { return _bytes.size(); }
  bool empty() const { return _bytes.empty(); }

 private:
  ServoBytes _bytes;
};

// The reply rule for one candidate frame of a transaction: the PC's own echo (equal to `sent`) and
// frames that fail validation or come from another ID give nothing; the first valid frame from
// `servoId` is the reply.
std::optional<ServoStatusFrame> matchServoReply(std::span<const std::uint8_t> sent,
                                                std::span<const std::uint8_t> candidate, int servoId);

// Runs matchServoReply over the frames the buffer yields, in order, until one is the reply. Frames
// before it are consumed; bytes behind it stay in the buffer (the transaction abandons them).
std::optional<ServoStatusFrame> takeServoReply(ServoFrameBuffer& buffer, std::span<const std::uint8_t> sent,
                                               int servoId);

// ---------------------------------------------------------------------------------------------------
// Register blocks

struct ServoRegisterBlock {
  int address;
  int length;
};

namespace ServoRegisters {
inline constexpr ServoRegisterBlock identity{0, 9};
inline constexpr ServoRegisterBlock parameters{0, 40};
inline constexpr ServoRegisterBlock torqueSwitch{40, 1};  // 1 = torque on, 0 = off
inline constexpr ServoRegisterBlock control{41, 7};
inline constexpr ServoRegisterBlock realtime{56, 15};
// Offsets inside the identity block.
inline constexpr int identityFirmwareMajor = 0;
inline constexpr int identityFirmwareMinor = 1;
inline constexpr int identityModelHigh = 3;
inline constexpr int identityModelLow = 4;
}  // namespace ServoRegisters

// ---------------------------------------------------------------------------------------------------
// Value encodings (sign-magnitude in a little-endian u16)

int decodeSignedAbs15(std::uint16_t raw);  // bit 15 sign, bits 0..14 magnitude
int decodeSignedAbs11(std::uint16_t raw);  // bit 11 sign, bits 0..10 magnitude
int decodeSignedAbs10(std::uint16_t raw);  // bit 10 sign, bits 0..9 magnitude
// v >= 0: v AND 0x7FFF; v < 0: (-v AND 0x7FFF) OR 0x8000.
std::uint16_t encodeSignedAbs15(std::int64_t value);
// Run time: v >= 0: low 16 bits unchanged; v < 0: (-v AND 0x3FF) OR 0x400.
std::uint16_t encodeRunTime(std::int64_t value);

// bytes[offset] | bytes[offset + 1] << 8. Throws std::out_of_range when the two bytes are not there.
std::uint16_t readU16Le(std::span<const std::uint8_t> bytes, std::size_t offset);
std::optional<std::uint16_t> readU16LeOrNull(std::span<const std::uint8_t> bytes, std::size_t offset);

namespace detail {
// Block readers that give 0 for bytes beyond the block.
int byteAt(std::span<const std::uint8_t> block, std::size_t offset);
int u16At(std::span<const std::uint8_t> block, std::size_t offset);
int signedAbs15At(std::span<const std::uint8_t> block, std::size_t offset);
int signedAbs10At(std::span<const std::uint8_t> block, std::size_t offset);
// Position correction at offset 31; 0 unless the block has more than 32 bytes.
int signedAbs11At(std::span<const std::uint8_t> block);
}  // namespace detail

// ---------------------------------------------------------------------------------------------------
// Decoded records

// The 23 values of the parameter block, in offset-group order.
struct ServoParameterSnapshotRaw {
  int servoId = 0;
  int baudrate = 0;
  int minAngleLimit = 0;
  int maxAngleLimit = 0;
  int positionCorrection = 0;
  int maxOutputPower = 0;
  int minStartupForce = 0;
  int temperatureUpperLimit = 0;
  int voltageUpperLimit = 0;
  int voltageLowerLimit = 0;
  int protectionControl = 0;
  int ledAlert = 0;
  int positionP = 0;
  int positionD = 0;
  int positionI = 0;
  int overCurrentThreshold = 0;
  int overCurrentTime = 0;
  int runningMode = 0;
  int overloadTorque = 0;
  int overloadTime = 0;
  int overloadThreshold = 0;
  int velocityLoopP = 0;
  int velocityLoopI = 0;
  bool operator==(const ServoParameterSnapshotRaw&) const = default;
};

// The decoded real-time block.
struct ServoRealtimeData {
  int position = 0;
  int speed = 0;
  int load = 0;
  double voltage = 0.0;  // volts
  double temperature = 0.0;
  int current = 0;
  int target = 0;
  bool moving = false;
  int flags = 255;
  bool operator==(const ServoRealtimeData&) const = default;

  // What a short or missing block decodes to: every number 0, not moving, flags 255.
  static ServoRealtimeData unavailable() { return {}; }
};

// One servo's status as the status read reports it.
struct ServoStatusRaw {
  std::string version;
  std::string model;
  int position = 0;
  int load = 0;
  double temperature = 0.0;
  std::string status;
  bool operator==(const ServoStatusRaw&) const = default;

  // Used when the identity or the real-time read fails.
  static ServoStatusRaw unavailable();
};

// 40 bytes from address 0; values beyond a short block are 0.
ServoParameterSnapshotRaw parseServoParameterSnapshot(std::span<const std::uint8_t> block);

// The 7-byte control block written at address 41: acceleration (low 8 bits), target position,
// run time, speed.
ServoBytes buildControlData(std::int64_t acceleration, std::int64_t position, std::int64_t time,
                            std::int64_t speed);

// 15 bytes from address 56; a shorter block gives ServoRealtimeData::unavailable().
ServoRealtimeData parseServoRealtimeData(std::span<const std::uint8_t> block);

// Status text of a flag byte; of several set bits the lowest names the status.
std::string formatServoStatusDisplay(int flags);

// version "v<major>.<minor>", position, load and temperature from the real-time block (0 when
// missing), status from its flag byte (as 255 when the block has fewer than 10 bytes).
ServoStatusRaw parseServoStatusRaw(int major, int minor, std::string modelName,
                                   std::span<const std::uint8_t> realtimeBlock);

// ---------------------------------------------------------------------------------------------------
// Model names

struct ServoModelEntry {
  std::uint16_t code;
  std::string_view name;
};

// The maker's model table (code -> display name). Kept here only, so one list names every model.
std::span<const ServoModelEntry> servoModelTable();

// The table's name for `code`, or "Unknown".
std::string lookupServoModelName(std::span<const ServoModelEntry> table, std::uint16_t code);
// The name for the model code (high << 8) | low, or "Unknown".
std::string getServoModelName(int high, int low);

}  // namespace corvantis
