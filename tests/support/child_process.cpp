/*
 * Spawns the helper through posix_spawnp with a pipe's write end duplicated onto the chosen
 * stream, keeps only the read end, and ends the child with SIGTERM followed by waitpid; _pid above
 * zero means running, and stop() sets both handles to -1.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace corvantis::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, int stream) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except the copy dup2 places on `stream`, which
  // does not inherit the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], stream);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  // A failed spawn keeps the pipe but leaves started() false, so readUntil returns an empty string
  // at once.
  if (spawned != 0) _pid = -1;
  _pipe = fds[0];
}

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::readUntil(std::string_view marker, int timeoutMs) {
  std::string seen;
  char buffer[256];
  pollfd readable{_pipe, POLLIN, 0};
  // A timeoutMs of -1 makes poll wait without limit; a poll that times out or fails ends the loop.
  while (started() && seen.find(marker) == std::string::npos && poll(&readable, 1, timeoutMs) > 0) {
    const ssize_t n = read(_pipe, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

void ChildProcess::raisePriority() {
  if (!started()) return;
  const sched_param realtime{10};
  // SCHED_FIFO usually needs privilege; on failure the nice level falls back to -10, and a failure
  // of that is ignored too.
  if (sched_setscheduler(_pid, SCHED_FIFO, &realtime) == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(_pid), -10);
}

void ChildProcess::stop() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
  }
  if (_pipe >= 0) {
    close(_pipe);
    _pipe = -1;
  }
}

}  // namespace corvantis::testing
