/*
 * Provides the native top-level window the Win32 host builds on. OpenWindow registers the class
 * when it is not registered, sizes the outer window from a client size at the origin monitor's
 * DPI, clamps it to the work area and creates it with this object as the creation parameter. The
 * window procedure stores that pointer on WM_NCCREATE and routes later messages to the virtual
 * HandleWindowMessage. The base handler keeps one child window filling the client area, sets the
 * minimum tracking size, and follows DPI and theme changes. A static count of live objects decides
 * when the class is unregistered.
 */
#include "host/win32/win32_window.hpp"

#include <dwmapi.h>

#include <optional>

#include "corvantis/engine.h"
#include "host/host_setup.hpp"

namespace corvantis::host {
namespace {

constexpr const wchar_t* kWindowClassName = L"QUENLOW_RUNNER_WIN32_WINDOW";
constexpr int kIconId = 101;
constexpr DWORD kImmersiveDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
static_assert(WS_OVERLAPPEDWINDOW == kOverlappedWindowStyle);

using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);

// Older systems lack the DPI-aware call: looked up at run time.
WindowSize OuterSizeForClient(int width, int height, unsigned dpi) {
  // Left empty when the call is absent, which makes WindowSizeForClient use AdjustWindowRectEx
  // alone.
  AdjustWindowRectForDpi forDpi;
  if (HMODULE user32 = GetModuleHandleW(L"User32.dll")) {
    if (auto adjust = reinterpret_cast<AdjustWindowRectExForDpiFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")))) {
      forDpi = [adjust](win32::Rect* rect, win32::Dword style, win32::Bool menu, win32::Dword exStyle, unsigned d) {
        return adjust(reinterpret_cast<RECT*>(rect), style, menu, exStyle, d);
      };
    }
  }
  return WindowSizeForClient(width, height, dpi, forDpi,
                             [](win32::Rect* rect, win32::Dword style, win32::Bool menu, win32::Dword exStyle) {
                               return AdjustWindowRectEx(reinterpret_cast<RECT*>(rect), style, menu, exStyle);
                             });
}

void EnableFullDpiSupportIfAvailable(HWND window) {
  // Held by a reference of its own, released below once the call is made.
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (!user32) return;
  if (auto enable = reinterpret_cast<EnableNonClientDpiScalingFn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")))) {
    // Reached from WM_NCCREATE, before the non-client area is computed.
    enable(window);
  }
  FreeLibrary(user32);
}

unsigned DpiOfMonitorOf(HWND window) {
  return corvEngineGetDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

// The monitor's work area; none when the system cannot tell.
std::optional<win32::Rect> WorkAreaOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // A null monitor or a failed query yields none, and callers then skip the clamp.
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return win32::Rect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

// Posted on a DPI change: by the time it arrives the child tree has handled the change too (Qt scales its
// native child by the DPI ratio then, on top of the size the host already gave it).
constexpr UINT kFitChildMessage = WM_APP + 0x49;

}  // namespace

// Counts constructed objects, not open windows; the class stays registered while any object
// remains.
int Win32Window::s_liveWindows = 0;
bool Win32Window::s_classRegistered = false;

Win32Window::Win32Window() { ++s_liveWindows; }

Win32Window::~Win32Window() {
  --s_liveWindows;
  ReleaseWindow();
}

bool Win32Window::OpenWindow(const std::wstring& title, const Point& origin, const Size& size) {
  // A second call first destroys any window this object already holds.
  ReleaseWindow();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!s_classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = RunnerWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassW(&windowClass);
    s_classRegistered = true;
  }
  // The DPI comes from the monitor nearest the unscaled origin, and the origin is then scaled by
  // it: at 144 DPI, (40, 30) becomes (60, 45).
  HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  const unsigned dpi = corvEngineGetDpiForMonitor(monitor);
  const auto outer = OuterSizeForClient(scaleForDpi(size.width, dpi), scaleForDpi(size.height, dpi), dpi);
  WindowPlacement placement{scaleForDpi(origin.x, dpi), scaleForDpi(origin.y, dpi), outer};
  if (const auto work = WorkAreaOf(monitor)) placement = FitWorkArea(placement.x, placement.y, outer, *work);
  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, placement.x, placement.y,
                                placement.size.width, placement.size.height, nullptr, nullptr, instance, this);
  if (!window) return false;
  ApplyTitleBarTheme(window);
  // A false from OnWindowCreated leaves the window created but reports failure to the caller.
  return OnWindowCreated();
}

void Win32Window::ShowWindowNormal() { ShowWindow(_window, SW_SHOWNORMAL); }

RECT Win32Window::ClientArea() const {
  RECT area{};
  GetClientRect(_window, &area);
  return area;
}

void Win32Window::AttachChildContent(HWND child) {
  _child = child;
  // Reparented into this window, then sized to the client area and given focus.
  SetParent(child, _window);
  FitChildContent();
  SetFocus(child);
}

void Win32Window::FitChildContent() {
  if (!_child) return;
  const RECT area = ClientArea();
  MoveWindow(_child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

LRESULT CALLBACK Win32Window::RunnerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message to carry the creation parameter; any message that arrives
  // before GWLP_USERDATA is set goes to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    EnableFullDpiSupportIfAvailable(window);
    // _window is set here, before CreateWindowExW returns, so handlers of early messages can use
    // it.
    static_cast<Win32Window*>(create->lpCreateParams)->_window = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (auto* object = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return object->HandleWindowMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Cleared before ReleaseWindow, so that ReleaseWindow does not call DestroyWindow on a
      // window already being destroyed.
      _window = nullptr;
      ReleaseWindow();
      if (_quitOnClose) PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      // A minimised window has no client area: the view keeps its size for the restore.
      if (wparam != SIZE_MINIMIZED) FitChildContent();
      return 0;
    case kFitChildMessage:
      FitChildContent();
      return 0;
    case WM_ACTIVATE:
      if (_child) SetFocus(_child);
      return 0;
    case WM_GETMINMAXINFO: {
      // The smallest window at the current DPI, within the work area; the diagnostic window size does not
      // change it.
      const unsigned dpi = DpiOfMonitorOf(window);
      auto smallest = OuterSizeForClient(scaleForDpi(kMinClientWidth, dpi), scaleForDpi(kMinClientHeight, dpi), dpi);
      if (const auto work = WorkAreaOf(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST))) {
        smallest = FitWorkArea(smallest, *work);
      }
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{smallest.width, smallest.height};
      return 0;
    }
    case WM_DPICHANGED: {
      // lparam holds the rectangle the system proposes for the new DPI, and the window takes it as
      // it is.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      PostMessageW(window, kFitChildMessage, 0, 0);
      return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTitleBarTheme(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void Win32Window::ReleaseWindow() {
  OnWindowDestroyed();
  // Forgotten first: destroying it sends the destroy message, which releases again.
  if (HWND window = _window) {
    _window = nullptr;
    DestroyWindow(window);
  }
  // Unregistered only when no Win32Window object remains; the destructor decrements the count
  // before calling here.
  if (s_liveWindows == 0) {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    s_classRegistered = false;
  }
}

void ApplyTitleBarTheme(HWND window) {
  DWORD light = 0;
  DWORD size = sizeof light;
  // A missing or unreadable value leaves the title bar as it is.
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return;
  }
  // A zero value means apps use the dark theme.
  const BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &dark, sizeof dark);
}

}  // namespace corvantis::host
