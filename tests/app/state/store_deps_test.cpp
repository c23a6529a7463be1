/*
 * Checks two of the store's simple services: the system file reader and the in-memory settings
 * storage. The reader reads a file on a helper thread and hands back its bytes, or an open
 * failure, through the loop. The settings storage starts as an empty object and returns what was
 * last written.
 */
#include "app/state/store_deps.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/core/failure.hpp"

namespace corvantis::state {
namespace {

TEST(SystemFileReader, ReadsAWholeBinaryFileAndNamesAFileItCannotOpen) {
  async::ManualLoop loop;
  const std::string path = ::testing::TempDir() + "reader_bytes.bin";
  // The bytes include a NUL and a CR/LF pair, so the test shows the file is read in binary, byte
  // for byte, with nothing translated.
  std::ofstream(path, std::ios::binary).write("\x00\xff\r\n\x1a", 5);
  // The read runs on a helper thread and posts its outcome to the loop.
  const auto runUntilDone = [&loop](const auto& future) {
    // The outcome is posted from another thread, so one idle run can finish before it lands; the
    // loop is run and the thread yields until the future completes.
    while (!future.isCompleted()) {
      loop.runUntilIdle();
      std::this_thread::yield();
    }
  };
  auto bytes = async::startFuture(systemFileReader().readBinaryFile(path));
  runUntilDone(bytes);
  EXPECT_EQ(bytes.get(), (std::vector<std::uint8_t>{0x00, 0xFF, '\r', '\n', 0x1A}));

  auto missing = async::startFuture(systemFileReader().readBinaryFile(path + ".missing"));
  runUntilDone(missing);
  try {
    (void)missing.get();
    FAIL() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Cannot open file: " + path + ".missing");
  }
}

TEST(MemorySettingsStorage, HoldsNothingUntilWritten) {
  MemorySettingsStorage storage;
  EXPECT_EQ(storage.read(), SettingsMap::object());
  storage.write(SettingsMap{{"locale", "en-US"}});
  EXPECT_EQ(storage.read(), (SettingsMap{{"locale", "en-US"}}));
}

}  // namespace
}  // namespace corvantis::state
