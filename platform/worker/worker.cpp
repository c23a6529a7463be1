/*
 * Runs each worker on its own thread. The constructor starts _run, which sets up the context and
 * error hook and posts the entry as the first task. _run then runs the loop until quit, releases
 * the kept objects and reports the exit. The destructor quits the loop and joins the thread.
 */
#include "platform/worker/worker.hpp"

#include "platform/core/failure.hpp"

namespace corvantis::worker {

Worker::Worker(Entry entry, SendPort<WorkerError> errors, SendPort<WorkerExit> exits)
    : _loop(std::make_unique<async::ThreadLoop>()) {
  _thread = std::thread(&Worker::_run, this, std::move(entry), std::move(errors), std::move(exits));
}

Worker::~Worker() {
  requestStop();
  join();
}

void Worker::requestStop() { _loop->quit(); }

void Worker::join() {
  if (_thread.joinable()) _thread.join();
}

void Worker::_run(Entry entry, SendPort<WorkerError> errors, SendPort<WorkerExit> exits) {
  auto& loop = *_loop;
  {
    WorkerContext context(loop);
    // An error that escapes a task is sent as text and quits the loop, so any such error ends the
    // worker.
    loop.setErrorHook([&loop, errors](std::exception_ptr error) {
      errors.send(WorkerError{failureText(error)});
      loop.quit();
    });
    loop.post([&entry, &context] { entry(context); });
    loop.run();
    while (!context._kept.empty()) context._kept.pop_back();
  }
  // The exit is sent only after the kept objects are gone, so a receiver never sees an exit while
  // they still live.
  exits.send(WorkerExit{});
}

}  // namespace corvantis::worker
