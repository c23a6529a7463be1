// The drag-and-drop plug-in: an OLE drop target on the engine's view that hands the paths of dropped
// files to the engine's registrar. It lives as long as the view window.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "corvantis/drop_plugin.h"
#include "platform/win32/utf16.hpp"

namespace {

constexpr UINT_PTR kSubclassId = 1;

bool holdsFiles(IDataObject* data) {
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  return data && data->QueryGetData(&format) == S_OK;
}

// Paths that do not convert to UTF-8 are left out rather than handed on garbled.
std::vector<std::string> droppedPaths(IDataObject* data) {
  std::vector<std::string> paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (!data || data->GetData(&format, &medium) != S_OK) return paths;
  if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
      DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
      if (auto utf8 = corvantis::win32::fromUtf16Strict(std::u16string_view(
              reinterpret_cast<const char16_t*>(path.data()), path.size()))) {
        paths.push_back(std::move(*utf8));
      }
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

class DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(CorvPluginRegistrarRef registrar) : _registrar(registrar) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == IID_IUnknown || id == IID_IDropTarget) {
      *object = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --_references;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    _accepting = holdsFiles(data);
    *effect = _accepting ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = _accepting ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    _accepting = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    _accepting = false;
    const auto paths = droppedPaths(data);
    *effect = paths.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
    if (!paths.empty()) {
      std::vector<const char*> texts;
      for (const auto& path : paths) texts.push_back(path.c_str());
      corvPluginRegistrarDeliverDroppedFiles(_registrar, texts.data(), static_cast<int>(texts.size()));
    }
    return S_OK;
  }

 private:
  CorvPluginRegistrarRef _registrar;
  ULONG _references = 1;
  bool _accepting = false;
};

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
  auto* target = new DropTarget(registrar);
  const bool registered = RegisterDragDrop(window, target) == S_OK;
  target->Release();  // OLE holds its own reference while registered
  if (!registered || !SetWindowSubclass(window, viewSubclass, kSubclassId, 0)) {
    if (registered) RevokeDragDrop(window);
    OleUninitialize();
  }
}
