/*
 * Implements an OLE drop target that offers a copy effect only while the dragged data can be
 * rendered as a file list, and on drop converts that list to UTF-8 paths and passes them to the
 * delivery callback. createFileDropTarget returns the object with one reference already held, and
 * the caller releases it like any COM object. The acceptance flag is set on enter, read on each
 * drag-over and cleared on leave or drop, so drag-over repeats the decision made at entry. The
 * drop handler calls droppedPaths, which can also be called on its own.
 */
#include "host/drop_plugin/drop_target.hpp"

#include <shellapi.h>

#include <utility>

#include "platform/win32/utf16.hpp"

namespace corvantis::host {
namespace {

// The file-list format in global memory, any index; the entry query and the drop fetch both use
// it, so what was accepted on entry is what the drop reads.
FORMATETC fileListFormat() { return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

bool holdsFiles(IDataObject* data) {
  FORMATETC format = fileListFormat();
  return data && data->QueryGetData(&format) == S_OK;
}

class FileDropTarget final : public IDropTarget {
 public:
  explicit FileDropTarget(DeliverDroppedFiles deliver) : _deliver(std::move(deliver)) {}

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
    // The object deletes itself on the last release, so a caller must not touch it after that.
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
    // An empty list reports no effect and skips the callback, whether the data held no files or
    // every path failed to convert.
    if (!paths.empty()) _deliver(paths);
    return S_OK;
  }

 private:
  DeliverDroppedFiles _deliver;
  ULONG _references = 1;
  bool _accepting = false;
};

}  // namespace

IDropTarget* createFileDropTarget(DeliverDroppedFiles deliver) { return new FileDropTarget(std::move(deliver)); }

std::vector<std::string> droppedPaths(IDataObject* data) {
  std::vector<std::string> paths;
  FORMATETC format = fileListFormat();
  STGMEDIUM medium{};
  if (!data || data->GetData(&format, &medium) != S_OK) return paths;
  if (medium.tymed == TYMED_HGLOBAL) {
    if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
      // Index 0xFFFFFFFF asks for the file count; a length query with a null buffer gives the
      // path's length without its NUL, hence the +1 on the copy.
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
        const std::u16string_view wide(reinterpret_cast<const char16_t*>(path.data()), path.size());
        if (auto utf8 = win32::fromUtf16Strict(wide)) paths.push_back(std::move(*utf8));
      }
      GlobalUnlock(medium.hGlobal);
    }
  }
  // Released whether or not the medium was an HGLOBAL, since a successful GetData handed it over.
  ReleaseStgMedium(&medium);
  return paths;
}

}  // namespace corvantis::host
