#pragma once
// The serial bridge: its core and sessions, and the firmware jobs (loading a file, the upgrade and its
// cancel) on top of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/bridge/bridge_sessions.hpp"
#include "app/backend/serial/firmware/firmware_updater.hpp"

namespace corvantis::serial {

class SerialServoBridge final : public BridgeSessions {
 public:
  using BridgeSessions::BridgeSessions;

  // The UI worker's bridge object whose only role is its initialised flag; it never opens a port.
  static SerialServoBridge& instance();

  void markInitialized() { _initialized = true; }
  bool isInitialized() const { return _initialized; }

  ServoRequestId loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) override;
  ServoRequestId startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                     std::optional<int> targetServoId, bool forceUpgrade, bool eraseNvs) override;
  ServoRequestId cancelFirmwareUpdate() override;

  // How firmware files are read (keys and signature check). Without one, every firmware operation fails
  // with a clear error.
  void setFirmwareFileReader(FirmwareFileReader reader) { _firmwareReader = std::move(reader); }

 private:
  async::Task<void> _loadFirmware(ServoRequestId id, ServoBytes bytes, std::string fileName);
  async::Task<void> _firmwareUpdateJob(ServoRequestId id, ServoBytes bytes, std::optional<int> targetServoId,
                                       bool forceUpgrade, bool eraseNvs);

  // The upgrade in progress, if any.
  struct FirmwareState {
    bool active = false;
    bool cancelRequested = false;
    bool writeStarted = false;  // the erase was reported: no cancel from here on
    std::optional<FirmwareStage> stage;  // none until the first report
  };
  FirmwareState _firmware;
  FirmwareFileReader _firmwareReader;
  bool _initialized = false;
};

}  // namespace corvantis::serial
