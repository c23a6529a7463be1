// The plug-in's drop target with file lists as the shell hands them over (CF_HDROP).
#include "host/drop_plugin/drop_target.hpp"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>

namespace corvantis::host {
namespace {

// A drag's data: a file list, or text only.
class FakeData final : public IDataObject {
 public:
  explicit FakeData(std::vector<std::wstring> files, bool holdsFiles = true)
      : _files(std::move(files)), _holdsFiles(holdsFiles) {}

  // The fake lives on the test's stack, so it answers no other interface and keeps no reference
  // count: AddRef and Release always return 1.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // Only a file list carried in global memory is offered, and only when the fake holds files; a
    // text-only drag fails every query.
    return _holdsFiles && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    std::wstring list;
    // Builds the shell's double-terminated list: each path ends in a null and one more null closes
    // the list, so {"a", "b"} becomes five wide characters "a\0b\0\0".
    for (const auto& file : _files) list += file + L'\0';
    list += L'\0';
    // GHND gives zeroed movable memory holding the DROPFILES header followed directly by the list.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the list's byte offset from the header's start, and fWide marks the paths as
    // UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    *medium = STGMEDIUM{};
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> _files;
  bool _holdsFiles;
};

TEST(DropTarget, HandsDroppedFilesOnInUtf8) {
  std::vector<std::vector<std::string>> delivered;
  IDropTarget* target = createFileDropTarget([&](const std::vector<std::string>& paths) { delivered.push_back(paths); });
  // The second path holds an unpaired surrogate: it cannot be named in UTF-8 and is left out.
  FakeData files({L"C:\\fw\\servo.sfw", std::wstring(L"C:\\bad\xD800.sfw"), L"D:\\固件\\新.sfw"});
  DWORD effect = 0;
  // DragEnter on a usable file list must offer a copy, and Drop must confirm it.
  ASSERT_EQ(target->DragEnter(&files, MK_LBUTTON, POINTL{10, 10}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  ASSERT_EQ(target->Drop(&files, 0, POINTL{10, 10}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // Each drop delivers one call holding all convertible paths in order, including non-ASCII ones.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], (std::vector<std::string>{"C:\\fw\\servo.sfw", "D:\\固件\\新.sfw"}));
  target->Release();
}

TEST(DropTarget, RefusesDragsWithoutUsableFiles) {
  int deliveries = 0;
  IDropTarget* target = createFileDropTarget([&](const std::vector<std::string>&) { ++deliveries; });
  // The fake built with holdsFiles false stands for a text-only drag.
  FakeData text({}, false);
  DWORD effect = DROPEFFECT_COPY;
  target->DragEnter(&text, MK_LBUTTON, POINTL{0, 0}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  effect = DROPEFFECT_COPY;
  target->DragOver(MK_LBUTTON, POINTL{1, 1}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  target->Drop(&text, 0, POINTL{1, 1}, &effect);
  // A lone low surrogate makes the only path unconvertible, so the list holds no usable file and
  // Drop refuses it.
  FakeData unnamed({std::wstring(L"\xDC00")});
  target->Drop(&unnamed, 0, POINTL{1, 1}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  target->Drop(nullptr, 0, POINTL{1, 1}, &effect);
  EXPECT_EQ(deliveries, 0);
  // Release returning 0 shows the target started with one reference and freed itself on the last
  // release.
  EXPECT_EQ(target->Release(), 0u);
}

}  // namespace
}  // namespace corvantis::host
