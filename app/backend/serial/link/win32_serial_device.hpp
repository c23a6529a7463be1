#pragma once
// Helpers for COM devices: the device path CreateFileW needs, and CreateFileW's failure values.

#include <string>

#include "platform/win32/win32_types.hpp"

namespace corvantis::serial {

// `\\.\` + name, unless the name already starts with it (COM10 and above open only by this path).
std::string win32SerialDevicePath(const std::string& name);

// True for the null handle and for INVALID_HANDLE_VALUE.
bool isInvalidWin32FileHandle(win32::Handle handle);

}  // namespace corvantis::serial
