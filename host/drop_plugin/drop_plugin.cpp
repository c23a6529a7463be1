// The drag-and-drop plug-in: a file drop target on the engine's view that hands the dropped paths to
// the engine's registrar. It lives as long as the view window.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include "corvantis/drop_plugin.h"
#include "host/drop_plugin/drop_target.hpp"

namespace {

constexpr UINT_PTR kSubclassId = 1;

// The drop target goes with the view: revoked when the view window is destroyed.
LRESULT CALLBACK viewSubclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_NCDESTROY) {
    RevokeDragDrop(window);
    RemoveWindowSubclass(window, viewSubclass, kSubclassId);
    OleUninitialize();
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

extern "C" void corvantisDropPluginRegister(CorvPluginRegistrarRef registrar) {
  auto window = static_cast<HWND>(corvViewGetWindow(corvPluginRegistrarGetView(registrar)));
  if (!window) return;
  // Drop targets need OLE, not only the COM apartment the host has entered.
  if (FAILED(OleInitialize(nullptr))) return;
  IDropTarget* target = corvantis::host::createFileDropTarget([registrar](const std::vector<std::string>& paths) {
    std::vector<const char*> texts;
    for (const auto& path : paths) texts.push_back(path.c_str());
    corvPluginRegistrarDeliverDroppedFiles(registrar, texts.data(), static_cast<int>(texts.size()));
  });
  const bool registered = RegisterDragDrop(window, target) == S_OK;
  target->Release();  // OLE holds its own reference while registered
  if (!registered || !SetWindowSubclass(window, viewSubclass, kSubclassId, 0)) {
    if (registered) RevokeDragDrop(window);
    OleUninitialize();
  }
}
