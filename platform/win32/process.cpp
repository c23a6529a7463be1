#include "platform/win32/process.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/win32/os_error.hpp"
#include "platform/win32/program_file.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace corvantis::win32 {

namespace fs = std::filesystem;

std::u16string quoteWindowsArgument(std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    return std::u16string(argument);
  }
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there, and escape the quote.
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    quoted += c;
    backslashes = 0;
  }
  // ... and before the closing quote.
  quoted.append(backslashes * 2, u'\\');
  quoted += u'"';
  return quoted;
}

std::u16string windowsCommandLine(std::u16string_view program, const std::vector<std::u16string>& arguments) {
  // The program name is read up to the next quote, with no escapes; a path holds no quote.
  std::u16string line = u"\"" + std::u16string(program) + u"\"";
  for (const auto& argument : arguments) line += u" " + quoteWindowsArgument(argument);
  return line;
}

std::optional<fs::path> findProgram(std::u16string_view name, const std::vector<fs::path>& folders) {
  const fs::path file = std::u16string(name) + u".exe";
  for (const auto& folder : folders) {
    std::error_code error;
    if (fs::is_regular_file(folder / file, error)) return folder / file;
  }
  return std::nullopt;
}

namespace {

std::vector<fs::path> pathFolders() {
#if defined(_WIN32)
  constexpr wchar_t kSeparator = L';';
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring value(size, L'\0');
  value.resize(size ? GetEnvironmentVariableW(L"PATH", value.data(), size) : 0);
#else
  constexpr char kSeparator = ':';
  const char* raw = std::getenv("PATH");
  const std::string value = raw ? raw : "";
#endif
  std::vector<fs::path> folders;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(kSeparator, start);
    if (end == NativeString::npos) end = value.size();
    NativeString folder = value.substr(start, end - start);
#if defined(_WIN32)
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
#endif
    if (!folder.empty()) folders.emplace_back(folder);
    start = end + 1;
  }
  return folders;
}

}  // namespace

std::vector<fs::path> programSearchFolders() {
  std::vector<fs::path> folders;
  if (const auto self = runningProgramFile()) folders.push_back(self->parent_path());
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH];
  if (const UINT n = GetSystemDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH) folders.emplace_back(buffer);
  if (const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH) folders.emplace_back(buffer);
#endif
  for (auto& folder : pathFolders()) folders.push_back(std::move(folder));
  return folders;
}

#if defined(_WIN32)

void startDetachedProcess(const ProcessStart& start) {
  std::vector<std::u16string> arguments;
  for (const auto& argument : start.arguments) arguments.emplace_back(argument.begin(), argument.end());
  std::u16string line = windowsCommandLine(start.program.u16string(), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line: it gets a copy of its own.
  if (!CreateProcessW(start.program.c_str(), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, TRUE,
                      start.creationFlags, nullptr,
                      start.workingDirectory ? start.workingDirectory->c_str() : nullptr, &startup, &process)) {
    throw OsError(lastOsError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

#else

void startDetachedProcess(const ProcessStart& start) {
  std::vector<std::string> argv{start.program.string()};
  argv.insert(argv.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (start.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, start.workingDirectory->c_str());
  pid_t pid = 0;
  const int result = posix_spawn(&pid, start.program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw OsError(result);
}

#endif

}  // namespace corvantis::win32
