/*
 * Tests the OpenPGP signed-message verifier through verifySignedMessageAndExtract. Fixture
 * messages listed in a case table must yield their literal data or an exact failure text. Armor
 * with headers and stray whitespace must still parse, and bad keys must fail with specific
 * messages. Packet headers of every length form must split correctly, and deep nesting and packet
 * or signature floods must be refused at fixed bounds. Local helpers build inputs by hand: base64
 * and armor wrap raw key packets, while withSignatureMpis, signatureMpis and add rewrite a
 * signature's MPIs so that values at or above the group order can be tried.
 */
#include "app/backend/serial/firmware/pgp_verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fixture_files.hpp"

namespace corvantis::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::readFixture;
using testing::readFixtureText;

// Turns a failure into its message so cases compare as plain strings. "(verified)" marks an
// unexpected success, so an equality check against a failure text still fails with a readable
// value. Only PgpVerificationException is caught; any other exception escapes and fails the test.
std::string verifyFailure(const Bytes& message, const std::string& key) {
  try {
    verifySignedMessageAndExtract(message, key);
  } catch (const PgpVerificationException& e) {
    return e.message();
  }
  return "(verified)";
}

// Standard base64 with '=' padding, used only to build armored keys from edited packet bytes.
std::string base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    // Packs up to three bytes big-endian into 24 bits, with zeros for the bytes missing from a
    // short final group so the shifts below stay aligned.
    for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? bytes[i + k] : 0);
    // With n real bytes, n+1 characters carry data and the rest are '='; two bytes give three
    // characters and one '='. Character k takes the six bits starting at bit 18 - 6k.
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

// The blank line after BEGIN ends an empty header section, and no checksum line is written. The
// "no usable key" and "cut key packet" cases rely on this armor decoding without one.
std::string armor(const Bytes& packets) {
  return "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + base64(packets) + "\n-----END PGP PUBLIC KEY BLOCK-----\n";
}

// Every message of the fixture table (signed by gpg, re-packed by python where gpg cannot make the case).
TEST(PgpVerify, FixtureMessagesGiveTheirLiteralDataOrTheirExactFailure) {
  // Each row names a message file and a key file, then gives the outcome: "data:" plus the file
  // holding the expected literal data, or "error:" plus the exact failure text. The minimum of 30
  // rows keeps a truncated or empty table from passing vacuously.
  auto rows = testing::readCaseTable("pgp/cases.tsv");
  ASSERT_GE(rows.size(), 30u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    SCOPED_TRACE(row[0]);
    const Bytes message = readFixture("pgp/" + row[0]);
    const std::string key = readFixtureText("pgp/" + row[1]);
    const std::string& expected = row[2];
    // substr(5) drops "data:", and substr(6) below drops "error:".
    if (expected.starts_with("data:")) {
      Bytes literal;
      EXPECT_NO_THROW(literal = verifySignedMessageAndExtract(message, key));
      EXPECT_EQ(literal, readFixture("pgp/" + expected.substr(5)));
    } else {
      ASSERT_TRUE(expected.starts_with("error:"));
      EXPECT_EQ(verifyFailure(message, key), expected.substr(6));
    }
  }
}

TEST(PgpVerify, ArmorToleratesHeadersCarriageReturnsAndIndentation) {
  std::string key = readFixtureText("pgp/ed25519.asc");
  std::string edited;
  // Every line end becomes two trailing spaces plus CRLF, so the parser must strip trailing blanks
  // and carriage returns on every line.
  for (char c : key) {
    if (c == '\n') edited += "  \r\n";
    else edited += c;
  }
  // Inserted right after the BEGIN line, so both header lines sit before the blank separator. The
  // second value holds a colon of its own. The "leading text" line below must also be skipped
  // before the armor is found.
  edited.insert(edited.find("\r\n") + 2, "Version: test\r\nComment: a: b\r\n");
  EXPECT_EQ(verifySignedMessageAndExtract(readFixture("pgp/ed25519_sha256.gpg"), "leading text\n" + edited),
            readFixture("pgp/payload.bin"));
}

