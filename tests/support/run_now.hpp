#pragma once
// Runs a link call to its end on the spot: the links' calls block and never suspend.

#include <gtest/gtest.h>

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

// The message of the StateError that `call` throws, or "" when it throws none.
template <class F>
std::string stateErrorOf(F&& call) {
  try {
    call();
  } catch (const StateError& error) {
    return error.message();
  }
  return "";
}

}  // namespace corvantis::serial::testing
