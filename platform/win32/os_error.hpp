#pragma once
// A failed system call, shown as the system's own message followed by " (os error N)": the Windows
// error number on Windows, errno here.

#include <stdexcept>
#include <string>

namespace corvantis::win32 {

class OsError : public std::runtime_error {
 public:
  explicit OsError(int code);
  int code() const noexcept { return _code; }

 private:
  int _code;
};

// The system's message for an error number, without a line end.
std::string osErrorMessage(int code);

// GetLastError() on Windows, errno here.
int lastOsError();

}  // namespace corvantis::win32
