#pragma once
// The top-level window of the host program: a DPI-aware overlapped window whose client area holds one
// child content window (the engine's view).

#include <windows.h>

#include <string>

namespace corvantis::host {

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the hidden window at origin with a client area of `size`, both scaled by the DPI of the
  // monitor nearest to the origin, and made to fit that monitor's work area. False when the window or
  // its content cannot be made.
  bool OpenWindow(const std::wstring& title, const Point& origin, const Size& size);
  void SetQuitOnWindowClose(bool quitOnClose) { _quitOnClose = quitOnClose; }
  void ShowWindowNormal();
  RECT ClientArea() const;

 protected:
  virtual LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual bool OnWindowCreated() { return true; }
  virtual void OnWindowDestroyed() {}

  void AttachChildContent(HWND child);
  // Moves the child content window to fill the client area.
  void FitChildContent();
  HWND handle() const { return _window; }

 private:
  static LRESULT CALLBACK RunnerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void ReleaseWindow();

  bool _quitOnClose = false;
  HWND _window = nullptr;
  HWND _child = nullptr;

  static int s_liveWindows;
  static bool s_classRegistered;
};

// The title bar follows the user's app theme (dark when apps use the dark theme).
void ApplyTitleBarTheme(HWND window);

}  // namespace corvantis::host
