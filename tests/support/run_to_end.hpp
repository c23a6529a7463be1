#pragma once
// Runs a task on the manual loop until it ends: whenever it waits on a timer, the clock jumps to the
// next timer. A task that waits on nothing the loop can advance is a test failure, not a hang.

#include <stdexcept>

#include "platform/async/event_loop.hpp"
#include "platform/async/task.hpp"

namespace corvantis::testing {

template <class T>
T runToEnd(async::ManualLoop& loop, async::Task<T> task) {
  auto future = async::startFuture(std::move(task));
  loop.runUntilIdle();
  while (!future.isCompleted()) {
    const auto next = loop.nextDelay();
    if (!next) throw std::logic_error("the task waits on nothing the manual loop can advance");
    loop.advance(*next);
  }
  if constexpr (std::is_void_v<T>) {
    future.get();
  } else {
    return future.get();
  }
}

}  // namespace corvantis::testing
