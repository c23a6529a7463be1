/*
 * Builds firmware file readers that pass image bytes to parseSecureFirmware with keys loaded from
 * a folder, loading them inside each call.
 */
#include "app/backend/serial/firmware/system_firmware_reader.hpp"

#include "app/backend/serial/firmware/firmware_keys.hpp"
#include "app/backend/serial/firmware/firmware_unpacker.hpp"
#include "platform/core/failure.hpp"
#include "platform/win32/program_file.hpp"

namespace corvantis::serial {

std::filesystem::path runningProgramFolder() {
  const auto program = win32::runningProgramFile();
  // An empty path has no usable parent, so it fails here just like a missing one.
  if (!program || program->empty()) throw StateError("无法确定程序所在文件夹");
  return program->parent_path();
}

FirmwareFileReader firmwareFileReaderFrom(std::filesystem::path folder) {
  // The closure owns the moved folder path.
  return [folder = std::move(folder)](std::span<const std::uint8_t> bytes) {
    return parseSecureFirmware(bytes, loadFirmwareKeys(folder));
  };
}

FirmwareFileReader systemFirmwareFileReader() {
  // The program folder is looked up again on every call, so a lookup failure surfaces then.
  return [](std::span<const std::uint8_t> bytes) {
    return parseSecureFirmware(bytes, loadFirmwareKeys(runningProgramFolder()));
  };
}

}  // namespace corvantis::serial
