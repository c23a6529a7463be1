/*
 * Tests `ZipArchive`, which lists entries in central directory order and streams each entry's data
 * to a callback in bounded pieces, reporting broken or unsupported archives as `ZipError` texts.
 * Most failure cases patch a good archive at fixed offsets of its end record or first central
 * header. The little-endian helpers below read and write those fields, and `readAll` reduces
 * reading every entry to an error text or nothing.
 */
#include "launcher/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace corvantis::launcher {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Throws when the payload is absent, so a missing fixture is not taken for an empty archive.
Bytes readPayload(const std::string& name) {
  std::ifstream in(std::string(CORVANTIS_TEST_PAYLOADS) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test payload " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the first entry with that exact name, or throws so a renamed fixture fails clearly.
const ZipEntry& entryNamed(const ZipArchive& archive, const std::string& name) {
  for (const auto& entry : archive.entries()) {
    if (entry.name == name) return entry;
  }
  throw std::runtime_error("no entry " + name);
}

// What reading every entry of the archive says: nothing when all went well, else the error's text.
std::optional<std::string> readAll(const Bytes& bytes) {
  // The constructor can throw as well as `read`; both end up as the returned text. Only `ZipError`
  // is caught, so any other exception fails the calling test.
  try {
    const ZipArchive archive(bytes);
    for (const auto& entry : archive.entries()) {
      // Names ending in "/" are folders with no data to read.
      if (entry.name.back() != '/') archive.read(entry, [](std::span<const std::uint8_t>) {});
    }
    return std::nullopt;
  } catch (const ZipError& error) {
    return error.what();
  }
}

// Writes least significant byte first: 0x12345678 becomes 78 56 34 12.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t endRecord(const Bytes& bytes) { return bytes.size() - 22; }  // our archives have no comment

// Builds the value from the highest byte down, the reverse of `put32`.
std::uint32_t get32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

std::uint16_t get16(const Bytes& bytes, std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }

// The archive with a second central record for its first entry, under a name of the same length: two
// entries that unpack the same bytes.
Bytes withFirstEntryTwice(const Bytes& good) {
  // The end record holds the central directory's start at +16. A central header is 46 fixed bytes
  // plus the name, extra and comment lengths stored at +28, +30 and +32.
  const std::size_t end = endRecord(good);
  const std::size_t directory = get32(good, end + 16);
  const std::size_t length = 46 + get16(good, directory + 28) + get16(good, directory + 30) + get16(good, directory + 32);
  Bytes copy(good.begin() + static_cast<std::ptrdiff_t>(directory),
             good.begin() + static_cast<std::ptrdiff_t>(directory + length));
  copy[46] ^= 0x20;  // another first letter
  Bytes bytes = good;
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(end), copy.begin(), copy.end());
  // Where the end record now starts, after the copy inserted before it; its two entry counts (+8,
  // +10) grow by one and the directory size (+12) by the copy's length.
  const std::size_t moved = end + copy.size();
  for (const std::size_t count : {moved + 8, moved + 10}) {
    bytes[count] = static_cast<std::uint8_t>(bytes[count] + 1);
  }
  put32(bytes, moved + 12, get32(bytes, moved + 12) + static_cast<std::uint32_t>(copy.size()));
  return bytes;
}

// The big entry is deflated (method 8) without flags. 100 KiB in pieces of at most 8 KiB needs at
// least 13 pieces, since 102400 / 8192 = 12.5.
TEST(ZipReader, ReadsTheEntriesInDirectoryOrderInPiecesOfAtMost8KiB) {
  const Bytes bytes = readPayload("good.zip");
  const ZipArchive archive(bytes);
  std::vector<std::string> names;
  for (const auto& entry : archive.entries()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{HOST_PROGRAM_NAME, "data/empty/", "data/readme.txt",
                                             "data/quenlow_assets/big.bin"}));
  const ZipEntry& big = entryNamed(archive, "data/quenlow_assets/big.bin");
  EXPECT_EQ(big.method, 8);
  EXPECT_EQ(big.flags, 0);
  std::vector<std::size_t> pieces;
  archive.read(big, [&](std::span<const std::uint8_t> piece) { pieces.push_back(piece.size()); });
  std::size_t total = 0;
  for (const auto piece : pieces) {
    EXPECT_LE(piece, ZipArchive::kChunk);
    total += piece;
  }
  EXPECT_EQ(total, 100u * 1024);
  EXPECT_GE(pieces.size(), 13u);

  std::string text;
  archive.read(entryNamed(archive, "data/readme.txt"),
               [&](std::span<const std::uint8_t> piece) { text.append(piece.begin(), piece.end()); });
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "伺服 payload text\n");
  // The readme is that line repeated 40 times.
  EXPECT_EQ(text.size(), 40 * std::strlen("伺服 payload text\n"));
}

