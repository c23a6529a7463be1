/*
 * Reads a ZIP archive held in memory. The constructor finds the end record and walks the central
 * directory into ZipEntry values. It then checks each entry's local header and data extent against
 * the archive, checks that no extents overlap, and caps the sum of uncompressed sizes at
 * kMaxTotalSize. read inflates one entry as raw deflate through a fixed buffer, handing each piece
 * to the sink while counting bytes and the CRC-32; every failure throws ZipError.
 */
#include "launcher/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace corvantis::launcher {
namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The end record's comment length is a 16-bit field, so the record starts at most this many bytes
// before its latest possible place.
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kDeflated = 8;

[[noreturn]] void invalid(const std::string& detail) { throw ZipError("invalid Zip archive: " + detail); }
[[noreturn]] void unsupported(const std::string& detail) { throw ZipError("unsupported Zip archive: " + detail); }

// Little-endian fields at an offset the caller has checked.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// The end record's offset: the last signature whose record, comment included, ends the archive.
std::size_t findEndRecord(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kEndRecordSize) {
    const std::size_t last = bytes.size() - kEndRecordSize;
    const std::size_t first = last > kLongestComment ? last - kLongestComment : 0;
    // Scans backward from the latest possible start to the earliest one a full comment allows.
    // Requiring the record plus its comment to end exactly at the archive's end skips signature
    // bytes that only appear inside a comment. For a 100-byte archive, offset 78 is tried first.
    for (std::size_t at = last + 1; at-- > first;) {
      if (u32(bytes, at) == kEndOfCentralDirectory && at + kEndRecordSize + u16(bytes, at + 20) == bytes.size()) {
        return at;
      }
    }
  }
  invalid("Could not find EOCD");
}

struct Inflater {
  z_stream stream{};
  Inflater() {
    // Raw deflate: the entry's data has no zlib header.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw ZipError("i/o error: out of memory");
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

ZipArchive::ZipArchive(std::span<const std::uint8_t> bytes) : _bytes(bytes) {
  const std::size_t end = findEndRecord(bytes);
  const std::uint16_t disk = u16(bytes, end + 4);
  const std::uint16_t directoryDisk = u16(bytes, end + 6);
  const std::uint16_t entriesOnDisk = u16(bytes, end + 8);
  const std::uint16_t count = u16(bytes, end + 10);
  const std::uint32_t directorySize = u32(bytes, end + 12);
  const std::uint32_t directoryOffset = u32(bytes, end + 16);
  // A disk number other than 0, or a per-disk entry count that differs from the total, marks a
  // split archive.
  if (disk != 0 || directoryDisk != 0 || entriesOnDisk != count) unsupported("Multi-disk archives are not supported");
  // Fields at their maximum value mean the real value is in a ZIP64 record, which is not read.
  if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
    unsupported("ZIP64 archives are not supported");
  }
  // The sum is taken in 64 bits so it cannot wrap. The directory must end before the end record,
  // which also keeps the subspan below inside the archive.
  if (std::uint64_t{directoryOffset} + directorySize > end) invalid("Central directory past the end of the archive");
  const auto directory = bytes.subspan(directoryOffset, directorySize);
  std::size_t at = 0;
  _entries.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (directory.size() - at < kCentralHeaderSize || u32(directory, at) != kCentralHeader) {
      invalid("Invalid central directory header");
    }
    ZipEntry entry;
    entry.flags = u16(directory, at + 8);
    entry.method = u16(directory, at + 10);
    entry.crc32 = u32(directory, at + 16);
    entry.compressedSize = u32(directory, at + 20);
    entry.size = u32(directory, at + 24);
    const std::size_t nameLength = u16(directory, at + 28);
    const std::size_t variable = nameLength + u16(directory, at + 30) + u16(directory, at + 32);
    entry.localHeaderOffset = u32(directory, at + 42);
    if (directory.size() - at - kCentralHeaderSize < variable) invalid("Invalid central directory header");
    const auto name = directory.subspan(at + kCentralHeaderSize, nameLength);
    entry.name.assign(name.begin(), name.end());
    _entries.push_back(std::move(entry));
    at += kCentralHeaderSize + variable;
  }

  // Each entry's extent, local header to end of data, for the overlap check.
  std::vector<std::pair<std::size_t, std::size_t>> extents;
  std::uint64_t total = 0;
  for (auto& entry : _entries) {
    const std::size_t header = entry.localHeaderOffset;
    if (bytes.size() < kLocalHeaderSize || header > bytes.size() - kLocalHeaderSize ||
        u32(bytes, header) != kLocalHeader) {
      invalid("Invalid local file header");
    }
    // The local header's own name and extra-field lengths decide where the data starts, since they
    // need not match the central copies.
    const std::uint64_t data = std::uint64_t{header} + kLocalHeaderSize + u16(bytes, header + 26) + u16(bytes, header + 28);
    if (data + entry.compressedSize > bytes.size()) invalid("Entry data past the end of the archive");
    entry.dataOffset = static_cast<std::size_t>(data);
    extents.emplace_back(header, entry.dataOffset + entry.compressedSize);
    // Summed in 64 bits: 65535 entries of up to 4 GiB each cannot overflow it.
    total += entry.size;
  }
  // Entries that share their data would unpack one record many times over.
  std::sort(extents.begin(), extents.end());
  // After sorting by start, any overlap shows between neighbours. If entry i overlaps a later j,
  // then entry i+1 starts no later than j, and so before i ends.
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].first < extents[i - 1].second) invalid("Overlapping entries");
  }
  if (total > kMaxTotalSize) unsupported("Total size over 1 GiB");
}

void ZipArchive::read(const ZipEntry& entry, const std::function<void(std::span<const std::uint8_t>)>& sink) const {
  // These checks run per entry at read time, so earlier entries have already reached their sinks
  // when one of them fails.
  if (entry.flags & kEncrypted) unsupported("Encrypted entries are not supported");
  if (entry.method != kDeflated) unsupported("Compression method not supported");
  const auto compressed = _bytes.subspan(entry.dataOffset, entry.compressedSize);

  Inflater inflater;
  z_stream& stream = inflater.stream;
  // zlib takes a non-const pointer but does not write through next_in.
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::array<std::uint8_t, kChunk> buffer;
  std::uint64_t total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    // All input is given at once; each pass only refills the output buffer, until the stream
    // reports its end.
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - stream.avail_out;
    if (result != Z_OK && result != Z_STREAM_END) {
      if (result == Z_MEM_ERROR) throw ZipError("i/o error: out of memory");
      // Z_BUF_ERROR here: the input ran out before the stream ended.
      invalid(result == Z_BUF_ERROR ? "Truncated deflate data" : "Invalid deflate data");
    }
    total += produced;
    // Never writes more than the directory announced, so a corrupt entry cannot fill the disk.
    if (total > entry.size) invalid("Entry data longer than its recorded size");
    if (produced > 0) {
      crc = crc32(crc, buffer.data(), static_cast<uInt>(produced));
      sink(std::span<const std::uint8_t>(buffer.data(), produced));
    }
    if (result == Z_STREAM_END) break;
  }
  // An entry that inflates to fewer bytes than recorded fails here; one that inflates to more
  // fails inside the loop.
  if (total != entry.size) invalid("Entry data shorter than its recorded size");
  if (crc != entry.crc32) throw ZipError("Invalid checksum");
}

}  // namespace corvantis::launcher
