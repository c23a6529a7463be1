// The launcher program: one executable that carries the bundle, unpacks it once per version and starts
// the host program from it. A GUI program without console on Windows.
#include <vector>

#include "launcher/launcher.hpp"
#include "launcher/payload.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

using corvantis::launcher::NativeString;

#if defined(_WIN32)
std::vector<NativeString> argumentsAfterProgramName() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<NativeString> arguments;
  for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv[i]);
  LocalFree(argv);
  return arguments;
}
#endif

}  // namespace

#if defined(_WIN32)
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::vector<NativeString> arguments = argumentsAfterProgramName();
#else
int main(int argc, char** argv) {
  const std::vector<NativeString> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
  using namespace corvantis::launcher;
  return launch(embeddedPayload(), arguments, systemLauncher());
}
