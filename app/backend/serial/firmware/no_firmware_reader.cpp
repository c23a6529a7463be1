/*
 * Provides the firmware-reader entry points without a reader: the folder lookup throws StateError
 * at once, and both factories return a reader that throws StateError whenever it is called.
 */
#include "app/backend/serial/firmware/system_firmware_reader.hpp"

#include "platform/core/failure.hpp"

namespace corvantis::serial {

namespace {
[[noreturn]] FirmwareInfo refuse(std::span<const std::uint8_t>) {
  throw StateError("此版本未包含固件文件读取（缺少 OpenSSL），无法读取固件文件");
}
}  // namespace

std::filesystem::path runningProgramFolder() { throw StateError("此版本未包含固件文件读取"); }

FirmwareFileReader firmwareFileReaderFrom(std::filesystem::path) { return refuse; }

FirmwareFileReader systemFirmwareFileReader() { return refuse; }

}  // namespace corvantis::serial