TEST(PgpVerify, BadTrustedKeysFailClearly) {
  const Bytes message = readFixture("pgp/ed25519_sha256.gpg");
  const Bytes keyPackets = decodeAsciiArmor(readFixtureText("pgp/ed25519.asc"));
  // The primary key as DSA: the ECDH subkey that remains cannot check a signature.
  auto packets = parsePgpPackets(keyPackets);
  // Tag 6 is the primary public-key packet. In a v4 key body the algorithm byte follows one
  // version byte and four creation-time bytes, hence headerLength + 5; 17 is the DSA algorithm id.
  ASSERT_EQ(packets[0].tag, 6);
  Bytes dsa = keyPackets;
  dsa[packets[0].headerLength + 5] = 17;

  // The cut key packet keeps 20 bytes while its header declares a body of 51, so parsing must stop
  // with the bounds error instead of reading past the end.
  struct Case {
    const char* name;
    std::string key;
    std::string failure;
  } cases[] = {
      {"empty", "", "未找到 PGP armor 块"},
      {"no begin line", "mQINBGVj\n=abcd\n", "未找到 PGP armor 块"},
      {"bad character",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDME*yGj\n-----END PGP PUBLIC KEY BLOCK-----\n",
       "armor base64 解码失败: FormatException: Invalid base64 character at position 4"},
      {"bad length", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEa\n", "armor base64 解码失败: FormatException: Invalid base64 length 5"},
      {"padding inside", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmD==mDME\n",
       "armor base64 解码失败: FormatException: Invalid base64 character at position 4"},
      {"no packets", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n-----END PGP PUBLIC KEY BLOCK-----\n",
       "公钥块中没有可用的密钥材料"},
      {"no usable key", armor(dsa), "公钥块中没有可用的密钥材料"},
      {"cut key packet", armor(Bytes(keyPackets.begin(), keyPackets.begin() + 20)),
       "OpenPGP 包体越界: pos=0, headerLen=2, bodyLen=51, dataLen=20, tag=6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifyFailure(message, c.key), c.failure);
  }
}

TEST(PgpVerify, CollectsTheSigningKeysAndIgnoresTheEncryptionSubkey) {
  // The ed25519 block also holds the ECDH subkey, yet only one material comes back: encryption
  // keys are left out.
  auto ed = collectPublicKeyMaterials(parsePgpPackets(decodeAsciiArmor(readFixtureText("pgp/ed25519.asc"))));
  ASSERT_EQ(ed.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Ed25519KeyMaterial>(ed[0]));

  auto rsa = collectPublicKeyMaterials(parsePgpPackets(decodeAsciiArmor(readFixtureText("pgp/rsa.asc"))));
  ASSERT_GE(rsa.size(), 1u);
  const auto& key = std::get<RsaKeyMaterial>(rsa[0]);
  // A 256-byte modulus is a 2048-bit key.
  EXPECT_EQ(key.modulus.size(), 256u);
  EXPECT_EQ(key.exponent, (Bytes{0x01, 0x00, 0x01}));
}

// New-format headers have 0xC0 | tag. Their two-byte length is ((first - 192) << 8) + second +
// 192, so C0 00 gives 192 and DF FF gives 31 * 256 + 255 + 192 = 8383. Old-format headers pack the
// tag in bits 5 to 2 and the length type in bits 1 to 0: 0x99 is tag 6 with a two-byte length, and
// 01 0D gives 269.
TEST(PgpVerify, PacketHeadersOfEveryLengthForm) {
  struct Case {
    const char* name;
    Bytes header;
    int tag;
    std::size_t headerLength;
    std::size_t bodyLength;
  } cases[] = {
      {"new, one byte", {0xCB, 191}, 11, 2, 191},
      {"new, two bytes, smallest", {0xCB, 0xC0, 0x00}, 11, 3, 192},
      {"new, two bytes, largest", {0xCB, 0xDF, 0xFF}, 11, 3, 8383},
      {"new, five bytes", {0xC2, 0xFF, 0x00, 0x00, 0x01, 0x02}, 2, 6, 258},
      {"old, one byte", {0x88, 5}, 2, 2, 5},
      {"old, two bytes", {0x99, 0x01, 0x0D}, 6, 3, 269},
      {"old, four bytes", {0xAE, 0x00, 0x00, 0x00, 0x03}, 11, 5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.header;
    // Fills the body to its declared length, then appends C0 00, a new-format tag-0 packet of zero
    // length.
    data.resize(data.size() + c.bodyLength, 0x5A);
    data.push_back(0xC0);  // a second, empty packet of tag 0 right after
    data.push_back(0x00);
    auto packets = parsePgpPackets(data);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].tag, c.tag);
    EXPECT_EQ(packets[0].headerLength, c.headerLength);
    EXPECT_EQ(packets[0].body().size(), c.bodyLength);
    // The second packet's raw view must point into `data` itself, starting exactly after the first
    // packet's header and body.
    EXPECT_EQ(packets[1].raw.data(), data.data() + c.headerLength + c.bodyLength);
  }
  // A four-byte length near 2^32 must not wrap around.
  EXPECT_EQ(verifyFailure(Bytes{0xCB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, readFixtureText("pgp/ed25519.asc")),
            "OpenPGP 包体越界: pos=0, headerLen=6, bodyLen=4294967295, dataLen=7, tag=11");
}

// Hostile shapes that must stay cheap: deep stored compression, floods of packets and more signatures
// than are examined.
TEST(PgpVerify, DeepNestingAndPacketAndSignatureFloodsStayBounded) {
  const std::string key = readFixtureText("pgp/ed25519.asc");
  const Bytes good = readFixture("pgp/ed25519_sha256.gpg");
  const Bytes payload = readFixture("pgp/payload.bin");

  // `good` inside `levels` stored-compression packets.
  auto nested = [&good](int levels) {
    // Each level is a new-format tag-8 compressed packet with a five-byte length and a first body
    // byte 0, the stored algorithm.
    Bytes message;
    std::size_t inner = good.size();
    std::vector<std::size_t> bodyLengths(static_cast<std::size_t>(levels));
    // Lengths are built from the inside out. The innermost body is `good` plus the algorithm byte,
    // and each outer level adds the inner packet's 6 header bytes plus its own algorithm byte. For
    // two levels the bodies are good+8 and good+1.
    for (int i = levels - 1; i >= 0; --i) {
      bodyLengths[static_cast<std::size_t>(i)] = inner + 1;
      inner += 1 + 6;
    }
    for (std::size_t length : bodyLengths) {
      message.insert(message.end(), {0xC8, 0xFF});
      // The four length bytes, big-endian, after the 0xFF five-byte marker.
      for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<std::uint8_t>(length >> shift));
      message.push_back(0x00);
    }
    message.insert(message.end(), good.begin(), good.end());
    return message;
  };
  EXPECT_EQ(verifySignedMessageAndExtract(nested(8), key), payload);
  EXPECT_EQ(verifyFailure(nested(9), key), "OpenPGP 压缩包嵌套超过 8 层");
  // 100000 levels give the same refusal, so the depth limit must trip while descending and not
  // after walking every level.
  EXPECT_EQ(verifyFailure(nested(100000), key), "OpenPGP 压缩包嵌套超过 8 层");

  // 64 packets in all, the stored-compression ones counted, still verify; one more is refused.
  const std::size_t goodCount = parsePgpPackets(good).size();
  auto afterMarkers = [](std::size_t markers, const Bytes& message) {
    Bytes out;
    out.reserve(2 * markers + message.size());
    // C0 | 10 is the marker tag; length zero.
    for (std::size_t i = 0; i < markers; ++i) out.insert(out.end(), {0xCA, 0x00});  // empty marker packets
    out.insert(out.end(), message.begin(), message.end());
    return out;
  };
  EXPECT_EQ(verifySignedMessageAndExtract(afterMarkers(64 - goodCount, good), key), payload);
  EXPECT_EQ(verifyFailure(afterMarkers(65 - goodCount, good), key), "OpenPGP 包数量超过上限 64");
  // nested(1) adds one compressed packet, bringing the total to 65: packets inside compressed data
  // count toward the same limit.
  EXPECT_EQ(verifyFailure(afterMarkers(64 - goodCount, nested(1)), key), "OpenPGP 包数量超过上限 64");
  // A 64 MiB file of empty packets is refused at its 65th packet: no record per packet, no copy.
  EXPECT_EQ(verifyFailure(afterMarkers(std::size_t{32} << 20, {}), key), "OpenPGP 包数量超过上限 64");

  // The good signature after 16 that fail is never reached.
  const Bytes wrong = readFixture("pgp/wrong_left16.gpg");
  auto packets = parsePgpPackets(wrong);
  ASSERT_EQ(packets.size(), 2u);
  Bytes flood(packets[0].raw.begin(), packets[0].raw.end());
  auto goodPackets = parsePgpPackets(good);
  for (int i = 0; i < 16; ++i) flood.insert(flood.end(), packets[1].raw.begin(), packets[1].raw.end());
  Bytes withGoodLast = flood;
  withGoodLast.insert(withGoodLast.end(), goodPackets.back().raw.begin(), goodPackets.back().raw.end());
  // Only the first 16 signatures are checked, so the good one in 17th place yields the mismatch
  // failure.
  EXPECT_EQ(verifyFailure(withGoodLast, key), "PGP 签名验证失败：签名与内嵌公钥不匹配");
  // Within the bound it still verifies.
  Bytes fifteen(packets[0].raw.begin(), packets[0].raw.end());
  for (int i = 0; i < 15; ++i) fifteen.insert(fifteen.end(), packets[1].raw.begin(), packets[1].raw.end());
  fifteen.insert(fifteen.end(), goodPackets.back().raw.begin(), goodPackets.back().raw.end());
  EXPECT_EQ(verifySignedMessageAndExtract(fifteen, key), payload);
}

// `message` with the MPIs of its last packet, a signature, replaced by `mpis` (big-endian magnitudes).
Bytes withSignatureMpis(const Bytes& message, const std::vector<Bytes>& mpis) {
  const auto packets = parsePgpPackets(message);
  const auto body = packets.back().body();
  const auto sig = detail::parseV4Signature(body);
  if (packets.back().tag != 2 || !sig) throw std::runtime_error("no signature last");
  Bytes out(message.begin(), message.end() - static_cast<std::ptrdiff_t>(packets.back().raw.size()));
  Bytes newBody(body.begin(), body.begin() + (sig->signature.data() - body.data()));
  for (const Bytes& magnitude : mpis) {
    // Bit count from the leading byte; a 256-byte magnitude starting 0x01 gives 2048 - 7 = 2041.
    // Each magnitude must be non-empty.
    const std::size_t bits = magnitude.size() * 8 - static_cast<std::size_t>(std::countl_zero(magnitude[0]));
    newBody.insert(newBody.end(), {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
    newBody.insert(newBody.end(), magnitude.begin(), magnitude.end());
  }
  out.insert(out.end(), {0xC2, 0xFF, 0, 0, static_cast<std::uint8_t>(newBody.size() >> 8),
                         static_cast<std::uint8_t>(newBody.size())});
  out.insert(out.end(), newBody.begin(), newBody.end());
  return out;
}

// The MPIs of the last packet of `message`, a signature.
std::vector<Bytes> signatureMpis(const Bytes& message, int count) {
  const auto packets = parsePgpPackets(message);
  const auto body = packets.back().body();
  // The MPIs start at the signature span found by parseV4Signature; readMpiValue advances
  // `position` past each one it reads.
  std::size_t position = static_cast<std::size_t>(detail::parseV4Signature(body)->signature.data() - body.data());
  std::vector<Bytes> mpis;
  for (int i = 0; i < count; ++i) mpis.push_back(detail::readMpiValue(body, position));
  return mpis;
}

// `a` + `b` over `width` bytes in the given byte order; the carry out of the top byte is dropped.
Bytes add(Bytes a, Bytes b, std::size_t width, bool bigEndian) {
  // Brings a value to `width` little-endian bytes. Big-endian input is left-padded with zeros and
  // reversed first, so every input must fit in `width` bytes.
  auto little = [&](Bytes v) {
    if (bigEndian) {
      v.insert(v.begin(), width - v.size(), 0);
      std::reverse(v.begin(), v.end());
    }
    v.resize(width, 0);
    return v;
  };
  const Bytes x = little(std::move(a));
  const Bytes y = little(std::move(b));
  Bytes out(width);
  unsigned carry = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const unsigned total = x[i] + y[i] + carry;
    out[i] = static_cast<std::uint8_t>(total);
    carry = total >> 8;
  }
  if (bigEndian) std::reverse(out.begin(), out.end());
  const auto first = std::find_if(out.begin(), out.end(), [](std::uint8_t v) { return v != 0; });
  // Big-endian results lose their leading zeros to form a minimal MPI magnitude; little-endian
  // results keep the full width.
  return bigEndian ? Bytes(first, out.end()) : out;
}

// A signature value that equals a good one modulo the group order (RSA: s + n; Ed25519: S + L) verifies
// in the bare arithmetic: only the check that it lies below that order refuses it. Each message is
// re-packed, the untouched values first to show that the re-packing itself is sound.
TEST(PgpVerify, SignatureValuesNotBelowTheOrderAreRefused) {
  const Bytes payload = readFixture("pgp/payload.bin");
  const std::string mismatch = "PGP 签名验证失败：签名与内嵌公钥不匹配";

  const std::string rsaKey = readFixtureText("pgp/rsa.asc");
  const Bytes rsaMessage = readFixture("pgp/rsa_sha256.gpg");
  const auto keys = collectPublicKeyMaterials(parsePgpPackets(decodeAsciiArmor(rsaKey)));
  const Bytes& n = std::get<RsaKeyMaterial>(keys.at(0)).modulus;
  const Bytes s = signatureMpis(rsaMessage, 1).at(0);
  EXPECT_EQ(verifySignedMessageAndExtract(withSignatureMpis(rsaMessage, {s}), rsaKey), payload);
  // Width n.size() + 1 keeps the carry of s + n. That value and n itself are congruent to s and to
  // 0 modulo n, but neither is below n.
  EXPECT_EQ(verifyFailure(withSignatureMpis(rsaMessage, {add(s, n, n.size() + 1, true)}), rsaKey), mismatch);
  EXPECT_EQ(verifyFailure(withSignatureMpis(rsaMessage, {n}), rsaKey), mismatch);

  // S is stored as its 32 little-endian bytes.
  const std::string edKey = readFixtureText("pgp/ed25519.asc");
  const Bytes edMessage = readFixture("pgp/ed25519_sha256.gpg");
  const auto rs = signatureMpis(edMessage, 2);
  const Bytes order = {0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7, 0xA2, 0xDE, 0xF9, 0xDE, 0x14,
                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  Bytes sLittle = rs[1];
  // Reading S as an MPI drops its leading zero bytes, which are the first stored bytes; padding
  // them back at the front restores the 32-byte little-endian form.
  sLittle.insert(sLittle.begin(), 32 - sLittle.size(), 0);
  const Bytes shifted = add(sLittle, order, 32, false);
  ASSERT_LT(shifted[31], 0x80);  // no carry out: S + L still fits the 32 bytes
  EXPECT_EQ(verifySignedMessageAndExtract(withSignatureMpis(edMessage, rs), edKey), payload);
  EXPECT_EQ(verifyFailure(withSignatureMpis(edMessage, {rs[0], shifted}), edKey), mismatch);
}

}  // namespace
}  // namespace corvantis::serial
