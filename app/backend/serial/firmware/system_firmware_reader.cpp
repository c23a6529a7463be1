#include "app/backend/serial/firmware/system_firmware_reader.hpp"

#include <system_error>

#include "app/backend/serial/firmware/firmware_keys.hpp"
#include "app/backend/serial/firmware/firmware_unpacker.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

std::filesystem::path runningProgramFolder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) throw StateError("无法确定程序所在文件夹");
  return program.parent_path();
}

FirmwareFileReader firmwareFileReaderFrom(std::filesystem::path folder) {
  return [folder = std::move(folder)](std::span<const std::uint8_t> bytes) {
    return parseSecureFirmware(bytes, loadFirmwareKeys(folder));
  };
}

FirmwareFileReader systemFirmwareFileReader() {
  return [](std::span<const std::uint8_t> bytes) {
    return parseSecureFirmware(bytes, loadFirmwareKeys(runningProgramFolder()));
  };
}

}  // namespace corvantis::serial
