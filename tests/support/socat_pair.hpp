#pragma once
// A pseudo-terminal pair joined by socat, for tests that need a real serial device on Linux. Whatever is
// written to one end comes out of the other; `closeFarEnds()` ends socat, which hangs both ends up.

#include <optional>
#include <string>

#include "tests/support/child_process.hpp"

namespace corvantis::serial::testing {

class SocatPair {
 public:
  SocatPair();
  // End A's link at `endA` (its folder must exist), as a device node that appears and disappears.
  explicit SocatPair(std::string endA);
  ~SocatPair();
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  const std::string& endA() const { return _endA; }
  const std::string& endB() const { return _endB; }
  // Ends socat and waits for it; both pseudo-terminals are hung up afterwards.
  void closeFarEnds();

 private:
  std::string _dir;
  std::string _endA;
  std::string _endB;
  std::optional<corvantis::testing::ChildProcess> _socat;  // its error stream on the pipe
};

}  // namespace corvantis::serial::testing
