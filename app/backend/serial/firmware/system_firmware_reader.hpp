#pragma once
// The bridge worker's firmware file reader. The keys live in firmware_keys.json in the folder of the
// running program (delivered beside it, never built in); they are read at each use, so a missing or
// broken file is reported by the operation that needed it.

#include <filesystem>

#include "app/backend/serial/firmware/firmware_updater.hpp"

namespace corvantis::serial {

FirmwareFileReader systemFirmwareFileReader();

// A reader with the keys of `folder`/firmware_keys.json.
FirmwareFileReader firmwareFileReaderFrom(std::filesystem::path folder);

// The folder of the running program; a StateError when it cannot be found.
std::filesystem::path runningProgramFolder();

}  // namespace corvantis::serial
