/*
 * Builds Windows command lines and starts a program without waiting for it. quoteWindowsArgument
 * escapes one argument, and windowsCommandLine joins the quoted program path with the quoted
 * arguments. The Windows startDetachedProcess passes that line to CreateProcessW; the other build
 * passes an argv array to posix_spawn. A failed start becomes an OsError carrying the system's
 * error number. systemFolder asks Windows for its system directory and yields none elsewhere.
 */
#include "platform/win32/process.hpp"

#include "platform/win32/os_error.hpp"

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
  // An argument with no blank, tab, newline, vertical tab or quote goes through as is. An empty
  // argument still gets quotes, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    return std::u16string(argument);
  }
  std::u16string quoted = u"\"";
  // Backslashes are only counted until the next character shows whether a quote follows. Example:
  // a\"b gives 1 * 2 + 1 = 3 backslashes before the quote, so the result is "a\\\"b".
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

std::optional<fs::path> systemFolder() {
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH];
  // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small, so
  // only 0 < n < MAX_PATH means a whole path was written.
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return fs::path(buffer);
#endif
  return std::nullopt;
}

#if defined(_WIN32)

void startDetachedProcess(const ProcessStart& start) {
  std::vector<std::u16string> arguments;
  // Copies each native code unit into a char16_t; on Windows the native string is wchar_t, which
  // holds UTF-16.
  for (const auto& argument : start.arguments) arguments.emplace_back(argument.begin(), argument.end());
  std::u16string line = windowsCommandLine(start.program.u16string(), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // With STARTF_USESTDHANDLES and handle inheritance set to TRUE, the child gets the caller's
  // standard input, output and error.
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
  // Closing the handles does not end the child; it only releases the caller's references to it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

#else

void startDetachedProcess(const ProcessStart& start) {
  // argv[0] is the program path itself. The pointers below point into these strings, which must
  // stay alive and unresized until posix_spawn returns.
  std::vector<std::string> argv{start.program.string()};
  argv.insert(argv.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The directory change is done in the child, so the caller's own working directory stays as it
  // was.
  if (start.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, start.workingDirectory->c_str());
  pid_t pid = 0;
  const int result = posix_spawn(&pid, start.program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so the result goes straight
  // into OsError.
  if (result != 0) throw OsError(result);
}

#endif

}  // namespace corvantis::win32
