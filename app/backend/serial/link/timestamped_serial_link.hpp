#pragma once
// A serial link whose reads carry their reception time. The bridge reads through this interface so that
// each reply is stamped right where it arrived; the bridge worker's link implements it over the real
// port, test links over their scripts.

#include <optional>

#include "app/backend/serial/link/serial_clock.hpp"
#include "app/backend/serial/link/serial_link.hpp"

namespace corvantis::serial {

class TimestampedSerialLink : public SerialLink {
 public:
  // `nextChunk` with the reception time of the bytes.
  virtual async::Task<std::optional<SerialReceivedChunk>> nextTimestampedChunk(async::Duration timeout) = 0;
};

}  // namespace corvantis::serial
