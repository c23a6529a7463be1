#pragma once
// The bridge interface the application talks to. Every operation returns its request id at once; what
// happens afterwards arrives on `events()` as ServoEvents carrying that id.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/servo_signals.hpp"
#include "platform/async/broadcast.hpp"

namespace corvantis {

using ServoRequestId = std::uint64_t;

// How a move reaches the servos: a plain WRITE, one SYNC WRITE to several, or a REG WRITE carried out
// by a later ACTION.
enum class WriteMode { normal, sync, async };

// The name a mode travels under between the workers; a name not in the table is a plain write.
inline constexpr std::array<std::string_view, 3> kWriteModeNames = {"normal", "sync", "async"};
constexpr std::string_view writeModeName(WriteMode mode) { return kWriteModeNames[static_cast<std::size_t>(mode)]; }
constexpr WriteMode writeModeNamed(std::string_view name) {
  for (std::size_t i = 0; i < kWriteModeNames.size(); ++i) {
    if (kWriteModeNames[i] == name) return static_cast<WriteMode>(i);
  }
  return WriteMode::normal;
}

class ServoBridge {
 public:
  virtual ~ServoBridge() = default;

  virtual async::EventStream<ServoEvent>& events() = 0;

  // Whether a started real-time session is still the one whose samples are passed on; cleared when it
  // is stopped, fails or ends, on disconnect, a lost connection, a firmware upgrade and a failure.
  virtual bool hasActiveRealtimeRequest() const = 0;
  // The bridge is lost for the rest of the process: every request is answered with an error.
  virtual bool hasFailed() const = 0;

  virtual ServoRequestId refreshPorts() = 0;
  virtual ServoRequestId connect(std::string portName, int baudRate) = 0;
  virtual ServoRequestId disconnect() = 0;
  virtual ServoRequestId checkConnection() = 0;
  virtual ServoRequestId startScan() = 0;
  virtual ServoRequestId cancelScan() = 0;
  virtual ServoRequestId readStatus(int servoId) = 0;
  virtual ServoRequestId readAllParameters(int servoId) = 0;
  // Polls one servo's real-time block at frequencyHz (limited to 1..1000) until stopped or replaced.
  virtual ServoRequestId startRealtime(int servoId, int frequencyHz) = 0;
  // Stops the session that startRealtime `startRequestId` began while it is still the active one; any
  // other id (the bridge worker passes -1, the largest id, when it knows none) stops nothing. Completes
  // either way.
  virtual ServoRequestId stopRealtime(ServoRequestId startRequestId) = 0;
  virtual ServoRequestId writeParameter(int servoId, int address, std::vector<std::uint8_t> data) = 0;
  virtual ServoRequestId executeAction(int servoId) = 0;
  // Moving servos; see SerialServoBridge for the modes and limits.
  virtual ServoRequestId writePosition(int servoId, WriteMode mode, bool noWait, std::int64_t acceleration,
                                       std::int64_t speed, std::int64_t position, std::int64_t runTime,
                                       std::vector<int> syncIds) = 0;
  virtual ServoRequestId writeTorque(int servoId, bool enabled, WriteMode mode, std::vector<int> syncIds) = 0;
  virtual ServoRequestId startAutoScan(int servoId, std::int64_t posA, std::int64_t posB, std::int64_t dwellMs,
                                       WriteMode mode, std::int64_t acceleration, std::int64_t speed,
                                       std::int64_t runTime, std::vector<int> syncIds) = 0;
  virtual ServoRequestId stopAutoScan() = 0;
  virtual ServoRequestId startAutoStep(int servoId, std::int64_t start, std::int64_t end, std::int64_t step,
                                       std::int64_t intervalMs, WriteMode mode, std::int64_t acceleration,
                                       std::int64_t speed, std::int64_t runTime, std::vector<int> syncIds) = 0;
  virtual ServoRequestId stopAutoStep() = 0;
  virtual ServoRequestId loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) = 0;
  // targetServoId is absent in force mode.
  virtual ServoRequestId startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                             std::optional<int> targetServoId, bool forceUpgrade, bool eraseNvs) = 0;
  virtual ServoRequestId cancelFirmwareUpdate() = 0;
};

}  // namespace corvantis
