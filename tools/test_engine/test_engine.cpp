// A stand-in for the UI engine on Windows, for the host program's tests under Wine (the real engine
// needs Qt for Windows, which is not built here). It implements the engine's C interface with a plain
// child window, reports what it is given on standard error ("engine: ..." lines) and draws a first
// frame. With CORVANTIS_TEST_ENGINE_FAIL=create or =view it fails that step; with
// CORVANTIS_TEST_ENGINE_CLOSE=1 it reports the top-level window's geometry after the first frame, tries
// to make it smaller, reports again and closes it.
#include <windows.h>

#include <shellscalingapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvantis/engine.h"
#include "platform/win32/utf16.hpp"

// Handle for the view: the window is created in corvViewControllerCreate and destroyed in
// corvViewControllerDestroy.
struct CorvView {
  HWND window = nullptr;
};

// Points at the engine's own view, so it stays valid only while that engine lives.
struct CorvPluginRegistrar {
  CorvView* view = nullptr;
};

struct CorvEngine {
  CorvView view;
  // One registrar per plugin name, created on first request and handed out again for later
  // requests of the same name.
  std::map<std::string, std::unique_ptr<CorvPluginRegistrar>, std::less<>> registrars;
  // A one-shot callback: drawFrame clears it and its data before calling it.
  CorvFrameCallback nextFrame = nullptr;
  void* nextFrameData = nullptr;
  // Counted by corvViewControllerHandleTopLevelWindowMessage and reported when the controller is
  // destroyed.
  int offeredMessages = 0;
};

// Owns the engine: destroying the controller deletes the engine, so the host must not destroy that
// engine separately.
struct CorvViewController {
  std::unique_ptr<CorvEngine> engine;
};

namespace {

constexpr const wchar_t* kViewClass = L"CorvantisTestEngineView";
// Private message posted by corvViewControllerForceRedraw; WM_APP values do not clash with system
// messages.
constexpr UINT kDrawFrame = WM_APP + 1;
constexpr COLORREF kPageColour = RGB(0x1E, 0x1F, 0x31);

// The format attribute lets the compiler check each call's arguments against its format string.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  std::fputs("engine: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  // Flushed after every line so each report reaches the stream at once.
  std::fflush(stderr);
}

// A null pointer is reported as "(none)" rather than converted.
std::string utf8(const char16_t* text) { return text ? corvantis::win32::fromUtf16(text) : "(none)"; }

// Needs an exact match, e.g. CORVANTIS_TEST_ENGINE_FAIL=view fails only view creation.
bool failing(const char* step) {
  const char* fail = std::getenv("CORVANTIS_TEST_ENGINE_FAIL");
  return fail && std::string(fail) == step;
}

// The client rectangle's origin is always 0,0, so its right and bottom are the client width and
// height.
void reportTopLevel(HWND root, const char* what) {
  RECT outer{}, client{};
  GetWindowRect(root, &outer);
  GetClientRect(root, &client);
  report("%s: window at (%ld, %ld) size %ldx%ld, client %ldx%ld, %s", what, outer.left, outer.top,
         outer.right - outer.left, outer.bottom - outer.top, client.right, client.bottom,
         IsWindowVisible(root) ? "visible" : "hidden");
}

