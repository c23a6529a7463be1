/*
 * Finds the settings file from the environment, turns file text into a settings object and back,
 * and reads and replaces the file. decodeSettings never throws and yields an empty object for
 * anything but a top-level object. encodeSettings walks the object recursively in member order,
 * and only appendReal can throw. FileSettingsStorage::write encodes before touching the disk,
 * writes a ".tmp" file beside the target and renames it over the target; writeLast repeats write
 * with _pause between tries.
 */
#include "app/state/settings_storage_io.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/win32/native_path.hpp"

namespace corvantis::state {

std::optional<std::string> systemEnvironment(const std::string& name) { return win32::environmentText(name); }

std::optional<std::string> settingsFilePath(SettingsPlatform platform, const EnvironmentLookup& env,
                                            const std::function<std::string()>& workingDirectory) {
  if (platform == SettingsPlatform::windows) {
    // A variable that is set counts even when it is empty.
    auto base = env("LOCALAPPDATA");
    if (!base) base = env("XDG_CONFIG_HOME");
    if (!base) base = workingDirectory();
    return *base + "\\Velmorak\\Corvantis\\settings.json";
  }
  // An empty or relative XDG_CONFIG_HOME is no base folder (it would put the file at the root or in
  // whatever folder we were started in).
  if (const auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return *xdg + "/Velmorak/Corvantis/settings.json";
  }
  // An empty HOME counts as unset, so with no usable XDG_CONFIG_HOME either there is no path, and
  // the storage then reads nothing and writes nowhere.
  if (const auto home = env("HOME"); home && !home->empty()) {
    return *home + "/.config/Velmorak/Corvantis/settings.json";
  }
  return std::nullopt;
}

std::optional<std::string> defaultSettingsFilePath() {
#ifdef _WIN32
  constexpr auto platform = SettingsPlatform::windows;
#else
  constexpr auto platform = SettingsPlatform::xdg;
#endif
  // Only the Windows branch calls this; current_path with an error code returns an empty path
  // instead of throwing.
  return settingsFilePath(platform, systemEnvironment, [] {
    std::error_code error;
    return win32::textOf(std::filesystem::current_path(error));
  });
}

std::optional<std::filesystem::path> defaultSettingsFile() {
  const auto text = defaultSettingsFilePath();
  if (!text) return std::nullopt;
  return win32::pathOf(*text);
}

SettingsMap decodeSettings(std::string_view text) {
  // With exceptions off, bad input parses to a discarded value, which is not an object; a
  // top-level array or number also falls back to the empty object.
  auto value = SettingsMap::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : SettingsMap::object();
}

namespace {

void appendString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast keeps bytes of 0x80 and above, negative as a signed char, out of this branch so
        // they are copied as they are.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;  // UTF-8 is written as it is
        }
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double, laid out as python's repr lays it out: plain
// digits while the decimal point falls within -4 < point <= 16 (with ".0" when there is no fraction),
// else d.ddde+XX.
void appendReal(std::string& out, double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a settings number must be finite");
  char buffer[64];
  // Scientific format with no precision gives the shortest digits that round-trip, e.g. 2048.0
  // gives "2.048e+03" and 0.001 gives "1e-03".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const auto exponentText = text.substr(e + 1);
  // from_chars does not accept a leading '+', so it is skipped here.
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);
  // Traces: 2048.0 has digits "2048" and point 4, giving "2048.0"; 1.5 gives "1.5"; 0.001 has
  // point -2, giving "0.001"; 1e-5 has point -4 and 1e16 has point 17, so both take the exponent
  // form.
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (negative) out += '-';
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point < count) {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else {
      out += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    }
    return;
  }
  out += digits.substr(0, 1);
  // A single digit has no fraction in exponent form, e.g. "1e+16"; %02d pads the exponent to at
  // least two digits, as in "1e-05".
  if (count > 1) out += "." + digits.substr(1);
  char exponentOut[16];
  std::snprintf(exponentOut, sizeof exponentOut, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += exponentOut;
}

void appendValue(std::string& out, const SettingsMap& value, int depth) {
  const auto newline = [&](int level) { out += '\n' + std::string(static_cast<std::size_t>(2 * level), ' '); };
  switch (value.type()) {
    case SettingsMap::value_t::object: {
      // Empty containers stay inline as {} or [] with no newline inside.
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        // The comma goes before the newline, so there is no trailing comma after the last member.
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        appendString(out, key);
        out += ": ";
        appendValue(out, member, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case SettingsMap::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        appendValue(out, element, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case SettingsMap::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
    case SettingsMap::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // Integers are written plain, without ".0"; only number_float goes through appendReal.
    case SettingsMap::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case SettingsMap::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case SettingsMap::value_t::number_float: appendReal(out, value.get<double>()); return;
    case SettingsMap::value_t::null:
    case SettingsMap::value_t::discarded:
    case SettingsMap::value_t::binary: out += "null"; return;
  }
}

}  // namespace

std::string encodeSettings(const SettingsMap& settings) {
  std::string out;
  appendValue(out, settings, 0);
  return out;
}

SettingsMap FileSettingsStorage::read() {
  if (!_file) return SettingsMap::object();
  std::ifstream in(*_file, std::ios::binary);
  if (!in) return SettingsMap::object();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return SettingsMap::object();
  return decodeSettings(text.str());
}

void FileSettingsStorage::sleepFor(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

bool FileSettingsStorage::write(const SettingsMap& settings) {
  // Without a path a write succeeds, so the caller drops its pending change.
  if (!_file) return true;
  std::string text;
  try {
    text = encodeSettings(settings);
  } catch (const std::exception&) {
    // Encoding fails only on a non-finite number, and that fails the write before any file is
    // touched.
    return false;
  }
  std::error_code error;
  if (_file->has_parent_path()) {
    // With an error code, an already existing folder is not an error.
    std::filesystem::create_directories(_file->parent_path(), error);
    if (error) return false;
  }
  auto temporary = *_file;
  temporary += ".tmp";
  {
    // trunc overwrites a ".tmp" file left by an earlier failed try.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check makes a failed final flush count as a failed write.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, *_file, error);
  if (!error) return true;
  // The removal's own result is ignored; the write still reports failure.
  std::filesystem::remove(temporary, error);
  return false;
}

bool FileSettingsStorage::writeLast(const SettingsMap& settings) {
  // With 5 tries 125 ms apart, the worst case is five writes and four pauses, and there is no
  // pause after the last failure.
  for (int tried = 1;; ++tried) {
    if (write(settings)) return true;
    if (tried == kWriteTries) return false;
    _pause(kRetryPause);
  }
}

}  // namespace corvantis::state
