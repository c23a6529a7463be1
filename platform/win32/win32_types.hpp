#pragma once
// Win32 types and values that our code passes to the API, spelled in fixed-width types so that the same
// code builds on Linux (tests against fake tables) and on Windows (the real API, same layout and ABI).

#include <cstdint>

#if defined(_WIN32)
#define CORVANTIS_WINAPI __stdcall
#else
#define CORVANTIS_WINAPI
#endif

namespace corvantis::win32 {

using Handle = void*;         // HANDLE
using Bool = std::int32_t;    // BOOL
using Dword = std::uint32_t;  // DWORD (32 bits on Windows, like every other fixed field here)
using Wchar = char16_t;       // WCHAR: UTF-16 code unit

inline const Handle kInvalidHandleValue = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));

inline constexpr Dword kGenericRead = 0x80000000;
inline constexpr Dword kGenericWrite = 0x40000000;
inline constexpr Dword kOpenExisting = 3;
inline constexpr Dword kPurgeRxClear = 0x0008;
inline constexpr Dword kSetRts = 3;
inline constexpr Dword kSetDtr = 5;
inline constexpr Dword kErrorTimeout = 1460;

// DCB, 28 bytes. `flags` holds the bit fields from fBinary (bit 0) on.
struct Dcb {
  Dword DCBlength;
  Dword BaudRate;
  Dword flags;
  std::uint16_t wReserved;
  std::uint16_t XonLim;
  std::uint16_t XoffLim;
  std::uint8_t ByteSize;
  std::uint8_t Parity;
  std::uint8_t StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  std::uint16_t wReserved1;
};
static_assert(sizeof(Dcb) == 28);

inline constexpr Dword kDcbBinary = 0x1;

struct CommTimeouts {
  Dword ReadIntervalTimeout;
  Dword ReadTotalTimeoutMultiplier;
  Dword ReadTotalTimeoutConstant;
  Dword WriteTotalTimeoutMultiplier;
  Dword WriteTotalTimeoutConstant;
};
static_assert(sizeof(CommTimeouts) == 20);

}  // namespace corvantis::win32

namespace corvantis::win32 {

// RECT
struct Rect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};
static_assert(sizeof(Rect) == 16);

}  // namespace corvantis::win32
