// The host program on Linux: the same start-up as on Windows over the Linux layer. Its diagnostic and
// debugger lines go to standard error; there is no timer resolution to set, console to attach or COM.
#include <sys/resource.h>

#include <QApplication>
#include <cstdio>

#include "host/host_setup.hpp"
#include "host/linux/large_blocks.hpp"
#include "host/linux/host_window.hpp"
#include "platform/win32/program_file.hpp"

namespace {

// The nearest to Windows' high priority class; an ordinary user may not raise it.
constexpr int kHighPriorityNice = -10;

void writeLine(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// A user starts the bundle's program by its path from any folder (the launcher alone sets the working
// folder): its files are found beside the program itself.
std::u16string bundleDataFolder() {
  const auto program = corvantis::win32::runningProgramFile();
  if (!program) return u"data";
  return (program->parent_path() / "data").u16string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvantis::host;
  keepLargeBlocksMapped();
  if (setpriority(PRIO_PROCESS, 0, kHighPriorityNice) != 0) {
    writeLine("Corvantis: 无法将进程优先级设置为高，将继续使用现有优先级。\n");
  }
  // Read before Qt takes its own options out of the command line.
  auto arguments = entryArguments(argc, argv);
  auto start = readHostStart(corvantis::win32::systemEnvironmentVariableW, std::move(arguments), writeLine,
                             bundleDataFolder());

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto window = std::make_unique<HostWindow>(start.settings);
  if (!window->open(QStringLiteral("Corvantis"), start.clientSize)) return 1;
  window->setQuitOnWindowClose(true);
  const int code = QApplication::exec();
  window.reset();
  return code;
}
