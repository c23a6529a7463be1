/*
 * Formats log times and provides the process-wide wall clock and file reader, each a
 * function-local static created on first use, plus a file dialog whose pick always answers with no
 * choice.
 */
#include "app/state/store_deps.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "app/state/file_reader_io.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::state {

std::string localClockText(std::int64_t epochMillis) {
  // Rounds toward negative infinity for times before the epoch: -1500 ms gives -1 with remainder
  // -500, so -2 seconds.
  const std::time_t seconds = static_cast<std::time_t>(epochMillis / 1000 - (epochMillis % 1000 < 0 ? 1 : 0));
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

namespace {

class SystemWallClock final : public WallClock {
 public:
  std::int64_t epochMillis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

class SystemFileReader final : public FileReader {
 public:
  async::Task<std::vector<std::uint8_t>> readBinaryFile(std::string path) override {
    // Reads on whichever loop is current when the call is made.
    return state::readBinaryFile(async::EventLoop::current(), std::move(path));
  }
};

}  // namespace

WallClock& systemWallClock() {
  static SystemWallClock clock;
  return clock;
}

FileReader& systemFileReader() {
  static SystemFileReader reader;
  return reader;
}

async::Task<std::optional<PickedFile>> NoFileDialog::pickFirmwareFile(std::string) { co_return std::nullopt; }

}  // namespace corvantis::state
