#include "tests/support/servo_sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace corvantis::testing {

ServoSimProcess::ServoSimProcess(const std::string& port, std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string script = std::string(CORVANTIS_SOURCE_DIR) + "/tools/servo_sim/servo_sim.py";
  args.insert(args.begin(), {"python3", script, "--port", port});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&_pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) _pid = -1;
  std::string seen;
  char buffer[64];
  pollfd readable{out[0], POLLIN, 0};
  while (spawned == 0 && seen.find("ready") == std::string::npos && poll(&readable, 1, 10000) > 0) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  // The pipe stays open while the simulator runs: it may still write after its "ready" (a newline
  // in a write of its own), and a closed reader would kill it with a broken pipe.
  _out = out[0];
  if (seen.find("ready") == std::string::npos) {
    stop();
    throw std::runtime_error("servo_sim did not start: " + seen);
  }
}

ServoSimProcess::~ServoSimProcess() { stop(); }

void ServoSimProcess::stop() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
  }
  if (_out >= 0) {
    close(_out);
    _out = -1;
  }
}

}  // namespace corvantis::testing
