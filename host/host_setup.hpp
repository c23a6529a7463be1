#pragma once
// What the host program decides before it opens its window, the same on Windows and on Linux: the
// bundle's description for the engine, the diagnostic variables and the window's sizes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/engine.h"
#include "platform/win32/environment.hpp"
#include "platform/win32/win32_types.hpp"

namespace corvantis::host {

inline constexpr int kRendererOwn = 1;
inline constexpr int kRendererSkia = 2;
inline constexpr int kUiThreadNone = 0;
inline constexpr int kUiThreadMerged = 1;
inline constexpr int kUiThreadSeparate = 2;

inline constexpr int kDefaultDpi = 96;
inline constexpr int kMinClientWidth = 1400;
inline constexpr int kMinClientHeight = 870;
inline constexpr int kMaxClientWidth = 3840;
inline constexpr int kMaxClientHeight = 2160;
inline constexpr int kOriginX = 40;
inline constexpr int kOriginY = 30;

// Every diagnostic line, its newline included.
using DiagnosticLine = std::function<void(const std::string& line)>;

struct EngineProjectSettings {
  std::u16string assetsPath;
  std::u16string icuDataPath;
  std::u16string appLibraryPath;
  std::string entryPointName;
  std::vector<std::string> entryArguments;
  int setting0 = 0;
  int uiThreadPolicy = kUiThreadNone;
  int setting2 = 0;
  int renderer = kRendererSkia;
  int setting4 = 0;

  // The bundle's paths under the data folder, relative to the working directory.
  static EngineProjectSettings forDataFolder(std::u16string_view dataFolder);
};

// The settings as the engine's C interface takes them; valid while `settings` lives unchanged.
class EngineProjectView {
 public:
  explicit EngineProjectView(const EngineProjectSettings& settings);
  EngineProjectView(const EngineProjectView&) = delete;
  EngineProjectView& operator=(const EngineProjectView&) = delete;
  const CorvEngineProjectSettings* get() const { return &_settings; }

 private:
  std::vector<const char*> _arguments;
  CorvEngineProjectSettings _settings;
};

struct ClientSize {
  int width = kMinClientWidth;
  int height = kMinClientHeight;
  bool operator==(const ClientSize&) const = default;
};

// The renderer from SERVO_DIAGNOSTIC_RENDERER, with its line(s).
int rendererFromEnvironment(const win32::EnvironmentVariableW& environment, const DiagnosticLine& line);
// The UI-thread policy from SERVO_DIAGNOSTIC_UI_THREAD; no line when it is unset.
int uiThreadPolicyFromEnvironment(const win32::EnvironmentVariableW& environment, const DiagnosticLine& line);
// The client size from SERVO_DIAGNOSTIC_WINDOW, with its line(s).
ClientSize clientSizeFromEnvironment(const win32::EnvironmentVariableW& environment, const DiagnosticLine& line);
// "%ux%u%c" read as exactly two numbers, each within its range; none otherwise.
std::optional<ClientSize> parseClientSize(std::u16string_view text);

// At most the first 32767 UTF-16 units as UTF-8; empty for none, and for text that does not convert.
std::string WideToUtf8(const win32::Wchar* text);
// The engine's entry arguments: every argument after the program's name; none when the split failed.
std::vector<std::string> entryArguments(const std::optional<std::vector<std::u16string>>& commandLine);
// The same from a Linux command line, whose arguments are bytes: one that is not UTF-8 is empty.
std::vector<std::string> entryArguments(int argc, const char* const* argv);

struct HostStart {
  EngineProjectSettings settings;
  ClientSize clientSize;
};

// Start-up from the project settings to the client size, in the program's order. `dataFolder` is the
// bundle's data folder as the engine is to find it.
HostStart readHostStart(const win32::EnvironmentVariableW& environment, std::vector<std::string> arguments,
                        const DiagnosticLine& line, std::u16string_view dataFolder = u"data");

// value * dpi / 96, truncated.
int scaleForDpi(int value, unsigned dpi);

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// AdjustWindowRectExForDpi(rect, style, menu, exStyle, dpi) and AdjustWindowRectEx(rect, style, menu,
// exStyle): nonzero on success.
using AdjustWindowRectForDpi = std::function<win32::Bool(win32::Rect*, win32::Dword, win32::Bool, win32::Dword, unsigned)>;
using AdjustWindowRect = std::function<win32::Bool(win32::Rect*, win32::Dword, win32::Bool, win32::Dword)>;

inline constexpr win32::Dword kOverlappedWindowStyle = 0x00CF0000;  // WS_OVERLAPPEDWINDOW

// The outer size of an overlapped window whose client area is one pixel wider and higher than asked.
// `forDpi` may be empty (the system has no such call); it falls back to `plain` when missing or failing.
WindowSize WindowSizeForClient(int width, int height, unsigned dpi, const AdjustWindowRectForDpi& forDpi,
                               const AdjustWindowRect& plain);

struct WindowPlacement {
  int x = 0;
  int y = 0;
  WindowSize size;
  bool operator==(const WindowPlacement&) const = default;
};

// A window no larger than the monitor's work area (the screen without the task bar): the design size
// where it fits, else the work area's width or height. Where it would stick out past the work area's
// right or bottom edge it moves left or up, never past the left or top edge.
WindowSize FitWorkArea(WindowSize size, const win32::Rect& work);
WindowPlacement FitWorkArea(int x, int y, WindowSize size, const win32::Rect& work);

}  // namespace corvantis::host
