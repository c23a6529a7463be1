#include "tests/support/servo_sim_process.hpp"

#include <unistd.h>

#include <stdexcept>

namespace corvantis::testing {

namespace {

std::vector<std::string> simulatorCommand(const std::string& port, std::vector<std::string> args) {
  const std::string script = std::string(CORVANTIS_SOURCE_DIR) + "/tools/servo_sim/servo_sim.py";
  args.insert(args.begin(), {"python3", script, "--port", port});
  return args;
}

}  // namespace

ServoSimProcess::ServoSimProcess(const std::string& port, std::vector<std::string> args)
    : _process(simulatorCommand(port, std::move(args)), STDOUT_FILENO) {
  // Python's start alone takes over ten seconds on a loaded machine: a wide bound.
  const std::string seen = _process.readUntil("ready", 60000);
  if (seen.find("ready") == std::string::npos) {
    stop();
    throw std::runtime_error("servo_sim did not start: " + seen);
  }
}

void ServoSimProcess::stop() { _process.stop(); }

}  // namespace corvantis::testing
