/*
 * Answers the crypto tests' questions with OpenSSL alone, so that a mistake in the code under test
 * cannot confirm itself. It makes key pairs, verifies raw signatures and reads a curve's order,
 * converting between OpenSSL's objects and fixed-size big-endian arrays. A step that fails while
 * preparing these throws through check, so a false from verify comes from the verification itself.
 */
#include "openssl_reference.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>

namespace kelvarin::crypto::testing {

namespace {

// The free function is part of the type, so each alias below names its own. unique_ptr skips the
// deleter for null, and a failed OpenSSL call can be wrapped first and checked afterwards.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

const char* groupName(KeyType curve) { return curve == KeyType::p256 ? "prime256v1" : "secp256k1"; }

}  // namespace

ReferenceKey generateKey(KeyType curve) {
  Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve == KeyType::p256 ? "P-256" : "secp256k1"));
  check(pkey != nullptr, "keygen");
  ReferenceKey key;
  // Starting from null makes OpenSSL allocate the number; the caller then owns it, and Bn wipes it
  // on release.
  BIGNUM* raw = nullptr;
  check(EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1, "priv");
  Bn priv(raw);
  // Pads on the left to 32 bytes. About one secret in 256 begins with a zero byte and would
  // otherwise come out short and shifted.
  check(BN_bn2binpad(priv.get(), key.secret.data(), 32) == 32, "priv bytes");
  size_t size = 0;
  check(EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, key.public_key.data(),
                                        key.public_key.size(), &size) == 1 &&
            size == key.public_key.size() && key.public_key[0] == 0x04,
        "pub");
  return key;
}

bool verify(KeyType curve, const PublicKey& public_key, std::string_view message,
            const Signature& signature) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  check(bld && OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName(curve), 0) &&
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                             public_key.size()),
        "params");
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw_key = nullptr;
  check(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
        "public key");
  Pkey pkey(raw_key);

  Sig sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes over r and s, so after it succeeds `sig` frees them and they must not be
  // freed here.
  BIGNUM* r = BN_bin2bn(signature.bytes.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.bytes.data() + 32, 32, nullptr);
  check(sig && r && s && ECDSA_SIG_set0(sig.get(), r, s) == 1, "signature");
  unsigned char* der = nullptr;
  // EVP verification expects the signature in DER, not as r and s side by side. With `der` null
  // the call allocates the buffer, which OPENSSL_free releases below.
  int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  check(der_size > 0, "der");

  MdCtx md(EVP_MD_CTX_new());
  check(md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1, "verify init");
  int verdict = EVP_DigestVerify(md.get(), der, static_cast<size_t>(der_size),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  OPENSSL_free(der);
  // 1 means valid, 0 a mismatch and a negative value an error; the last two both count as not
  // verified.
  return verdict == 1;
}

std::array<uint8_t, 32> groupOrder(KeyType curve) {
  Group group(EC_GROUP_new_by_curve_name(curve == KeyType::p256 ? NID_X9_62_prime256v1 : NID_secp256k1));
  check(group != nullptr, "group");
  std::array<uint8_t, 32> out{};
  // get0 lends the order, which still belongs to `group`, so it is not freed.
  check(BN_bn2binpad(EC_GROUP_get0_order(group.get()), out.data(), 32) == 32, "order");
  return out;
}

}  // namespace kelvarin::crypto::testing
