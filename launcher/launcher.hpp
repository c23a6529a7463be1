#pragma once
// The launcher's start: name the payload by its digest, keep one unpacked copy per version under the
// user's local data folder, sweep other versions away and start the host program from its copy.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/process.hpp"

namespace corvantis::launcher {

using win32::NativeString;

// The host program's file in the bundle.
#if defined(_WIN32)
inline constexpr std::string_view kHostProgramName = "Corvantis.exe";
#else
inline constexpr std::string_view kHostProgramName = "Corvantis";
#endif

// What the launcher asks of the system; tests hand it their own.
struct LauncherSystem {
  std::function<std::optional<std::filesystem::path>()> local_data_dir;
  // Starts the host without waiting; throws OsError when it cannot.
  std::function<void(const win32::ProcessStart&)> startProcess;
  std::function<void(const std::string& text)> show_error_box;
};

// The known folder and real processes; the error box through PowerShell on Windows, standard error here.
LauncherSystem systemLauncher();

// The SHA-256 of the payload in lower-case hexadecimal.
std::string payload_version_id(std::span<const std::uint8_t> payload);

// root\"versions" under the local data folder.
std::filesystem::path versionsFolder(const std::filesystem::path& local_data_dir);

// Runs every step; throws on the first failure (LaunchError, ZipError, OsError). One start at a time
// sweeps, installs and starts the host: another waits for it (a lock file in the versions folder).
void run_launcher(std::span<const std::uint8_t> payload, const std::vector<NativeString>& arguments,
                  const LauncherSystem& system);

// run_launcher, with a failure shown as "启动失败:\n" and its text; the exit code, 0 or 1.
int launch(std::span<const std::uint8_t> payload, const std::vector<NativeString>& arguments,
           const LauncherSystem& system);

// The PowerShell line that shows `text` in a message box, single quotes (and PowerShell's typographic
// ones) doubled.
std::string errorBoxScript(std::string_view text);

// Starts Windows PowerShell from the system folder with the script, without waiting (a failure to start
// it is ignored); writes the text as a line on standard error here.
void show_error_box(const std::string& text);

}  // namespace corvantis::launcher
