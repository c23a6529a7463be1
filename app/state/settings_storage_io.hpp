#pragma once
// The settings file: where it lives, how it is read, and the exact text it is written as.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/store_deps.hpp"

namespace corvantis::state {

// Looks up an environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process's environment.
std::optional<std::string> systemEnvironment(const std::string& name);

enum class SettingsPlatform { windows, xdg };

// The settings file of this user, or none when the environment names no place for it. Windows:
// %LOCALAPPDATA%, else %XDG_CONFIG_HOME%, else the working directory, joined with backslashes. Elsewhere:
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; never the working directory (the
// launcher starts us in a per-version folder).
std::optional<std::string> settingsFilePath(SettingsPlatform platform, const EnvironmentLookup& env,
                                            const std::function<std::string()>& workingDirectory);
// The same for the platform this is built for, from the process's environment.
std::optional<std::string> defaultSettingsFilePath();

// The members of a settings text: a top-level object's, else none (bad JSON, bad UTF-8 included).
SettingsMap decodeSettings(std::string_view text);
// The text of a settings object, byte for byte as python3's json.dumps(obj, indent=2,
// ensure_ascii=False) writes it. Throws std::invalid_argument for a number that is not finite, which
// JSON cannot hold.
std::string encodeSettings(const SettingsMap& settings);

// The same as a path for the file API: made from UTF-16, so a profile folder in Chinese characters stays
// what it is on Windows.
std::optional<std::filesystem::path> defaultSettingsFile();

// The settings file at one path. A write goes to a temporary file beside it that is then renamed over
// it, so a failed or interrupted write leaves the previous file whole. Failures are silent to the user.
class FileSettingsStorage final : public SettingsStorage {
 public:
  // Waits between two tries of the last write; tests record instead of waiting.
  using Pause = std::function<void(std::chrono::milliseconds)>;

  // No path: nothing is read and writes go nowhere (and succeed).
  explicit FileSettingsStorage(std::optional<std::filesystem::path> file, Pause pause = sleepFor)
      : _file(std::move(file)), _pause(std::move(pause)) {}
  SettingsMap read() override;
  bool write(const SettingsMap& settings) override;
  // The store writes last at disposal, after its window is gone: a pause freezes nothing then.
  bool writeLast(const SettingsMap& settings) override;

  static void sleepFor(std::chrono::milliseconds time);

 private:
  std::optional<std::filesystem::path> _file;
  Pause _pause;
};

}  // namespace corvantis::state
