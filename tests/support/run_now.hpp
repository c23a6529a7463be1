#pragma once
// Runs a link call to its end on the spot: the links' calls block and never suspend.

#include <gtest/gtest.h>

#include "app/backend/serial/link/serial_link.hpp"
#include "platform/async/task.hpp"

namespace corvantis::serial::testing {

template <class T>
T runNow(async::Task<T> task) {
  auto future = async::startFuture(std::move(task));
  if (!future.isCompleted()) throw std::logic_error("a serial link call suspended");
  if constexpr (std::is_void_v<T>) {
    future.get();
  } else {
    return future.get();
  }
}

// The message of the E that `call` throws, or "" when it throws none.
template <class E, class F>
std::string failureOf(F&& call) {
  try {
    call();
  } catch (const E& error) {
    return error.message();
  }
  return "";
}
// A caller's mistake, and a call the system refused.
template <class F>
std::string stateErrorOf(F&& call) {
  return failureOf<StateError>(call);
}
template <class F>
std::string osErrorOf(F&& call) {
  return failureOf<SerialOsError>(call);
}

}  // namespace corvantis::serial::testing
