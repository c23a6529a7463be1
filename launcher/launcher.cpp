/*
 * Names the payload by its SHA-256 in hexadecimal. Under a lock file in the versions folder, it
 * deletes other versions' folders, unpacks the payload when the ready marker is absent, and starts
 * the host program with the version folder as its working directory. launch turns any
 * std::exception into an error box and exit code 1. On Windows that box is a detached Windows
 * PowerShell running the script from errorBoxScript.
 */
#include "launcher/launcher.hpp"

#include <cstdio>
#include <exception>

#include "app/backend/serial/firmware/crypto.hpp"
#include "launcher/extract_payload.hpp"
#include "launcher/launch_error.hpp"
#include "platform/win32/file_system.hpp"
#include "platform/win32/known_folder.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/utf16.hpp"

namespace corvantis::launcher {

namespace fs = std::filesystem;

namespace {

// install writes this marker last, holding the version id, so its presence means the unpacking
// finished; a start cut short leaves no marker, and the next start unpacks again.
constexpr std::string_view kReadyMarker = ".payload_ready";
// Held by the start that sweeps, installs and starts the host, so that a second start waits for an
// install in progress instead of unpacking over it.
constexpr std::string_view kInstallLock = ".lock";

using win32::pathOf;

// Other versions' folders go; files, and folders whose names are not text, stay. Removal failures (a
// version still running) are no error.
void sweep(const fs::path& versions, const std::string& versionId) {
  for (const auto& entry : win32::listDirectory(versions)) {
    if (!entry.isDirectory || !entry.utf8Name || *entry.utf8Name == versionId) continue;
    try {
      win32::removeAll(entry.path);
    } catch (const win32::OsError&) {
    }
  }
}

void install(std::span<const std::uint8_t> payload, const fs::path& versionFolder, const std::string& versionId) {
  // A folder without the ready marker is left from an unfinished install, so it is removed before
  // unpacking afresh.
  if (win32::pathExists(versionFolder)) win32::removeAll(versionFolder);
  win32::createDirectories(versionFolder);
  extract_payload(payload, versionFolder);
  win32::NewFile marker(versionFolder / pathOf(kReadyMarker));
  marker.write(std::span(reinterpret_cast<const std::uint8_t*>(versionId.data()), versionId.size()));
}

}  // namespace

std::string payload_version_id(std::span<const std::uint8_t> payload) {
  const auto digest = serial::crypto::digest(serial::crypto::Hash::sha256, {payload});
  if (!digest) throw LaunchError("SHA-256 unavailable");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : *digest) {
    // Each byte gives two digits, high half first: 0xA7 becomes "a7", so a 32-byte digest gives 64
    // characters.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

fs::path versionsFolder(const fs::path& local_data_dir) {
  return local_data_dir / pathOf("Velmorak") / pathOf("Corvantis") / pathOf("versions");
}

void run_launcher(std::span<const std::uint8_t> payload, const std::vector<NativeString>& arguments,
                  const LauncherSystem& system) {
  auto local_data_dir = system.local_data_dir();
  // When the first call yields no folder, it is asked once more; only two empty answers fail.
  if (!local_data_dir) local_data_dir = system.local_data_dir();
  if (!local_data_dir) throw LaunchError("failed to resolve local data directory");
  const std::string versionId = payload_version_id(payload);
  const fs::path versions = versionsFolder(*local_data_dir);
  win32::createDirectories(versions);
  // The lock lives until run_launcher returns, which is after the host has been started, so the
  // sweep below cannot delete a folder another start is still unpacking.
  const win32::FileLock installing(versions / pathOf(kInstallLock));
  sweep(versions, versionId);
  const fs::path versionFolder = versions / pathOf(versionId);
  if (!win32::pathExists(versionFolder / pathOf(kReadyMarker))) install(payload, versionFolder, versionId);
  const fs::path host = versionFolder / pathOf(kHostProgramName);
  if (!win32::pathExists(host)) throw LaunchError("missing extracted app: " + win32::textOf(host));
  // The host is started by absolute path, with the version folder as its working directory, and
  // the caller's arguments are passed on unchanged.
  system.startProcess({fs::absolute(host), arguments, versionFolder, win32::kCreateUnicodeEnvironment});
}

int launch(std::span<const std::uint8_t> payload, const std::vector<NativeString>& arguments,
           const LauncherSystem& system) {
  try {
    run_launcher(payload, arguments, system);
    return 0;
  } catch (const std::exception& failure) {
    system.show_error_box(std::string("启动失败:\n") + failure.what());
    return 1;
  }
}

std::string errorBoxScript(std::string_view text) {
  // PowerShell ends a single-quoted string at the typographic single quotes too: each is doubled like '.
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string quoted;
  // Each position is tried against every quote. A match is appended twice and its bytes skipped;
  // otherwise one byte is copied, so other multi-byte UTF-8 characters pass through byte by byte.
  // Example: "it's" becomes "it''s".
  for (std::size_t i = 0; i < text.size();) {
    std::string_view quote;
    for (const auto candidate : kQuotes) {
      if (text.substr(i, candidate.size()) == candidate) quote = candidate;
    }
    if (quote.empty()) {
      quoted += text[i++];
      continue;
    }
    quoted.append(quote).append(quote);
    i += quote.size();
  }
  return "[void][System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms'); "
         "[System.Windows.Forms.MessageBox]::Show('" +
         quoted + "', 'Corvantis', 'OK', 'Error')";
}

void show_error_box(const std::string& text) {
#if defined(_WIN32)
  // Only Windows' own copy: a powershell.exe beside the launcher, in a download folder, or on PATH could
  // be anyone's, and would run at every failure.
  const auto system = win32::systemFolder();
  // Without the system folder, no error box is shown at all.
  if (!system) return;
  const auto wide = [](std::string_view utf8) {
    const std::u16string u16 = win32::toUtf16(utf8);
    return NativeString(u16.begin(), u16.end());
  };
  try {
    // A failure to start PowerShell is swallowed, since the error box is the last way left to
    // report.
    win32::startDetachedProcess(
        {*system / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe",
         {wide("-NoProfile"), wide("-NonInteractive"), wide("-Command"), wide(errorBoxScript(text))},
         std::nullopt, 0});
  } catch (const win32::OsError&) {
  }
#else
  std::fprintf(stderr, "%s\n", text.c_str());
#endif
}

LauncherSystem systemLauncher() {
  return {[] { return win32::localAppDataFolder(); }, win32::startDetachedProcess, show_error_box};
}

}  // namespace corvantis::launcher
