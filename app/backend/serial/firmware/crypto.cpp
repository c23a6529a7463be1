#include "app/backend/serial/firmware/crypto.hpp"

#include <gcrypt.h>

#include <iterator>
#include <memory>

namespace corvantis::serial::crypto {
namespace {

// Once per process, before the first call; false when the library at run time is older than its header.
bool ready() {
  static const bool initialised = [] {
    gpgrt_init();
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    // Only public keys and a key from a configuration file pass through here: no secure memory.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return initialised;
}

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Sexp = std::unique_ptr<gcry_sexp, FreeWith<gcry_sexp_release>>;
using Mpi = std::unique_ptr<gcry_mpi, FreeWith<gcry_mpi_release>>;
using MdHandle = std::unique_ptr<gcry_md_handle, FreeWith<gcry_md_close>>;
using CipherHandle = std::unique_ptr<gcry_cipher_handle, FreeWith<gcry_cipher_close>>;

int algorithmOf(Hash hash) { return hash == Hash::sha512 ? GCRY_MD_SHA512 : GCRY_MD_SHA256; }

// An s-expression from a format whose %b take an int length and a pointer; null when it does not build.
template <class... Args>
Sexp build(const char* format, Args... args) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, args...) != 0) return nullptr;
  return Sexp(sexp);
}

int length(View bytes) { return static_cast<int>(bytes.size()); }

// Every length passed as an int to the s-expression builder stays far below this.
constexpr std::size_t kMaxSexpValue = 1 << 20;

Mpi unsignedMpi(View bytes) {
  gcry_mpi_t mpi = nullptr;
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) return nullptr;
  return Mpi(mpi);
}

// The order of Ed25519's base point, from the library's own curve table.
Mpi ed25519Order() {
  const Sexp curve(gcry_pk_get_param(GCRY_PK_ECC, "Ed25519"));
  const Sexp order(curve ? gcry_sexp_find_token(curve.get(), "n", 1) : nullptr);
  return Mpi(order ? gcry_sexp_nth_mpi(order.get(), 1, GCRYMPI_FMT_USG) : nullptr);
}

bool verified(const Sexp& signature, const Sexp& data, const Sexp& key) {
  return signature && data && key && gcry_pk_verify(signature.get(), data.get(), key.get()) == 0;
}

}  // namespace

std::optional<Bytes> digest(Hash hash, std::initializer_list<View> parts) {
  if (!ready()) return std::nullopt;
  const int algorithm = algorithmOf(hash);
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, algorithm, 0) != 0) return std::nullopt;
  MdHandle md(raw);
  for (View part : parts) gcry_md_write(md.get(), part.data(), part.size());
  const unsigned char* value = gcry_md_read(md.get(), algorithm);
  if (!value) return std::nullopt;
  return Bytes(value, value + gcry_md_get_algo_dlen(algorithm));
}

std::optional<Bytes> aes256CbcDecrypt(View key, View iv, View data) {
  if (!ready()) return std::nullopt;
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_cipher_open(&raw, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 0) != 0) return std::nullopt;
  CipherHandle cipher(raw);
  Bytes out(data.size());
  if (gcry_cipher_setkey(cipher.get(), key.data(), key.size()) != 0 ||
      gcry_cipher_setiv(cipher.get(), iv.data(), iv.size()) != 0 ||
      gcry_cipher_decrypt(cipher.get(), out.data(), out.size(), data.data(), data.size()) != 0) {
    return std::nullopt;
  }
  return out;
}

bool verifyEd25519(View publicKey, View message, View signature) {
  if (!ready() || publicKey.size() != 32 || signature.size() != 64 || message.size() > kMaxSexpValue) return false;
  // S + L verifies as S does in the library's arithmetic: only S below the order L is a signature.
  const Bytes sBigEndian(std::make_reverse_iterator(signature.end()), std::make_reverse_iterator(signature.begin() + 32));
  static const Mpi order = ed25519Order();
  const Mpi sValue = unsignedMpi(sBigEndian);
  if (!order || !sValue || gcry_mpi_cmp(sValue.get(), order.get()) >= 0) return false;
  const Sexp key = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", length(publicKey),
                         publicKey.data());
  const Sexp sig = build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  const Sexp data = build("(data (flags eddsa) (hash-algo sha512) (value %b))", length(message), message.data());
  return verified(sig, data, key);
}

bool verifyRsaPkcs1(View modulus, View exponent, Hash hash, View digest, View signature) {
  if (!ready() || digest.size() > kMaxSexpValue) return false;
  // A zero modulus, exponent or signature cannot verify; the library's scan is not asked about empty input.
  if (modulus.empty() || exponent.empty() || signature.empty()) return false;
  const Mpi n = unsignedMpi(modulus);
  const Mpi e = unsignedMpi(exponent);
  const Mpi s = unsignedMpi(signature);
  // s + n verifies as s does in the library's arithmetic: only s below the modulus is a signature.
  if (!n || !e || !s || gcry_mpi_cmp(s.get(), n.get()) >= 0) return false;
  const Sexp key = build("(public-key (rsa (n %m) (e %m)))", n.get(), e.get());
  const Sexp sig = build("(sig-val (rsa (s %m)))", s.get());
  const Sexp data = build("(data (flags pkcs1) (hash %s %b))", hash == Hash::sha512 ? "sha512" : "sha256",
                          length(digest), digest.data());
  return verified(sig, data, key);
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  if (!ready()) return std::nullopt;
  gpgrt_b64state_t state = gpgrt_b64dec_start(nullptr);  // no title: bare base64, no armor lines
  if (!state) return std::nullopt;
  Bytes out(text.begin(), text.end());  // decoded in place
  std::size_t decoded = 0;
  const gpg_error_t processed = gpgrt_b64dec_proc(state, out.data(), out.size(), &decoded);
  const gpg_error_t finished = gpgrt_b64dec_finish(state);
  if (processed != 0 || finished != 0) return std::nullopt;
  out.resize(decoded);
  return out;
}

}  // namespace corvantis::serial::crypto