void drawFrame(HWND window, CorvEngine& engine) {
  RECT area{};
  GetClientRect(window, &area);
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  // Clamped to 1 so a zero-area view, e.g. 0x0, still gets a valid bitmap; the fill and copy of an
  // empty area then do nothing.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, std::max<LONG>(area.right, 1), std::max<LONG>(area.bottom, 1));
  HGDIOBJ previous = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(kPageColour);
  FillRect(memory, &area, brush);
  BitBlt(screen, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
  DeleteObject(brush);
  // The old object goes back into the memory DC before the bitmap is deleted, because a bitmap
  // still selected into a DC cannot be deleted.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  report("frame %ldx%ld drawn", area.right, area.bottom);
  // Both fields are cleared before the call, so the callback fires once and may register a new
  // callback for the next frame.
  if (auto callback = std::exchange(engine.nextFrame, nullptr)) callback(std::exchange(engine.nextFrameData, nullptr));

  const char* close = std::getenv("CORVANTIS_TEST_ENGINE_CLOSE");
  if (close && std::string(close) == "1") {
    // GA_ROOT gives the outermost ancestor of whatever window holds the view at the time of this
    // frame.
    HWND root = GetAncestor(window, GA_ROOT);
    // Buffers of 64 characters: longer class names or titles are cut short, and the calls still
    // null-terminate them.
    wchar_t className[64] = {}, title[64] = {};
    GetClassNameW(root, className, 64);
    GetWindowTextW(root, title, 64);
    // wchar_t is 16 bits on Windows, so these buffers can be read as UTF-16 text.
    report("top-level window of class %s, title %s", utf8(reinterpret_cast<const char16_t*>(className)).c_str(),
           utf8(reinterpret_cast<const char16_t*>(title)).c_str());
    reportTopLevel(root, "first frame");
    // Asks for 200x100; the second report shows what size the window actually accepted.
    SetWindowPos(root, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    reportTopLevel(root, "made smaller");
    // Posted rather than sent, so the close runs after this frame's handling returns.
    PostMessageW(root, WM_CLOSE, 0, 0);
  }
}

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_NCCREATE stores the pointer; messages that arrive earlier see no engine, hence
  // the check at kDrawFrame.
  auto* engine = reinterpret_cast<CorvEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      // lpCreateParams is the CorvEngine passed as the last CreateWindowExW argument; the break
      // lets DefWindowProcW allow creation to continue.
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Fills only the invalid region, and EndPaint validates it so WM_PAINT stops repeating.
      HDC dc = BeginPaint(window, &paint);
      HBRUSH brush = CreateSolidBrush(kPageColour);
      FillRect(dc, &paint.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(window, &paint);
      return 0;
    }
    case kDrawFrame:
      if (engine) drawFrame(window, *engine);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

extern "C" {

CorvEngineRef corvEngineCreate(const CorvEngineProjectSettings* settings) {
  // A null settings pointer fails the same way as a requested failure.
  if (!settings || failing("create")) {
    report("not created");
    return nullptr;
  }
  std::string arguments;
  for (int i = 0; i < settings->entryArgumentCount; ++i) {
    // Joined with "|", e.g. {"a", "b"} gives "a|b"; a count of 0 leaves the brackets empty.
    arguments += (i ? "|" : "") + std::string(settings->entryArguments[i]);
  }
  report("assets=%s", utf8(settings->assetsPath).c_str());
  report("icu=%s", utf8(settings->icuDataPath).c_str());
  report("app=%s", utf8(settings->appLibraryPath).c_str());
  report("entry=%s", settings->entryPointName ? settings->entryPointName : "(none)");
  report("arguments=%d [%s]", settings->entryArgumentCount, arguments.c_str());
  report("ui_thread_policy=%d renderer=%d settings=%d,%d,%d", settings->uiThreadPolicy, settings->renderer,
         settings->setting0, settings->setting2, settings->setting4);
  return new CorvEngine;
}

void corvEngineDestroy(CorvEngineRef engine) { delete engine; }

CorvViewControllerRef corvViewControllerCreate(int width, int height, CorvEngineRef engine) {
  // Ownership is taken first, so every failing return below also frees the engine.
  std::unique_ptr<CorvEngine> owned(engine);
  report("view %dx%d", width, height);
  if (!owned || failing("view")) return nullptr;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW viewClass{};
  viewClass.lpfnWndProc = viewProc;
  viewClass.hInstance = instance;
  viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  viewClass.lpszClassName = kViewClass;
  RegisterClassW(&viewClass);  // fails harmlessly when a second view registers it again
  owned->view.window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                                       height, HWND_MESSAGE, nullptr, instance, owned.get());
  if (!owned->view.window) return nullptr;
  return new CorvViewController{std::move(owned)};
}

void corvViewControllerDestroy(CorvViewControllerRef controller) {
  if (!controller) return;
  // engine is always set here, because only a successful create makes a controller.
  report("destroyed after %d offered messages", controller->engine->offeredMessages);
  // The window goes before the engine, since viewProc reaches the engine through GWLP_USERDATA.
  DestroyWindow(controller->engine->view.window);
  delete controller;
}

CorvEngineRef corvViewControllerGetEngine(CorvViewControllerRef controller) {
  return controller ? controller->engine.get() : nullptr;
}

CorvViewRef corvViewControllerGetView(CorvViewControllerRef controller) {
  // The view lives inside the engine and so stays valid until the controller is destroyed.
  return controller ? &controller->engine->view : nullptr;
}

void corvViewControllerForceRedraw(CorvViewControllerRef controller) {
  if (!controller) return;
  // FALSE skips the background erase; the posted kDrawFrame is retrieved before the resulting
  // WM_PAINT.
  InvalidateRect(controller->engine->view.window, nullptr, FALSE);
  PostMessageW(controller->engine->view.window, kDrawFrame, 0, 0);
}

bool corvViewControllerHandleTopLevelWindowMessage(CorvViewControllerRef controller, void*, uint32_t, uintptr_t,
                                                   intptr_t, intptr_t*) {
  // Returns false every time, so the host handles each message itself.
  if (controller) ++controller->engine->offeredMessages;
  return false;
}

void* corvViewGetWindow(CorvViewRef view) { return view ? view->window : nullptr; }

CorvPluginRegistrarRef corvEngineGetRegistrarForPlugin(CorvEngineRef engine, const char* pluginName) {
  if (!engine || !pluginName) return nullptr;
  report("registrar for %s", pluginName);
  // operator[] inserts an empty entry for a new name, which the next line fills.
  auto& registrar = engine->registrars[pluginName];
  if (!registrar) registrar = std::make_unique<CorvPluginRegistrar>(CorvPluginRegistrar{&engine->view});
  return registrar.get();
}

void corvEngineSetNextFrameCallback(CorvEngineRef engine, CorvFrameCallback callback, void* userData) {
  if (!engine) return;
  // A later call replaces a callback that has not fired yet.
  engine->nextFrame = callback;
  engine->nextFrameData = userData;
}

void corvEngineReloadSystemFonts(CorvEngineRef) { report("system fonts reloaded"); }

CorvViewRef corvPluginRegistrarGetView(CorvPluginRegistrarRef registrar) { return registrar ? registrar->view : nullptr; }

void corvPluginRegistrarDeliverDroppedFiles(CorvPluginRegistrarRef, const char* const* paths, int count) {
  // A count of zero or less reports nothing.
  for (int i = 0; i < count; ++i) report("dropped %s", paths[i]);
}

// A null argument flushes every open output stream.
void corvEngineResyncOutputStreams(void) { std::fflush(nullptr); }

uint32_t corvEngineGetDpiForMonitor(void* monitor) {
  UINT x = 0, y = 0;
  const uint32_t dpi =
      GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y) == S_OK && x ? x : 96;
  report("monitor dpi %u", dpi);
  return dpi;
}

}  // extern "C"
