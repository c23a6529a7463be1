/*
 * Verifies a binary OpenPGP signed message against a trusted key and returns its literal data. The
 * armored key is decoded into packets, and Ed25519 and RSA key material is collected from them.
 * The message is flattened into one packet list and its first literal packet is found. Each v4
 * binary-document signature is then hashed over the literal content, its hashed part and the v4
 * trailer, quick-checked on its left 16 bits, and tried against every key. Packet and MPI reads
 * check lengths with 64-bit sums, and caps bound the packets, nesting levels and signatures
 * examined.
 */
#include "app/backend/serial/firmware/pgp_verify.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/backend/serial/firmware/crypto.hpp"

namespace corvantis::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// The OpenPGP packet tags and the public-key and hash algorithm ids used below.
constexpr int kTagSignature = 2;
constexpr int kTagPublicKey = 6;
constexpr int kTagCompressed = 8;
constexpr int kTagLiteral = 11;
constexpr int kTagPublicSubkey = 14;
constexpr int kAlgorithmEdDsa = 22;
constexpr int kHashSha256 = 8;
constexpr int kHashSha512 = 10;

// Bounds the work one message can cause: a real message carries one signature, a hostile one could
// carry thousands, each costing a digest of the whole literal data and a public-key operation.
constexpr int kMaxExaminedSignatures = 16;
// A real signed file holds a signature, a literal and at most a stored-compression wrapper or two.
constexpr std::size_t kMaxMessagePackets = 64;
// The number of stack levels allowed below the top message before a further compressed packet is
// refused.
constexpr std::size_t kMaxCompressionNesting = 8;

// Every verification failure raised in this file goes through here as a PgpVerificationException.
[[noreturn]] void fail(std::string message) { throw PgpVerificationException(std::move(message)); }

std::string num(std::uint64_t value) { return std::to_string(value); }

// Reads count bytes big-endian; for example, 01 02 gives 258. Callers check the range first.
std::uint64_t bigEndian(View bytes, std::uint64_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

// An all-blank line becomes empty, which decodeAsciiArmor treats as the blank line that ends the
// headers.
std::string_view trim(std::string_view line) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = line.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = line.find_last_not_of(blanks);
  return line.substr(first, last - first + 1);
}

// Standard base64 with padding. The alphabet, padding and length are checked here so that malformed
// input fails with its position, which the library's decoder does not report.
Bytes decodeBase64(const std::string& text) {
  auto isAlphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Padding may appear only at the end: an alphabet character after any '=' fails at its
    // position.
    if (c == '=') {
      ++padding;
    } else if (!isAlphabet(c) || padding > 0) {
      throw FormatException("Invalid base64 character at position " + num(i));
    }
  }
  // For example, seven characters fail on length, and three '=' fail on padding, whatever the
  // alphabet check said.
  if (text.size() % 4 != 0 || padding > 2) throw FormatException("Invalid base64 length " + num(text.size()));
  // Empty text gives no bytes without calling the library.
  if (text.empty()) return {};
  auto out = crypto::decodeBase64(text);
  if (!out) throw FormatException("Invalid base64 data");
  return std::move(*out);
}

std::optional<crypto::Hash> hashFor(int algorithm) {
  if (algorithm == kHashSha256) return crypto::Hash::sha256;
  if (algorithm == kHashSha512) return crypto::Hash::sha512;
  return std::nullopt;
}

// The v4 signature digest: the literal content, then the hashed part (version byte through hashed
// subpackets), then six trailer bytes: 0x04, 0xFF and the hashed part's length as four big-endian
// bytes. For example, a 40-byte hashed part gives 04 FF 00 00 00 28.
Bytes signedDigest(crypto::Hash hash, View literal, const detail::SigFields& sig) {
  const std::uint64_t hashedLength = sig.hashedPart.size();
  const std::uint8_t trailer[6] = {0x04, 0xFF, static_cast<std::uint8_t>(hashedLength >> 24),
                                   static_cast<std::uint8_t>(hashedLength >> 16),
                                   static_cast<std::uint8_t>(hashedLength >> 8), static_cast<std::uint8_t>(hashedLength)};
  auto digest = crypto::digest(hash, {literal, sig.hashedPart, View(trailer)});
  if (!digest) fail("签名摘要计算失败");
  return std::move(*digest);
}

