#include "tests/support/socat_pair.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace corvantis::serial::testing {

SocatPair::SocatPair() : SocatPair(std::string()) {}

SocatPair::SocatPair(std::string endA) {
  char pattern[] = "/tmp/corvantis-pty-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  _dir = pattern;
  _endA = endA.empty() ? _dir + "/a" : std::move(endA);
  _endB = _dir + "/b";

  _socat.emplace(std::vector<std::string>{"socat", "-d", "-d", "pty,raw,echo=0,link=" + _endA,
                                          "pty,raw,echo=0,link=" + _endB},
                 STDERR_FILENO);
  if (!_socat->started()) throw std::runtime_error("socat could not be started (is it installed?)");
  // Every request and reply passes through socat: at a plain priority it is what misses the bus
  // time-out on a busy machine, not the simulator (which raises its own).
  _socat->raisePriority();
  // socat reports each step on its error stream; the pair is ready once it starts moving data.
  const std::string seen = _socat->readUntil("starting data transfer loop");
  if (seen.find("starting data transfer loop") == std::string::npos) {
    closeFarEnds();
    throw std::runtime_error("socat did not set up the pseudo-terminal pair: " + seen);
  }
}

void SocatPair::closeFarEnds() {
  if (_socat) _socat->stop();
}

SocatPair::~SocatPair() {
  closeFarEnds();
  std::error_code ignored;
  std::filesystem::remove_all(_dir, ignored);
}

}  // namespace corvantis::serial::testing