// The whole entry is delivered before the checksum fails: `seen` equals the entry's recorded size.
TEST(ZipReader, AWrongChecksumIsReportedAfterTheWholeEntry) {
  const Bytes bytes = readPayload("bad_crc.zip");
  const ZipArchive archive(bytes);
  std::size_t seen = 0;
  const ZipEntry& text = entryNamed(archive, "data/readme.txt");
  try {
    archive.read(text, [&](std::span<const std::uint8_t> piece) { seen += piece.size(); });
    FAIL() << "no error";
  } catch (const ZipError& error) {
    EXPECT_STREQ(error.what(), "Invalid checksum");
  }
  EXPECT_EQ(seen, text.size);
}

// The patches use these fields: disk number at end+4, entry counts at end+8 and end+10, directory
// offset at end+16. In the first central header they use flags at +8, compressed size at +20,
// uncompressed size at +24 and local header offset at +42.
TEST(ZipReader, BrokenArchivesGiveTheReadersTexts) {
  const Bytes good = readPayload("good.zip");
  const std::size_t end = endRecord(good);
  const std::uint32_t directory = get32(good, end + 16);
  // The first entry's data follows its 30-byte local header and its name.
  const std::size_t firstData = 30 + std::strlen(HOST_PROGRAM_NAME);
  auto patched = [&](auto change) {
    Bytes bytes = good;
    change(bytes);
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"stored entry", readPayload("stored.zip"), "unsupported Zip archive: Compression method not supported"},
      {"truncated archive", readPayload("truncated.zip"), "invalid Zip archive: Could not find EOCD"},
      {"empty input", {}, "invalid Zip archive: Could not find EOCD"},
      {"end record alone, cut by a byte", Bytes(good.end() - 21, good.end()), "invalid Zip archive: Could not find EOCD"},
      {"directory past the end", patched([&](Bytes& b) { put32(b, end + 16, static_cast<std::uint32_t>(end)); }),
       "invalid Zip archive: Central directory past the end of the archive"},
      {"more entries than the directory holds",
       patched([&](Bytes& b) { b[end + 8] = b[end + 10] = 9; }), "invalid Zip archive: Invalid central directory header"},
      {"second disk", patched([&](Bytes& b) { b[end + 4] = 1; }),
       "unsupported Zip archive: Multi-disk archives are not supported"},
      {"ZIP64 marker", patched([&](Bytes& b) { put32(b, end + 16, 0xFFFFFFFF); }),
       "unsupported Zip archive: ZIP64 archives are not supported"},
      {"local header offset past the end", patched([&](Bytes& b) { put32(b, directory + 42, 0xFFFFFF00); }),
       "invalid Zip archive: Invalid local file header"},
      {"compressed size past the end", patched([&](Bytes& b) { put32(b, directory + 20, 0x7FFFFFFF); }),
       "invalid Zip archive: Entry data past the end of the archive"},
      {"encrypted flag", patched([&](Bytes& b) { b[directory + 8] = 1; }),
       "unsupported Zip archive: Encrypted entries are not supported"},
      {"corrupt deflate data", patched([&](Bytes& b) { std::memset(&b[firstData], 0xFF, 16); }),
       "invalid Zip archive: Invalid deflate data"},
      {"recorded size too small", patched([&](Bytes& b) { put32(b, directory + 24, 100); }),
       "invalid Zip archive: Entry data longer than its recorded size"},
      {"recorded size too large",
       patched([&](Bytes& b) { put32(b, directory + 24, get32(b, directory + 24) + 1); }),
       "invalid Zip archive: Entry data shorter than its recorded size"},
      {"two entries sharing one record", withFirstEntryTwice(good), "invalid Zip archive: Overlapping entries"},
      // The next entry's local header follows at once: one byte more runs the data into it.
      {"first entry's data into the next header",
       patched([&](Bytes& b) { put32(b, directory + 20, get32(b, directory + 20) + 1); }),
       "invalid Zip archive: Overlapping entries"},
      // The first entry alone may declare the whole bound; with the others the total is over it.
      {"declared sizes over 1 GiB in total",
       patched([&](Bytes& b) { put32(b, directory + 24, static_cast<std::uint32_t>(ZipArchive::kMaxTotalSize)); }),
       "unsupported Zip archive: Total size over 1 GiB"},
      {"deflate data cut short",
       patched([&](Bytes& b) { put32(b, directory + 20, get32(b, directory + 20) / 2); }),
       "invalid Zip archive: Truncated deflate data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.bytes), c.text);
  }
  EXPECT_EQ(readAll(good), std::nullopt);
}

// Cuts every 97 bytes (0, 97, 194, ...) up to the full size. Each prefix must end in a `ZipError`,
// not success; any other exception or crash fails the test.
TEST(ZipReader, EveryCutOfTheArchiveFailsCleanly) {
  const Bytes good = readPayload("good.zip");
  for (std::size_t size = 0; size < good.size(); size += 97) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_NE(readAll(cut), std::nullopt) << size;
  }
}

}  // namespace
}  // namespace corvantis::launcher