// Right-aligns a value in `width` bytes; none when it does not fit.
std::optional<Bytes> leftPadded(const Bytes& value, std::size_t width) {
  if (value.size() > width) return std::nullopt;
  Bytes out(width - value.size(), 0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

}  // namespace

// Splits the text into trimmed lines and finds the first "-----BEGIN PGP" line. It skips header
// lines containing ": " and one blank line after them, then joins the lines up to a line starting
// with "=" or "-----END" and decodes them. The "=" checksum line is not checked.
std::vector<std::uint8_t> decodeAsciiArmor(std::string_view armoredText) {
  std::vector<std::string> lines;
  // The loop runs while start <= size, so text ending in a newline yields a final empty line, and
  // empty text yields one empty line.
  for (std::size_t start = 0; start <= armoredText.size();) {
    auto end = armoredText.find('\n', start);
    if (end == std::string_view::npos) end = armoredText.size();
    std::string line(trim(armoredText.substr(start, end - start)));
    std::erase(line, '\r');
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("-----BEGIN PGP")) ++i;
  if (i == lines.size()) fail("未找到 PGP armor 块");
  ++i;
  while (i < lines.size() && !lines[i].empty() && lines[i].find(": ") != std::string::npos) ++i;
  if (i < lines.size() && lines[i].empty()) ++i;
  std::string base64;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("=") || line.starts_with("-----END")) break;
    base64 += line;
  }
  try {
    return decodeBase64(base64);
  } catch (const std::exception& e) {
    // The base64 FormatException is reworded as a PgpVerificationException, so callers see a
    // single kind of exception.
    fail("armor base64 解码失败: " + failureText(e));
  }
}

namespace {

// The packet at `pos` of `bytes`; moves `pos` past it.
PgpPacket readPacketAt(View bytes, std::uint64_t& pos) {
  const std::uint64_t size = bytes.size();
  auto need = [&](std::uint64_t headerEnd) {
    if (headerEnd > size) fail("OpenPGP 包头被截断: pos=" + num(pos) + ", dataLen=" + num(size));
  };
  // Callers keep pos below the size, so the first byte is always in range. Every later header byte
  // is checked through need.
  const std::uint8_t first = bytes[pos];
  if ((first & 0x80) == 0) fail("无效的 OpenPGP 包头");
  int tag = 0;
  std::uint64_t headerLength = 0;
  std::uint64_t bodyLength = 0;
  if (first & 0x40) {
    tag = first & 0x3F;
    need(pos + 2);
    const std::uint8_t l0 = bytes[pos + 1];
    // New-format lengths: below 192 is one byte, and 192 to 223 starts a two-byte length. For
    // example, C5 10 gives (5<<8)+16+192 = 1488. 255 is followed by a four-byte length, and 224 to
    // 254 (partial lengths) are refused.
    if (l0 < 192) {
      headerLength = 2;
      bodyLength = l0;
    } else if (l0 <= 223) {
      need(pos + 3);
      headerLength = 3;
      bodyLength = ((l0 - 192u) << 8) + bytes[pos + 2] + 192u;
    } else if (l0 == 255) {
      need(pos + 6);
      headerLength = 6;
      bodyLength = bigEndian(bytes, pos + 2, 4);
    } else {
      fail("不支持的 new-format 长度分片");
    }
  } else {
    // Old format: length types 0, 1 and 2 mean 1, 2 and 4 length bytes. Type 3, indeterminate, is
    // refused.
    tag = (first >> 2) & 0x0F;
    const int lengthType = first & 0x03;
    if (lengthType == 3) fail("不支持的旧格式不定长包");
    const int lengthBytes = 1 << lengthType;
    need(pos + 1 + lengthBytes);
    headerLength = 1 + lengthBytes;
    bodyLength = bigEndian(bytes, pos + 1, lengthBytes);
  }
  // A 64-bit sum, so a four-byte length near 2^32 cannot wrap past the size check.
  const std::uint64_t end = pos + headerLength + bodyLength;
  if (end > size) {
    fail("OpenPGP 包体越界: pos=" + num(pos) + ", headerLen=" + num(headerLength) + ", bodyLen=" +
         num(bodyLength) + ", dataLen=" + num(size) + ", tag=" + std::to_string(tag));
  }
  // The packet keeps its header size, so that body() can skip the header.
  PgpPacket packet{tag, bytes.subspan(pos, end - pos), static_cast<std::size_t>(headerLength)};
  pos = end;
  return packet;
}

// The message's packets, a compressed-data packet holding stored (algorithm 0) packets replaced by them.
// The packets are read straight into the one list, nested levels through a stack of what is left to read
// at each, so deep nesting costs neither call stack nor copies. A real signed file has three packets:
// the caps keep the records and the work of a hostile one small, whatever its size.
std::vector<PgpPacket> flattenedMessagePackets(View message) {
  struct Level {
    View bytes;
    std::uint64_t pos = 0;
  };
  std::vector<PgpPacket> flat;
  std::vector<Level> stack{{message}};
  std::size_t read = 0;
  while (!stack.empty()) {
    // The reference is taken again each round, because a push_back may move the stack's elements.
    Level& level = stack.back();
    if (level.pos == level.bytes.size()) {
      stack.pop_back();
      continue;
    }
    // Every packet read counts against the cap, whether at the top level, nested, or compressed.
    if (++read > kMaxMessagePackets) fail("OpenPGP 包数量超过上限 " + num(kMaxMessagePackets));
    const PgpPacket packet = readPacketAt(level.bytes, level.pos);
    if (packet.tag != kTagCompressed) {
      flat.push_back(packet);
      continue;
    }
    View body = packet.body();
    // Only stored compression (algorithm 0) is unwrapped. The body after the algorithm byte is
    // read as packets in place.
    if (body.empty() || body[0] != 0) fail("不支持的压缩算法");
    // Checked before the push, so the stack holds at most the top message plus eight nested
    // levels.
    if (stack.size() > kMaxCompressionNesting) fail("OpenPGP 压缩包嵌套超过 " + num(kMaxCompressionNesting) + " 层");
    stack.push_back({body.subspan(1)});
  }
  return flat;
}

}  // namespace

