#pragma once
// A helper program for the tests on Linux: started from PATH with one of its output streams piped to
// us, ended with SIGTERM and reaped. The pipe stays open while it runs, so its late words never meet a
// closed reader (which would kill it with a broken pipe).

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvantis::testing {

class ChildProcess {
 public:
  // Starts argv[0] with `stream` (STDOUT_FILENO or STDERR_FILENO) on the pipe; see started().
  ChildProcess(std::vector<std::string> argv, int stream);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return _pid > 0; }
  // Everything read from the stream until `marker` appears, the stream ends or, with a timeoutMs of 0 or
  // more, nothing arrives for that long.
  std::string readUntil(std::string_view marker, int timeoutMs = -1);
  // Ends it and waits for it; again does nothing.
  void stop();
  // A real-time priority where allowed, else a higher nice level, else as it is: for a helper that must
  // answer within a bus time-out while the machine is busy.
  void raisePriority();

 private:
  pid_t _pid = -1;
  int _pipe = -1;
};

}  // namespace corvantis::testing
