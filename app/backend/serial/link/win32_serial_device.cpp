/*
 * Builds COM device paths for CreateFileW and recognises both of its failure handle values.
 */
#include "app/backend/serial/link/win32_serial_device.hpp"

namespace corvantis::serial {

std::string win32SerialDevicePath(const std::string& name) {
  static const std::string kPrefix = R"(\\.\)";
  // A name already carrying the prefix passes through unchanged.
  return name.starts_with(kPrefix) ? name : kPrefix + name;
}

bool isInvalidWin32FileHandle(win32::Handle handle) {
  return handle == nullptr || handle == win32::kInvalidHandleValue;
}

}  // namespace corvantis::serial
