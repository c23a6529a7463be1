// The resources of Corvantis.exe: icon group 101, the version resource and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns the build's Unix path CORVANTIS_HOST_EXE into a Windows path on drive Z:, one byte per
// character with each slash flipped, so "/b/Corvantis.exe" becomes "Z:\b\Corvantis.exe".
std::wstring programPath() {
  std::wstring path = L"Z:";
  for (const char* c = CORVANTIS_HOST_EXE; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

class HostResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as a data file and resource image, so none of the program's code runs and only its
    // resources can be looked up. A failed load stops the test before its body runs.
    _module = LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(_module, nullptr);
  }
  void TearDown() override {
    if (_module) FreeLibrary(_module);
  }
  HMODULE _module = nullptr;
};

TEST_F(HostResources, IconGroupAndManifest) {
  EXPECT_NE(FindResourceW(_module, MAKEINTRESOURCEW(101), RT_GROUP_ICON), nullptr);
  HRSRC found = FindResourceW(_module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(_module, found)));
  // The resource has no terminator, so its length comes from SizeofResource.
  const std::string manifest(bytes, SizeofResource(_module, found));
  // Plain substring searches: each attribute must appear with exactly these quotes, but the order
  // and layout of the manifest do not matter.
  for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2</dpiAwareness>",
                           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

TEST_F(HostResources, VersionValues) {
  const std::wstring path = programPath();
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block "\\" yields the fixed-size file info. Its numbers must agree with the strings
  // checked below: the high and low words of 0x00010000 give 1 and 0, and with 0 and 98 they form
  // FileVersion 1.0.0.98.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 98u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  const std::vector<std::pair<std::wstring, std::wstring>> strings = {
      {L"ProductName", L"Corvantis"},    {L"FileDescription", L"Corvantis"},
      {L"FileVersion", L"1.0.0.98"},     {L"ProductVersion", L"1.0.0"},
      {L"OriginalFilename", L"Corvantis.exe"}};
  for (const auto& [name, value] : strings) {
    wchar_t* text = nullptr;
    // Every value is looked up under the same string table block. A name missing from that block
    // fails the ASSERT and ends the test.
    ASSERT_TRUE(VerQueryValueW(info.data(), (L"\\StringFileInfo\\040904b0\\" + name).c_str(),
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), value);
  }
}

}  // namespace
