#pragma once
// A launch failure of the launcher's own, carrying the text shown after the error box's prefix.

#include <stdexcept>

namespace corvantis::launcher {

class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvantis::launcher