// Reads packets back to back without unwrapping compressed ones. Used for the key block.
std::vector<PgpPacket> parsePgpPackets(std::span<const std::uint8_t> bytes) {
  std::vector<PgpPacket> packets;
  std::uint64_t pos = 0;
  while (pos < bytes.size()) packets.push_back(readPacketAt(bytes, pos));
  return packets;
}

std::vector<PublicKeyMaterial> collectPublicKeyMaterials(const std::vector<PgpPacket>& packets) {
  std::vector<PublicKeyMaterial> keys;
  for (const PgpPacket& packet : packets) {
    if (packet.tag != kTagPublicKey && packet.tag != kTagPublicSubkey) continue;
    View body = packet.body();
    // Only version-4 key packets with room for the version, the four-byte creation time and the
    // algorithm byte are read. Others are skipped.
    if (body.size() < 6 || body[0] != 4) continue;
    const int algorithm = body[5];
    if (algorithm == kAlgorithmEdDsa) {
      // The curve OID's length, the OID (not checked), then the point: prefix 0x40 and 32 key bytes.
      std::size_t position = body.size() > 6 ? 7 + std::size_t{body[6]} : 6;
      Bytes point = detail::readMpiValue(body, position);
      // A point that is not 33 bytes with the 0x40 prefix skips the key rather than failing.
      if (point.size() != 33 || point[0] != 0x40) continue;
      Ed25519KeyMaterial key;
      std::copy(point.begin() + 1, point.end(), key.publicKey.begin());
      keys.emplace_back(key);
    } else if (algorithm >= 1 && algorithm <= 3) {
      std::size_t position = 6;
      RsaKeyMaterial key;
      key.modulus = detail::readMpiValue(body, position);
      key.exponent = detail::readMpiValue(body, position);
      keys.emplace_back(std::move(key));
    }
  }
  return keys;
}

