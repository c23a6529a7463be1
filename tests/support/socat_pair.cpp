#include "tests/support/socat_pair.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace corvantis::serial::testing {

SocatPair::SocatPair() : SocatPair(std::string()) {}

SocatPair::SocatPair(std::string endA) {
  char pattern[] = "/tmp/corvantis-pty-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  _dir = pattern;
  _endA = endA.empty() ? _dir + "/a" : std::move(endA);
  _endB = _dir + "/b";

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const std::string a = "pty,raw,echo=0,link=" + _endA;
  const std::string b = "pty,raw,echo=0,link=" + _endB;
  std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>("-d"), const_cast<char*>("-d"),
                             const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()), nullptr};
  const int spawned = posix_spawnp(&_pid, "socat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("socat could not be started (is it installed?)");
  }
  // socat reports each step on its error stream; the pair is ready once it starts moving data. The pipe
  // stays open while socat runs, so its last words never meet a closed reader.
  _log = pipeFds[0];
  std::string seen;
  char buffer[256];
  ssize_t n = 0;
  while (seen.find("starting data transfer loop") == std::string::npos &&
         (n = read(_log, buffer, sizeof buffer)) > 0) {
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  if (seen.find("starting data transfer loop") == std::string::npos) {
    closeFarEnds();
    throw std::runtime_error("socat did not set up the pseudo-terminal pair: " + seen);
  }
}

void SocatPair::closeFarEnds() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
  }
  if (_log >= 0) {
    close(_log);
    _log = -1;
  }
}

SocatPair::~SocatPair() {
  closeFarEnds();
  std::error_code ignored;
  std::filesystem::remove_all(_dir, ignored);
}

}  // namespace corvantis::serial::testing
