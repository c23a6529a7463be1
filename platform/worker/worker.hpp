#pragma once
// A worker: a thread of its own running a ThreadLoop, sharing nothing with its owner but message ports.
//
// The entry runs as the worker loop's first macrotask. The worker runs until its entry calls
// `WorkerContext::exit`, its owner calls `requestStop`, or an error escapes one of its tasks: errors are
// fatal, so the worker reports the error's text form on its error port and stops. Whatever the cause, it
// then destroys what its entry handed to `WorkerContext::keep`, and reports its exit on its exit port.

#include <any>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/event_loop.hpp"
#include "platform/worker/port.hpp"

namespace corvantis::worker {

struct WorkerError {
  std::string message;
};
struct WorkerExit {};

class WorkerContext {
 public:
  explicit WorkerContext(async::ThreadLoop& loop) : _loop(loop) {}
  async::EventLoop& loop() { return _loop; }
  // Ends the worker after the current macrotask.
  void exit() { _loop.quit(); }
  // Keeps `object` alive until the worker's loop has stopped; objects go in reverse order.
  void keep(std::shared_ptr<void> object) { _kept.push_back(std::move(object)); }

 private:
  friend class Worker;
  async::ThreadLoop& _loop;
  std::vector<std::shared_ptr<void>> _kept;
};

class Worker {
 public:
  using Entry = async::UniqueFunction<void(WorkerContext&)>;

  explicit Worker(Entry entry, SendPort<WorkerError> errors = {}, SendPort<WorkerExit> exits = {});
  // Stops the worker and waits for it.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Asks the worker to stop after the macrotask it is running; anything still queued is dropped.
  void requestStop();
  void join();

 private:
  void _run(Entry entry, SendPort<WorkerError> errors, SendPort<WorkerExit> exits);

  std::unique_ptr<async::ThreadLoop> _loop;
  std::thread _thread;
};

}  // namespace corvantis::worker