std::vector<std::uint8_t> verifySignedMessageAndExtract(std::span<const std::uint8_t> message,
                                                        std::string_view trustedPublicKey) {
  const Bytes keyBytes = decodeAsciiArmor(trustedPublicKey);
  const std::vector<PublicKeyMaterial> keys = collectPublicKeyMaterials(parsePgpPackets(keyBytes));
  // A key block that yields no usable material fails before the message is read.
  if (keys.empty()) fail("公钥块中没有可用的密钥材料");

  const std::vector<PgpPacket> packets = flattenedMessagePackets(message);
  const PgpPacket* literalPacket = nullptr;
  bool anySignature = false;
  for (const PgpPacket& packet : packets) {
    if (packet.tag == kTagSignature) anySignature = true;
    // Only the first literal packet is used. Signatures are checked against its content alone.
    if (packet.tag == kTagLiteral && !literalPacket) literalPacket = &packet;
  }
  if (!anySignature) fail("固件文件缺少 PGP 签名");
  if (!literalPacket) fail("签名消息中没有数据内容");
  const View literal = detail::literalContent(literalPacket->body());

  int examined = 0;
  for (const PgpPacket& packet : packets) {
    if (packet.tag != kTagSignature) continue;
    // The cap counts only signatures that reached a digest. Non-v4 or unsuitable signatures are
    // still parsed but not counted.
    if (examined == kMaxExaminedSignatures) break;
    const auto sig = detail::parseV4Signature(packet.body());
    if (!sig) continue;
    const auto hash = hashFor(sig->hashAlgorithm);
    // An unsupported hash fails the whole message instead of skipping that signature.
    if (!hash) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(sig->hashAlgorithm));
      fail(std::string("不支持的签名哈希: 0x") + hex);
    }
    ++examined;
    const Bytes digest = signedDigest(*hash, literal, *sig);
    // The cheap left-16-bit check skips mismatching signatures before any public-key operation.
    if (((std::uint16_t{digest[0]} << 8) | digest[1]) != sig->left16) continue;

    const View body = packet.body();
    // The offset of the signature MPIs within the body, recovered from the span parseV4Signature
    // returned.
    std::size_t position = static_cast<std::size_t>(sig->signature.data() - body.data());
    const bool eddsa = sig->publicKeyAlgorithm == kAlgorithmEdDsa;
    std::optional<Bytes> edSignature;
    Bytes rsaSignature;
    if (eddsa) {
      const Bytes r = detail::readMpiValue(body, position);
      const Bytes s = detail::readMpiValue(body, position);
      // r and s come back without leading zeros. Each is padded to 32 bytes and the two are joined
      // into 64 bytes. If either is longer than 32, edSignature stays empty and no Ed25519 key is
      // tried.
      auto r32 = leftPadded(r, 32);
      auto s32 = leftPadded(s, 32);
      if (r32 && s32) {
        edSignature = std::move(*r32);
        edSignature->insert(edSignature->end(), s32->begin(), s32->end());
      }
    } else {
      rsaSignature = detail::readMpiValue(body, position);
    }
    // EdDSA signatures are tried only against Ed25519 keys, and all others only against RSA keys.
    // The first key that verifies returns a copy of the literal content.
    for (const PublicKeyMaterial& key : keys) {
      bool verified = false;
      if (auto* ed = std::get_if<Ed25519KeyMaterial>(&key); ed && eddsa && edSignature) {
        verified = detail::verifyEd25519(*ed, digest, *edSignature);
      } else if (auto* rsa = std::get_if<RsaKeyMaterial>(&key); rsa && !eddsa) {
        verified = detail::verifyRsa(*rsa, digest, rsaSignature, sig->hashAlgorithm);
      }
      if (verified) return Bytes(literal.begin(), literal.end());
    }
  }
  // Separates signatures that were examined but matched no key from a message that had no usable
  // signature.
  if (examined > 0) fail("PGP 签名验证失败：签名与内嵌公钥不匹配");
  fail("没有可识别的 v4 文档签名");
}

