// The host's main window with the real engine and application, in this process, under Wine at the
// prefix's DPI on a screen of the test's size (wine_window_fit_test.sh runs it from a copy of the
// bundle): the window and its smallest size fit the work area, and the view fills the client area after
// a minimise and restore and after a change of DPI.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "host/host_setup.hpp"
#include "host/win32/main_window.hpp"
#include "platform/win32/environment.hpp"
#include "tests/host/message_pump.hpp"

namespace corvantis::host {
namespace {

using namespace std::chrono_literals;

struct Size {
  LONG width;
  LONG height;
  bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

Size sizeOf(const RECT& rect) { return {rect.right - rect.left, rect.bottom - rect.top}; }

RECT outerOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

Size clientOf(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return sizeOf(rect);
}

bool inside(const RECT& rect, const RECT& area) {
  return rect.left >= area.left && rect.top >= area.top && rect.right <= area.right && rect.bottom <= area.bottom;
}

// One test: the application starts once per process.
TEST(HostWindow, FitsTheWorkAreaAndItsViewFillsTheClientAreaThroughMinimiseAndDpiChange) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const auto start = readHostStart(win32::systemEnvironmentVariableW, {}, [](const std::string&) {});
  auto window = std::make_unique<MainWindow>(start.settings);
  ASSERT_TRUE(window->OpenWindow(L"Corvantis", {kOriginX, kOriginY}, {kMinClientWidth, kMinClientHeight}));
  HWND host = FindWindowW(L"QUENLOW_RUNNER_WIN32_WINDOW", nullptr);
  ASSERT_NE(host, nullptr);
  HWND view = GetWindow(host, GW_CHILD);
  ASSERT_NE(view, nullptr);
  const auto viewSize = [&] { return sizeOf(outerOf(view)); };
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(host, MONITOR_DEFAULTTONEAREST), &info));
  const RECT work = info.rcWork;
  // Shown at the first frame.
  ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(host) != FALSE; })) << "no first frame";

  {
    SCOPED_TRACE("first window");
    const RECT first = outerOf(host);
    std::printf("work area %ldx%ld at (%ld, %ld); first window %ldx%ld at (%ld, %ld), client %ldx%ld\n",
                work.right - work.left, work.bottom - work.top, work.left, work.top, first.right - first.left,
                first.bottom - first.top, first.left, first.top, clientOf(host).width, clientOf(host).height);
    EXPECT_TRUE(inside(first, work)) << "first window " << sizeOf(first);
    EXPECT_EQ(viewSize(), clientOf(host));
  }
  {
    SCOPED_TRACE("smallest window");
    const RECT first = outerOf(host);
    SetWindowPos(host, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pumpPending();
    const RECT smallest = outerOf(host);
    std::printf("smallest window %ldx%ld\n", smallest.right - smallest.left, smallest.bottom - smallest.top);
    EXPECT_LE(smallest.right - smallest.left, work.right - work.left);
    EXPECT_LE(smallest.bottom - smallest.top, work.bottom - work.top);
    EXPECT_TRUE(pumpUntil([&] { return viewSize() == clientOf(host); })) << viewSize() << " in " << clientOf(host);
    SetWindowPos(host, nullptr, first.left, first.top, first.right - first.left, first.bottom - first.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    pumpPending();
  }
  {
    SCOPED_TRACE("minimise and restore");
    const Size before = viewSize();
    ShowWindow(host, SW_MINIMIZE);
    pumpPending();
    EXPECT_EQ(viewSize(), before) << "while minimised";
    ShowWindow(host, SW_RESTORE);
    EXPECT_TRUE(pumpUntil([&] { return IsIconic(host) == FALSE; }));
    pumpPending();
    const RECT restored = outerOf(host);
    std::printf("restored window %ldx%ld at (%ld, %ld)\n", restored.right - restored.left,
                restored.bottom - restored.top, restored.left, restored.top);
    EXPECT_TRUE(inside(restored, work)) << "restored window " << sizeOf(restored);
    EXPECT_TRUE(pumpUntil([&] { return viewSize() == clientOf(host); })) << viewSize() << " in " << clientOf(host);
  }
  {
    SCOPED_TRACE("DPI change");
    const UINT dpi = GetDpiForWindow(view);
    ASSERT_GT(dpi, 96u) << "the prefix runs above 96 DPI";
    // The view comes from a monitor at 96 DPI: Qt keeps the DPI that its window last had.
    RECT childRect{0, 0, viewSize().width, viewSize().height};
    SendMessageW(view, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&childRect));
    pumpPending();
    // The system's sequence for the move to this monitor: the top-level window with its new DPI and the
    // suggested rectangle (here the work area, as large as the window may be and no smaller than its
    // smallest size), then its child tree.
    RECT suggested = work;
    SendMessageW(host, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    SendMessageW(view, WM_DPICHANGED_AFTERPARENT, 0, 0);
    const Size afterQt = viewSize();
    pumpPending();
    std::printf("DPI change: window %ldx%ld, client %ldx%ld, view %ldx%ld after the child tree, %ldx%ld then\n",
                sizeOf(outerOf(host)).width, sizeOf(outerOf(host)).height, clientOf(host).width,
                clientOf(host).height, afterQt.width, afterQt.height, viewSize().width, viewSize().height);
    EXPECT_EQ(sizeOf(outerOf(host)), sizeOf(suggested));
    EXPECT_TRUE(pumpUntil([&] { return viewSize() == clientOf(host); }, 5s))
        << "view " << viewSize() << ", client area " << clientOf(host);
  }
  window.reset();
  CoUninitialize();
}

}  // namespace
}  // namespace corvantis::host
