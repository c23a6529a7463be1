/*
 * Tests host start-up without a real environment or window: each Win32 call is replaced by a fake
 * (a table for GetEnvironmentVariableW, lambdas for the window-rectangle adjustments), and
 * diagnostic lines are collected into one string. The tests cover how each variable is parsed or
 * rejected and what it logs, how readHostStart bundles the settings and in which order it logs
 * them, and the C view of those settings. They also cover UTF-8 conversion of arguments, the outer
 * window size for a client area, and fitting a window into a monitor's work area.
 */
#include "host/host_setup.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/win32/utf16.hpp"

namespace corvantis::host {
namespace {

// GetEnvironmentVariableW over a table.
win32::EnvironmentVariableW environmentOf(std::map<std::u16string, std::u16string> values) {
  // Keeps the GetEnvironmentVariableW contract. A missing or empty value returns 0. A buffer that
  // is too small returns the size needed including the terminator, e.g. "1400x870" with size 8
  // returns 9. Otherwise the value is copied with its terminator and its length without the
  // terminator is returned, e.g. 8 for size 9.
  return [values = std::move(values)](const win32::Wchar* name, win32::Wchar* buffer, win32::Dword size) -> win32::Dword {
    const auto found = values.find(name);
    if (found == values.end() || found->second.empty()) return 0;
    const auto& value = found->second;
    if (value.size() >= size) return static_cast<win32::Dword>(value.size() + 1);
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = 0;
    return static_cast<win32::Dword>(value.size());
  };
}

struct Lines {
  std::string text;
  DiagnosticLine sink() {
    // The sink captures this, so the Lines must outlive every call that is given the sink. Lines
    // are appended with no separator; each expected line carries its own "\n".
    return [this](const std::string& line) { text += line; };
  }
};

TEST(HostSetup, WindowSizeVariable) {
  constexpr const char* kIgnored = "SERVO_DIAGNOSTIC invalid window size ignored\n";
  constexpr const char* kDefault = "SERVO_DIAGNOSTIC client_size=1400x870\n";
  struct Case {
    std::optional<std::u16string> value;
    ClientSize size;
    std::string lines;
  };
  // The table sets the accepted ranges: width 1400 to 3840 and height 870 to 2160, inclusive at
  // both ends. Only a lowercase x is accepted, with nothing after the height. A rejected value
  // logs the invalid line and then the default line, and it expects a value-initialised
  // ClientSize. A valid value logs only its own size line.
  const std::vector<Case> cases = {
      {std::nullopt, {1400, 870}, kDefault},
      {u"3840x2160", {3840, 2160}, "SERVO_DIAGNOSTIC client_size=3840x2160\n"},
      {u"1400x870", {1400, 870}, kDefault},
      {u"+1600x 0900", {1600, 900}, "SERVO_DIAGNOSTIC client_size=1600x900\n"},  // as "%u" reads them
      {u"3841x2160", {}, std::string(kIgnored) + kDefault},
      {u"1600x2161", {}, std::string(kIgnored) + kDefault},
      {u"1399x870", {}, std::string(kIgnored) + kDefault},
      {u"1600x869", {}, std::string(kIgnored) + kDefault},
      {u"1600X900", {}, std::string(kIgnored) + kDefault},
      {u"1600x900 ", {}, std::string(kIgnored) + kDefault},
      {u"1600x900x", {}, std::string(kIgnored) + kDefault},
      {u"1600 x900", {}, std::string(kIgnored) + kDefault},
      {u"1600", {}, std::string(kIgnored) + kDefault},
      {u"x900", {}, std::string(kIgnored) + kDefault},
      {u"-1600x900", {}, std::string(kIgnored) + kDefault},
      {u"4294968896x900", {}, std::string(kIgnored) + kDefault},  // 2^32 + 1600 must not wrap into range
      {u"00000000000000000001600x900", {1600, 900}, "SERVO_DIAGNOSTIC client_size=1600x900\n"},  // 27 characters
      {std::u16string(32, u'1'), {}, std::string(kIgnored) + kDefault},
      {u"0000000000000000000000001600x900", {}, std::string(kIgnored) + kDefault},  // 32: too long
  };
  for (const auto& c : cases) {
    std::map<std::u16string, std::u16string> values;
    // For the unset case the map stays empty, so the fake returns 0.
    if (c.value) values[u"SERVO_DIAGNOSTIC_WINDOW"] = *c.value;
    Lines lines;
    EXPECT_EQ(clientSizeFromEnvironment(environmentOf(values), lines.sink()), c.size)
        << win32::fromUtf16(c.value.value_or(u"(unset)"));
    EXPECT_EQ(lines.text, c.lines) << win32::fromUtf16(c.value.value_or(u"(unset)"));
  }
}

TEST(HostSetup, RendererAndUiThreadVariables) {
  constexpr const char* kSkia = "SERVO_DIAGNOSTIC renderer=skia\n";
  constexpr const char* kBadRenderer = "SERVO_DIAGNOSTIC invalid renderer ignored\n";
  constexpr const char* kBadPolicy = "SERVO_DIAGNOSTIC invalid UI thread policy ignored\n";
  struct Case {
    std::optional<std::u16string> value;
    int result;
    std::string lines;
  };
  // Only the exact lowercase names are accepted. Anything else logs the invalid line and falls
  // back to skia, and the chosen renderer is always logged, even when the variable is unset.
  const std::vector<Case> renderers = {
      {std::nullopt, kRendererSkia, kSkia},
      {u"skia", kRendererSkia, kSkia},
      {u"kestrane", kRendererOwn, "SERVO_DIAGNOSTIC renderer=kestrane\n"},
      {u"Skia", kRendererSkia, std::string(kBadRenderer) + kSkia},
      {u"kestrane ", kRendererSkia, std::string(kBadRenderer) + kSkia},
      {u"kestrane0123456", kRendererSkia, std::string(kBadRenderer) + kSkia},   // 15: fits, not a value
      {u"kestrane01234567", kRendererSkia, std::string(kBadRenderer) + kSkia},  // 16: too long
  };
  for (const auto& c : renderers) {
    std::map<std::u16string, std::u16string> values;
    if (c.value) values[u"SERVO_DIAGNOSTIC_RENDERER"] = *c.value;
    Lines lines;
    EXPECT_EQ(rendererFromEnvironment(environmentOf(values), lines.sink()), c.result);
    EXPECT_EQ(lines.text, c.lines);
  }
  // Unlike the renderer, an unset policy logs nothing, and an invalid one logs only the invalid
  // line, with no fallback line after it.
  const std::vector<Case> policies = {
      {std::nullopt, kUiThreadNone, ""},
      {u"separate", kUiThreadSeparate, "SERVO_DIAGNOSTIC ui_thread=separate\n"},
      {u"merged", kUiThreadMerged, "SERVO_DIAGNOSTIC ui_thread=merged\n"},
      {u"Merged", kUiThreadNone, kBadPolicy},
      {u"separate12345678", kUiThreadNone, kBadPolicy},  // 16: too long
  };
  for (const auto& c : policies) {
    std::map<std::u16string, std::u16string> values;
    if (c.value) values[u"SERVO_DIAGNOSTIC_UI_THREAD"] = *c.value;
    Lines lines;
    EXPECT_EQ(uiThreadPolicyFromEnvironment(environmentOf(values), lines.sink()), c.result);
    EXPECT_EQ(lines.text, c.lines);
  }
}

TEST(HostSetup, StartUpDescribesTheBundleInOrder) {
  Lines lines;
  const auto start = readHostStart(
      environmentOf({{u"SERVO_DIAGNOSTIC_UI_THREAD", u"merged"}, {u"SERVO_DIAGNOSTIC_WINDOW", u"1920x1080"}}),
      {"--port", "COM3"}, lines.sink());
  // The log order is fixed by readHostStart (renderer, UI thread, window size), not by the map.
  // The renderer line appears although its variable is unset.
  EXPECT_EQ(lines.text,
            "SERVO_DIAGNOSTIC renderer=skia\nSERVO_DIAGNOSTIC ui_thread=merged\n"
            "SERVO_DIAGNOSTIC client_size=1920x1080\n");
  EXPECT_EQ(start.settings.assetsPath, u"data\\quenlow_assets");
  EXPECT_EQ(start.settings.icuDataPath, u"data\\icudtl.dat");
  EXPECT_EQ(start.settings.appLibraryPath, u"data\\app.so");
  EXPECT_EQ(start.settings.entryPointName, "");
  EXPECT_EQ(start.settings.entryArguments, (std::vector<std::string>{"--port", "COM3"}));
  EXPECT_EQ(start.clientSize, (ClientSize{1920, 1080}));

  // EngineProjectView presents the same settings as a CorvEngineProjectSettings struct. The checks
  // below compare it with the fields read above.
  const EngineProjectView view(start.settings);
  const CorvEngineProjectSettings& c = *view.get();
  EXPECT_EQ(std::u16string(c.appLibraryPath), u"data\\app.so");
  ASSERT_EQ(c.entryArgumentCount, 2);
  EXPECT_STREQ(c.entryArguments[1], "COM3");
  EXPECT_EQ(c.uiThreadPolicy, kUiThreadMerged);
  EXPECT_EQ(c.renderer, kRendererSkia);
  // The OR is 0 only if all three fields are 0.
  EXPECT_EQ(c.setting0 | c.setting2 | c.setting4, 0);
}

TEST(HostSetup, ArgumentsToUtf8) {
  EXPECT_EQ(WideToUtf8(nullptr), "");
  EXPECT_EQ(WideToUtf8(u"串口 COM3"), "串口 COM3");
  // One unpaired surrogate empties the whole result rather than dropping a single character.
  EXPECT_EQ(WideToUtf8(u"a\xD800" "b"), "");  // an unpaired surrogate does not convert
  const std::u16string longest(32767, u'a');
  // The input is cut at 32767 UTF-16 units: 32770 units give exactly 32767 bytes.
  EXPECT_EQ(WideToUtf8((longest + u"bcd").c_str()), std::string(32767, 'a'));

  EXPECT_EQ(entryArguments(std::nullopt), std::vector<std::string>{});
  // The first element is dropped as the program name. An element that does not convert becomes ""
  // but keeps its place, so later arguments do not shift.
  EXPECT_EQ(entryArguments(std::vector<std::u16string>{u"Corvantis.exe", u"-x", u"\xDC00", u"é"}),
            (std::vector<std::string>{"-x", "", "é"}));
  const char* argv[] = {"Corvantis", "--a", "\xFF", "串口"};
  // The narrow overload follows the same rules: argv[0] is dropped and the invalid byte 0xFF
  // becomes "".
  EXPECT_EQ(entryArguments(4, argv), (std::vector<std::string>{"--a", "", "串口"}));
}

TEST(HostSetup, WindowSizeForClientAddsOnePixelAndFallsBack) {
  win32::Dword seenStyle = 0;
  unsigned seenDpi = 0;
  // A frame of 8 pixels each side and a 30-pixel caption at 96 DPI, scaled by the DPI.
  const AdjustWindowRectForDpi forDpi = [&](win32::Rect* rect, win32::Dword style, win32::Bool menu,
                                            win32::Dword exStyle, unsigned dpi) -> win32::Bool {
    seenStyle = style, seenDpi = dpi;
    // Returning failure for a menu or an extended style means a successful result also shows that
    // both were passed as zero.
    if (menu || exStyle) return 0;
    const int frame = 8 * static_cast<int>(dpi) / 96, caption = 30 * static_cast<int>(dpi) / 96;
    *rect = {rect->left - frame, rect->top - frame - caption, rect->right + frame, rect->bottom + frame};
    return 1;
  };
  const AdjustWindowRect plain = [](win32::Rect* rect, win32::Dword, win32::Bool, win32::Dword) -> win32::Bool {
    *rect = {rect->left - 8, rect->top - 38, rect->right + 8, rect->bottom + 8};
    return 1;
  };
  // One pixel is added to each client side before the adjustment. At 144 DPI the frame is 8*144/96
  // = 12 and the caption is 30*144/96 = 45, so 2100 x 1305 becomes 2101+24 by 1306+24+45.
  EXPECT_EQ(WindowSizeForClient(2100, 1305, 144, forDpi, plain), (WindowSize{2101 + 24, 1306 + 24 + 45}));
  EXPECT_EQ(seenStyle, kOverlappedWindowStyle);
  EXPECT_EQ(seenDpi, 144u);
  // Missing, or failing: the DPI-unaware call from the unadjusted rectangle.
  EXPECT_EQ(WindowSizeForClient(1400, 870, 144, {}, plain), (WindowSize{1401 + 16, 871 + 46}));
  const AdjustWindowRectForDpi failing = [](win32::Rect* rect, win32::Dword, win32::Bool, win32::Dword, unsigned) {
    rect->right = 5;  // a failed call may leave the rectangle changed
    return win32::Bool{0};
  };
  // The result matches the missing case, so the fallback starts again from the original rectangle
  // rather than the one the failed call changed to right = 5.
  EXPECT_EQ(WindowSizeForClient(1400, 870, 144, failing, plain), (WindowSize{1401 + 16, 871 + 46}));

  EXPECT_EQ(scaleForDpi(kOriginX, 144), 60);
  EXPECT_EQ(scaleForDpi(kOriginY, 144), 45);
  // The scaling is value*dpi/96, e.g. 1400*120/96 = 1750.
  EXPECT_EQ(scaleForDpi(1400, 120), 1750);
  EXPECT_EQ(scaleForDpi(870, 120), 1087);  // 1087.5 truncated
}

TEST(HostSetup, TheWindowFitsTheWorkAreaOfCommonLaptopScreens) {
  // Outer sizes of the 1400 x 870 client area at each scale, with a 48-pixel task bar at 100 % (scaled).
  struct Case {
    const char* what;
    int x, y;
    WindowSize outer;
    win32::Rect work;
    WindowPlacement expected;
  };
  const std::vector<Case> cases = {
      {"1920 x 1080 at 100 %: the design size", 40, 30, {1417, 917}, {0, 0, 1920, 1032}, {40, 30, {1417, 917}}},
      {"1366 x 768 at 100 %", 40, 30, {1417, 917}, {0, 0, 1366, 728}, {0, 0, {1366, 728}}},
      {"1920 x 1080 at 125 %", 50, 37, {1759, 1120}, {0, 0, 1920, 1020}, {50, 0, {1759, 1020}}},
      {"1920 x 1080 at 150 %", 60, 45, {2111, 1344}, {0, 0, 1920, 1008}, {0, 0, {1920, 1008}}},
      {"2880 x 1800 at 200 %", 80, 60, {2818, 1792}, {0, 0, 2880, 1704}, {62, 0, {2818, 1704}}},
      {"a second monitor left of the first, task bar on top", -1880, 30, {1417, 917}, {-1920, 40, 0, 1080},
       {-1880, 40, {1417, 917}}},
      {"sticking out right and below: moved in", 900, 500, {1417, 917}, {0, 0, 1920, 1040}, {503, 123, {1417, 917}}},
      {"an empty work area still gives a window", 40, 30, {1417, 917}, {0, 0, 0, 0}, {0, 0, {1, 1}}},
  };
  for (const auto& c : cases) {
    // Rules shown by the table. A dimension larger than the work area is cut to it and placed at
    // its start: 1417 > 1366 gives width 1366 at x 0. A window that fits but sticks out is moved
    // in: 900+1417 = 2317 > 1920 gives 1920-1417 = 503. A window starting above the area moves to
    // its top: 30 becomes 40. An empty area still yields a 1 x 1 window at 0,0.
    EXPECT_EQ(FitWorkArea(c.x, c.y, c.outer, c.work), c.expected) << c.what;
    // The overload without a position returns only the fitted size, which must equal the size from
    // the full fit.
    EXPECT_EQ(FitWorkArea(c.outer, c.work), c.expected.size) << c.what;
  }
}

}  // namespace
}  // namespace corvantis::host
