/*
 * Turns start-up inputs into engine settings and window geometry: bundle paths from the data
 * folder, renderer and UI-thread choices and a client size from diagnostic environment variables,
 * and entry arguments converted to UTF-8. It also scales window sizes for DPI and clamps them to a
 * work area. readHostStart runs the readers in a fixed order, so their diagnostic lines appear
 * renderer first, then UI thread, then client size. Each environment reader uses readVariable with
 * a small fixed buffer and treats an over-long value as invalid rather than truncating it. The
 * window helpers take the adjust calls as functions, so each platform supplies its own.
 */
#include "host/host_setup.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/win32/utf16.hpp"

namespace corvantis::host {
namespace {

// Every accepted value of these variables is eight characters or fewer and fits with room to
// spare; longer text reads as too long.
constexpr win32::Dword kShortValue = 16;   // renderer and UI-thread values, NUL included
constexpr win32::Dword kWindowValue = 32;  // the window size value, NUL included
constexpr std::size_t kMostUnits = 32767;  // the longest text the wide-character calls take

struct EnvironmentValue {
  bool set = false;
  bool tooLong = false;
  std::u16string text;
};

// Read into a buffer of `capacity` wide characters: a value that needs all of them or more is too long.
EnvironmentValue readVariable(const win32::EnvironmentVariableW& environment, const char16_t* name,
                              win32::Dword capacity) {
  std::u16string buffer(capacity, u'\0');
  const win32::Dword length = environment(name, buffer.data(), capacity);
  // A zero length reads as not set, so a variable with empty text counts as unset too.
  if (length == 0) return {};
  // With capacity 16, a 15-character value returns 15 and fits; a 16-character value cannot fit
  // with its NUL, and the call reports a length of at least 16.
  if (length >= capacity) return {true, true, {}};
  buffer.resize(length);
  return {true, false, std::move(buffer)};
}

// The characters C's isspace accepts: space, and tab through carriage return.
bool isScanfSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One "%u": blanks, an optional plus sign, then digits. A minus sign would wrap the number and an
// overflow would saturate or wrap it; both are read as out of range.
std::optional<unsigned long long> readUnsigned(std::u16string_view text, std::size_t& at) {
  while (at < text.size() && isScanfSpace(text[at])) ++at;
  if (at < text.size() && text[at] == u'-') return std::nullopt;
  if (at < text.size() && text[at] == u'+') ++at;
  const std::size_t first = at;
  unsigned long long value = 0;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    // Clamped at UINT_MAX + 1 so that a long run of digits cannot overflow the 64-bit value; the
    // clamp is above every range limit and is rejected later. For "99999999999" the value stops at
    // 4294967296.
    value = std::min<unsigned long long>(value * 10 + (text[at] - u'0'), std::numeric_limits<unsigned>::max() + 1ULL);
    ++at;
  }
  // No digits after the blanks and sign means the match failed.
  if (at == first) return std::nullopt;
  return value;
}

}  // namespace

EngineProjectSettings EngineProjectSettings::forDataFolder(std::u16string_view dataFolder) {
  EngineProjectSettings settings;
  const std::u16string folder(dataFolder);
  settings.assetsPath = folder + u"\\quenlow_assets";
  settings.icuDataPath = folder + u"\\icudtl.dat";
  settings.appLibraryPath = folder + u"\\app.so";
  return settings;
}

EngineProjectView::EngineProjectView(const EngineProjectSettings& settings) {
  // _arguments is filled before _settings takes its data() pointer, since pushing afterwards could
  // move the array.
  for (const auto& argument : settings.entryArguments) _arguments.push_back(argument.c_str());
  _settings = CorvEngineProjectSettings{settings.assetsPath.c_str(),
                                        settings.icuDataPath.c_str(),
                                        settings.appLibraryPath.c_str(),
                                        settings.entryPointName.c_str(),
                                        static_cast<int>(_arguments.size()),
                                        _arguments.data(),
                                        settings.setting0,
                                        settings.uiThreadPolicy,
                                        settings.setting2,
                                        settings.renderer,
                                        settings.setting4};
}

int rendererFromEnvironment(const win32::EnvironmentVariableW& environment, const DiagnosticLine& line) {
  const auto value = readVariable(environment, u"SERVO_DIAGNOSTIC_RENDERER", kShortValue);
  // Only this exact text selects the own renderer; anything else, including an unset variable,
  // falls back to Skia.
  if (value.set && !value.tooLong && value.text == u"kestrane") {
    line("SERVO_DIAGNOSTIC renderer=kestrane\n");
    return kRendererOwn;
  }
  // An unset variable or exactly "skia" writes nothing here; every path through this branch ends
  // with the renderer=skia line.
  if (value.set && (value.tooLong || value.text != u"skia")) line("SERVO_DIAGNOSTIC invalid renderer ignored\n");
  line("SERVO_DIAGNOSTIC renderer=skia\n");
  return kRendererSkia;
}

int uiThreadPolicyFromEnvironment(const win32::EnvironmentVariableW& environment, const DiagnosticLine& line) {
  const auto value = readVariable(environment, u"SERVO_DIAGNOSTIC_UI_THREAD", kShortValue);
  if (!value.set) return kUiThreadNone;
  if (!value.tooLong && value.text == u"separate") {
    line("SERVO_DIAGNOSTIC ui_thread=separate\n");
    return kUiThreadSeparate;
  }
  if (!value.tooLong && value.text == u"merged") {
    line("SERVO_DIAGNOSTIC ui_thread=merged\n");
    return kUiThreadMerged;
  }
  line("SERVO_DIAGNOSTIC invalid UI thread policy ignored\n");
  return kUiThreadNone;
}

