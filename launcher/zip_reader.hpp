#pragma once
// A reader for ZIP archives held in memory: the central directory walk is ours, zlib inflates and gives
// the CRC-32. It reads what our packing step writes: deflated entries, no encryption, no ZIP64, one disk.
// Failures are ZipError, whose text is the one the launcher shows.

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvantis::launcher {

class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZipEntry {
  std::string name;  // as stored, "/" between folders
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t size = 0;
  std::uint32_t localHeaderOffset = 0;
  std::size_t dataOffset = 0;  // where the compressed data starts, after the local header
};

class ZipArchive {
 public:
  static constexpr std::size_t kChunk = 8 * 1024;
  // The most that all entries together may unpack to. Our bundle is some 36 MB and stays under a few
  // hundred: 1 GiB leaves it room to grow and still refuses an archive that would fill the disk.
  static constexpr std::uint64_t kMaxTotalSize = std::uint64_t{1} << 30;

  // Reads the central directory and checks that every entry's local header and data lie in the archive,
  // that no two entries share bytes ("Overlapping entries"), and that their sizes add up to at most
  // kMaxTotalSize. The bytes must outlive the archive.
  explicit ZipArchive(std::span<const std::uint8_t> bytes);

  // In central-directory order.
  const std::vector<ZipEntry>& entries() const { return _entries; }

  // Inflates the entry into `sink` in pieces of at most kChunk bytes, then checks its size and CRC-32
  // ("Invalid checksum"): a sink has seen all the data before a mismatch is reported.
  void read(const ZipEntry& entry, const std::function<void(std::span<const std::uint8_t>)>& sink) const;

 private:
  std::span<const std::uint8_t> _bytes;
  std::vector<ZipEntry> _entries;
};

}  // namespace corvantis::launcher
