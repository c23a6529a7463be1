#pragma once
// tools/servo_sim on the far end of a pseudo-terminal, for the end-to-end tests.

#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace corvantis::testing {

class ServoSimProcess {
 public:
  // Starts the simulator on `port` with `args` (see its usage text) and waits until it says it is ready.
  ServoSimProcess(const std::string& port, std::vector<std::string> args);
  ServoSimProcess(const ServoSimProcess&) = delete;
  ServoSimProcess& operator=(const ServoSimProcess&) = delete;

  // Ends it and waits; it writes its files on the way out.
  void stop();

 private:
  ChildProcess _process;  // its standard output on the pipe
};

}  // namespace corvantis::testing
