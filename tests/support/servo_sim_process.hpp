#pragma once
// tools/servo_sim on the far end of a pseudo-terminal, for the end-to-end tests.

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvantis::testing {

class ServoSimProcess {
 public:
  // Starts the simulator on `port` with `args` (see its usage text) and waits until it says it is ready.
  ServoSimProcess(const std::string& port, std::vector<std::string> args);
  ~ServoSimProcess();
  ServoSimProcess(const ServoSimProcess&) = delete;
  ServoSimProcess& operator=(const ServoSimProcess&) = delete;

  // Ends it and waits; it writes its files on the way out.
  void stop();

 private:
  pid_t _pid = -1;
  int _out = -1;  // its standard output
};

}  // namespace corvantis::testing
