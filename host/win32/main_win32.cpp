// The host program on Windows: prepares the process, reads the diagnostic variables, opens the main
// window with the engine's view in it and runs the message loop until the window is closed.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <mmsystem.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <memory>

#include "corvantis/engine.h"
#include "host/host_setup.hpp"
#include "host/win32/main_window.hpp"

namespace {

void writeLine(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// A console of our own for a program started under a debugger without one.
void AttachDebugConsole() {
  if (!AllocConsole()) return;
  if (!std::freopen("CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
  if (!std::freopen("CONOUT$", "w", stderr)) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  corvEngineResyncOutputStreams();
}

std::optional<std::vector<std::u16string>> commandLineArguments() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return std::nullopt;
  std::vector<std::u16string> split;
  for (int i = 0; i < count; ++i) split.emplace_back(reinterpret_cast<const char16_t*>(arguments[i]));
  LocalFree(arguments);
  return split;
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  using namespace corvantis::host;
  if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)) {
    OutputDebugStringW(L"Corvantis: 无法将进程优先级设置为高，将继续使用现有优先级。\n");
  }
  timeBeginPeriod(1);  // never released: the process keeps it to the end
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) AttachDebugConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  const auto start =
      readHostStart(corvantis::win32::systemEnvironmentVariableW, entryArguments(commandLineArguments()), writeLine);
  auto window = std::make_unique<MainWindow>(start.settings);
  if (!window->OpenWindow(L"Corvantis", {kOriginX, kOriginY}, {start.clientSize.width, start.clientSize.height})) {
    window.reset();
    return 1;
  }
  window->SetQuitOnWindowClose(true);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  window.reset();
  return 0;
}
