// A stand-in for the host program in the launcher's tests: writes its working folder and its arguments
// to the file named by CORVANTIS_STAND_IN_REPORT, each as UTF-8 followed by a NUL, then exits. The file
// appears whole: it is written beside and renamed. Started
// under another name (as "powershell.exe") it serves the error box's tests the same way.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

int main(int argc, char** argv) {
  const std::u8string folder = std::filesystem::current_path().u8string();
  std::vector<std::string> words{std::string(folder.begin(), folder.end())};
#if defined(_WIN32)
  // The arguments as Windows parses the command line, not as the C run-time's narrow argv gives them.
  (void)argc, (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) {
    words.push_back(corvantis::win32::fromUtf16(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  const wchar_t* variable = _wgetenv(L"CORVANTIS_STAND_IN_REPORT");
  if (!variable) return 2;
  const std::filesystem::path report(variable);
#else
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  const char* variable = std::getenv("CORVANTIS_STAND_IN_REPORT");
  if (!variable) return 2;
  const std::filesystem::path report(variable);
#endif
  std::filesystem::path part = report;
  part += ".part";
#if defined(_WIN32)
  std::FILE* out = _wfopen(part.c_str(), L"wb");
#else
  std::FILE* out = std::fopen(part.c_str(), "wb");
#endif
  if (!out) return 3;
  for (const auto& word : words) std::fwrite(word.c_str(), 1, word.size() + 1, out);
  if (std::fclose(out) != 0) return 4;
  std::error_code error;
  std::filesystem::rename(part, report, error);
  return error ? 5 : 0;
}