namespace detail {

// Body layout: version, type, public-key algorithm, hash algorithm, two-byte hashed length, hashed
// subpackets, two-byte unhashed length, unhashed subpackets, left 16 bits, MPIs. For example,
// hashed 20 and unhashed 10 put left16 at 38 and the MPIs at 40.
std::optional<SigFields> parseV4Signature(std::span<const std::uint8_t> body) {
  const std::uint64_t size = body.size();
  // A body too short for the fixed fields throws. Later layout problems only return none, so that
  // signature is skipped.
  if (size < 6) fail("OpenPGP 签名包过短: bodyLen=" + num(size));
  if (body[0] != 4) return std::nullopt;
  const std::uint64_t hashed = bigEndian(body, 4, 2);
  if (6 + hashed + 2 > size) return std::nullopt;
  const std::uint64_t unhashed = bigEndian(body, 6 + hashed, 2);
  // Both subpacket areas, the left 16 bits and the first MPI's bit count.
  const std::uint64_t mpiOffset = 10 + hashed + unhashed;
  if (mpiOffset + 2 > size) return std::nullopt;
  SigFields sig;
  sig.signatureType = body[1];
  sig.publicKeyAlgorithm = body[2];
  sig.hashAlgorithm = body[3];
  const bool knownKey = (sig.publicKeyAlgorithm >= 1 && sig.publicKeyAlgorithm <= 3) ||
                        sig.publicKeyAlgorithm == kAlgorithmEdDsa;
  // Only binary-document signatures (type 0) made with RSA or EdDSA are kept.
  if (!knownKey || sig.signatureType != 0) return std::nullopt;
  sig.hashedPart = body.first(static_cast<std::size_t>(6 + hashed));
  sig.left16 = static_cast<std::uint16_t>(bigEndian(body, 8 + hashed + unhashed, 2));
  sig.signature = body.subspan(static_cast<std::size_t>(mpiOffset));
  return sig;
}

// Reads a two-byte bit count, then (bits+7)/8 bytes; for example, 256 bits span 32 bytes. Leading
// zero bytes are dropped from the result, and position moves past the whole MPI.
std::vector<std::uint8_t> readMpiValue(std::span<const std::uint8_t> body, std::size_t& position) {
  const std::uint64_t size = body.size();
  const std::uint64_t start = position;
  auto outOfRange = [&] { fail("OpenPGP MPI 越界: pos=" + num(start) + ", bodyLen=" + num(size)); };
  if (start + 2 > size) outOfRange();
  const std::uint64_t bits = bigEndian(body, start, 2);
  const std::uint64_t end = start + 2 + (bits + 7) / 8;
  if (end > size) outOfRange();
  auto first = body.begin() + static_cast<std::ptrdiff_t>(start + 2);
  auto last = body.begin() + static_cast<std::ptrdiff_t>(end);
  first = std::find_if(first, last, [](std::uint8_t b) { return b != 0; });
  position = static_cast<std::size_t>(end);
  return Bytes(first, last);
}

std::span<const std::uint8_t> literalContent(std::span<const std::uint8_t> literalBody) {
  // Format byte, file-name length, file name, 4-byte date, then the content.
  const std::uint64_t size = literalBody.size();
  // With fewer than two bytes the start is 6, which exceeds the size and fails. For example, an
  // 8-byte file name puts the content at 14.
  const std::uint64_t start = size >= 2 ? 2 + std::uint64_t{literalBody[1]} + 4 : 6;
  if (start > size) fail("OpenPGP 数据包被截断: bodyLen=" + num(size));
  return literalBody.subspan(static_cast<std::size_t>(start));
}

bool verifyEd25519(const Ed25519KeyMaterial& key, std::span<const std::uint8_t> digest,
                   std::span<const std::uint8_t> signature) {
  return crypto::verifyEd25519(key.publicKey, digest, signature);
}

bool verifyRsa(const RsaKeyMaterial& key, std::span<const std::uint8_t> digest,
               std::span<const std::uint8_t> signature, int hashAlgorithm) {
  // Any hash id other than SHA-512 is treated as SHA-256. A digest of the wrong length for that
  // hash returns false without calling the library.
  const crypto::Hash hash = hashAlgorithm == kHashSha512 ? crypto::Hash::sha512 : crypto::Hash::sha256;
  if (digest.size() != (hash == crypto::Hash::sha512 ? 64u : 32u)) return false;
  return crypto::verifyRsaPkcs1(key.modulus, key.exponent, hash, digest, signature);
}

}  // namespace detail
}  // namespace corvantis::serial