std::optional<ClientSize> parseClientSize(std::u16string_view text) {
  std::size_t at = 0;
  const auto width = readUnsigned(text, at);
  // The width must be followed directly by x: "1920x1080" passes and "1920 x1080" fails, while
  // "1920x 1080" passes because readUnsigned skips blanks before the height.
  if (!width || at >= text.size() || text[at] != u'x') return std::nullopt;
  ++at;
  const auto height = readUnsigned(text, at);
  if (!height || at != text.size()) return std::nullopt;  // "%c" matched: something follows
  // The range check runs on the unsigned values before the cast, so the int conversion cannot
  // overflow; "800x600" is rejected for being under 1400 wide.
  if (*width < kMinClientWidth || *width > kMaxClientWidth || *height < kMinClientHeight ||
      *height > kMaxClientHeight) {
    return std::nullopt;
  }
  return ClientSize{static_cast<int>(*width), static_cast<int>(*height)};
}

ClientSize clientSizeFromEnvironment(const win32::EnvironmentVariableW& environment, const DiagnosticLine& line) {
  const auto value = readVariable(environment, u"SERVO_DIAGNOSTIC_WINDOW", kWindowValue);
  ClientSize size;
  if (value.set) {
    // An over-long value is never parsed; it and a malformed one both leave the default 1400x870.
    const auto parsed = value.tooLong ? std::nullopt : parseClientSize(value.text);
    if (parsed) {
      size = *parsed;
    } else {
      line("SERVO_DIAGNOSTIC invalid window size ignored\n");
    }
  }
  // 64 bytes hold the prefix and two in-range numbers of at most four digits each.
  char text[64];
  std::snprintf(text, sizeof text, "SERVO_DIAGNOSTIC client_size=%ux%u\n", static_cast<unsigned>(size.width),
                static_cast<unsigned>(size.height));
  line(text);
  return size;
}

std::string WideToUtf8(const win32::Wchar* text) {
  if (!text) return {};
  std::u16string_view view(text);
  // Longer text is cut to its first 32767 units before conversion.
  if (view.size() > kMostUnits) view = view.substr(0, kMostUnits);
  return win32::fromUtf16Strict(view).value_or(std::string());
}

std::vector<std::string> entryArguments(const std::optional<std::vector<std::u16string>>& commandLine) {
  std::vector<std::string> arguments;
  if (!commandLine) return arguments;
  // Index 0 is the program's name and is skipped.
  for (std::size_t i = 1; i < commandLine->size(); ++i) arguments.push_back(WideToUtf8((*commandLine)[i].c_str()));
  return arguments;
}

std::vector<std::string> entryArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const auto wide = win32::toUtf16Strict(argv[i]);
    // An argument that is not valid UTF-8 keeps its place as an empty string, so the arguments
    // after it keep their positions.
    arguments.push_back(wide ? WideToUtf8(wide->c_str()) : std::string());
  }
  return arguments;
}

HostStart readHostStart(const win32::EnvironmentVariableW& environment, std::vector<std::string> arguments,
                        const DiagnosticLine& line, std::u16string_view dataFolder) {
  HostStart start{EngineProjectSettings::forDataFolder(dataFolder), {}};
  start.settings.renderer = rendererFromEnvironment(environment, line);
  start.settings.uiThreadPolicy = uiThreadPolicyFromEnvironment(environment, line);
  start.settings.entryArguments = std::move(arguments);
  start.clientSize = clientSizeFromEnvironment(environment, line);
  return start;
}

// At 144 DPI, 1400 scales by 1.5 to 2100; at 120 DPI, 870 * 1.25 = 1087.5 truncates to 1087.
int scaleForDpi(int value, unsigned dpi) { return static_cast<int>(value * (dpi / static_cast<double>(kDefaultDpi))); }

WindowSize WindowSizeForClient(int width, int height, unsigned dpi, const AdjustWindowRectForDpi& forDpi,
                               const AdjustWindowRect& plain) {
  // The rectangle starts as the client area plus one in each direction, and the adjust calls grow
  // it by the frame.
  win32::Rect rect{0, 0, width + 1, height + 1};
  const bool adjusted = forDpi && forDpi(&rect, kOverlappedWindowStyle, 0, 0, dpi) != 0;
  if (!adjusted) {
    // Reset because a failed DPI call may have changed the rectangle.
    rect = {0, 0, width + 1, height + 1};
    plain(&rect, kOverlappedWindowStyle, 0, 0);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

WindowSize FitWorkArea(WindowSize size, const win32::Rect& work) {
  // Each side is the smaller of the design size and the work area's, never below 1; a width of
  // 2100 in a 1920-wide work area gives 1920.
  return {std::max(1, std::min(size.width, work.right - work.left)),
          std::max(1, std::min(size.height, work.bottom - work.top))};
}

WindowPlacement FitWorkArea(int x, int y, WindowSize size, const win32::Rect& work) {
  const WindowSize fitted = FitWorkArea(size, work);
  // x is first pulled left so the window ends at the right edge, then held at or right of the left
  // edge: a work area of 0..1920, width 1920 and x 40 give 0.
  return {std::max<int>(work.left, std::min(x, work.right - fitted.width)),
          std::max<int>(work.top, std::min(y, work.bottom - fitted.height)), fitted};
}

}  // namespace corvantis::host
