// The stored DPoP key, read back from the keychain: base64url text that should hold a 32-byte
// secret (raw 32-byte inputs are taken as the secret too, to reach the scalar edges). The
// engine's stored-key reader must accept exactly the texts that decode to a usable secret. Any secret
// the curve accepts must give a public key, a JWK that reads as JSON, and deterministic low-S
// signatures that OpenSSL itself verifies; any other is refused, on both curves.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "protocol/internal/crypto/curve.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "src/engine/oauth_encoding.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace kelvarin;
using namespace kelvarin::crypto;

namespace {

constexpr std::string_view kMessage = "eyJhbGciOiJFUzI1NiJ9.eyJqdGkiOiJ4In0";

struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

Owned<EVP_PKEY> publicKeyOf(KeyType type, const PublicKey& point) {
  Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
  const char* group = type == KeyType::p256 ? "prime256v1" : "secp256k1";
  if (!build || !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
    return nullptr;
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return Owned<EVP_PKEY>(key);
}

bool opensslVerifies(KeyType type, const PublicKey& point, const Signature& sig) {
  Owned<EVP_PKEY> key = publicKeyOf(type, point);
  if (!key) return false;
  Owned<ECDSA_SIG> ecdsa(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(sig.bytes.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(sig.bytes.data() + 32, 32, nullptr);
  if (!ecdsa || !r || !s || !ECDSA_SIG_set0(ecdsa.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  int derLength = i2d_ECDSA_SIG(ecdsa.get(), &der);
  if (derLength <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwned(der, [](unsigned char* p) { OPENSSL_free(p); });
  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), der, static_cast<size_t>(derLength),
                          reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()) == 1;
}

// Big-endian comparison of equal-length byte strings.
bool lessThan(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool isZero(std::span<const uint8_t> a) {
  return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; });
}

// n / 2, rounded down: the largest low-S value.
Bytes32 halfOrder(KeyType type) {
  Bytes32 half = curve::order(type);
  unsigned carry = 0;
  for (auto& byte : half) {
    unsigned v = (carry << 8) | byte;
    byte = static_cast<uint8_t>(v >> 1);
    carry = v & 1;
  }
  return half;
}

void checkCurve(KeyType type, std::span<const uint8_t, kSecretKeySize> secret) {
  const Bytes32& n = curve::order(type);
  const bool usable = !isZero(secret) && lessThan(secret, n);
  auto keypair = Keypair::fromSecretKey(type, secret);
  KELVARIN_FUZZ_CHECK(keypair.has_value() == !isZero(secret));
  if (!keypair) return;

  auto point = keypair->uncompressedPublicKey();
  auto sig = keypair->sign(kMessage);
  auto jwk = keypair->jwk();
  KELVARIN_FUZZ_CHECK(point.has_value() == usable && sig.has_value() == usable && jwk.has_value() == usable);
  if (!usable) return;

  KELVARIN_FUZZ_CHECK((*point)[0] == 0x04);
  auto tree = json::parse(*jwk);
  KELVARIN_FUZZ_CHECK(tree && tree->getObject() != nullptr && tree->find("kid") != nullptr);

  auto again = keypair->sign(kMessage);
  KELVARIN_FUZZ_CHECK(again && *again == *sig);
  std::span<const uint8_t> r(sig->bytes.data(), 32), s(sig->bytes.data() + 32, 32);
  const Bytes32 half = halfOrder(type);
  KELVARIN_FUZZ_CHECK(!isZero(r) && lessThan(r, n) && !isZero(s) && !lessThan(half, s));
  KELVARIN_FUZZ_CHECK(opensslVerifies(type, *point, *sig));
  Signature tampered = *sig;  // keeps the verifier itself honest
  tampered.bytes[63] ^= 1;
  KELVARIN_FUZZ_CHECK(!opensslVerifies(type, *point, tampered));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  Secret decoded;
  const bool storedForm = base64::decodeUrl(text, decoded) && decoded.size() == kSecretKeySize;

  // The engine's own reader of the stored text, and its writer, agree with the decoding above.
  auto stored = oauth::keypairFromStored(text);
  KELVARIN_FUZZ_CHECK(stored.has_value() == (storedForm && !isZero(decoded.bytes())));
  if (stored) {
    KELVARIN_FUZZ_CHECK(std::equal(stored->secret_key.begin(), stored->secret_key.end(), decoded.bytes().begin()));
    KELVARIN_FUZZ_CHECK(oauth::b64urlEncode(decoded.bytes()).view() == text);
  }

  std::span<const uint8_t> secret;
  if (storedForm) secret = decoded.bytes();
  else if (size == kSecretKeySize) secret = {data, size};
  else return 0;
  checkCurve(KeyType::p256, secret.first<kSecretKeySize>());
  checkCurve(KeyType::secp256k1, secret.first<kSecretKeySize>());
  return 0;
}
