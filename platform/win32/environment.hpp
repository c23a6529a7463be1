#pragma once
// Environment variables, asked of GetEnvironmentVariableW. On Linux a stand-in with the same contract
// answers from the process environment, so the code that asks is the same on both.

#include <functional>

#include "platform/win32/win32_types.hpp"

namespace corvantis::win32 {

// GetEnvironmentVariableW(name, buffer, size): 0 when the variable is unset (or empty); the length
// written without the terminating NUL when the value fits; the size it needs, NUL included, when not.
using EnvironmentVariableW = std::function<Dword(const Wchar* name, Wchar* buffer, Dword size)>;

Dword systemEnvironmentVariableW(const Wchar* name, Wchar* buffer, Dword size);

}  // namespace corvantis::win32
