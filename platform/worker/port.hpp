#pragma once
// Message ports between workers.
//
// A ReceivePort belongs to one loop and hands each message to its handler as a macrotask of that loop,
// in the order the messages were sent. A SendPort is a copyable, thread-safe handle to it. Messages are
// plain values moved across (byte buffers are moved, never shared). A send to a closed port, or to the
// port of a worker that has finished, is dropped.
//
// A ReceivePort must be closed or destroyed before its loop is destroyed.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/async/event_loop.hpp"

namespace corvantis::worker {

namespace detail {
template <class M>
struct Channel {
  std::mutex mutex;
  async::EventLoop* loop = nullptr;  // null once closed
  std::function<void(M)> handler;    // receiving loop only
};
}  // namespace detail

template <class M>
class SendPort {
 public:
  SendPort() = default;

  // False when the message was dropped (no port, or the port is closed).
  bool send(M message) const {
    if (!_channel) return false;
    std::lock_guard lock(_channel->mutex);
    if (!_channel->loop) return false;
    _channel->loop->post([channel = _channel, message = std::move(message)]() mutable {
      // The port may have closed since the send.
      std::function<void(M)> handler;
      {
        std::lock_guard inner(channel->mutex);
        if (!channel->loop) return;
        handler = channel->handler;
      }
      handler(std::move(message));
    });
    return true;
  }

  bool isValid() const { return static_cast<bool>(_channel); }

 private:
  template <class>
  friend class ReceivePort;
  explicit SendPort(std::shared_ptr<detail::Channel<M>> channel) : _channel(std::move(channel)) {}
  std::shared_ptr<detail::Channel<M>> _channel;
};

template <class M>
class ReceivePort {
 public:
  ReceivePort(async::EventLoop& loop, std::function<void(M)> handler)
      : _channel(std::make_shared<detail::Channel<M>>()) {
    _channel->loop = &loop;
    _channel->handler = std::move(handler);
  }
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;
  ~ReceivePort() { close(); }

  SendPort<M> sendPort() const { return SendPort<M>(_channel); }

  // Messages sent later, and those queued but not yet handled, are dropped.
  void close() {
    std::function<void(M)> handler;
    {
      std::lock_guard lock(_channel->mutex);
      _channel->loop = nullptr;
      handler = std::move(_channel->handler);
    }
  }
  bool isOpen() const {
    std::lock_guard lock(_channel->mutex);
    return _channel->loop != nullptr;
  }

 private:
  std::shared_ptr<detail::Channel<M>> _channel;
};

}  // namespace corvantis::worker
