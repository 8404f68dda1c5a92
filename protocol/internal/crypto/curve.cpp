#include "protocol/internal/crypto/curve.hpp"

#include "platform/secret.hpp"
#include "protocol/internal/crypto/errors.hpp"
#include "protocol/internal/crypto/rfc6979.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <memory>
#include <new>

namespace kelvarin::crypto::curve {

namespace {

// Every number here may be (or be derived from) a secret, so all of them are cleared on release.
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// OpenSSL's constructors fail only when they cannot allocate.
template <class T>
T require(T owner) {
  if (!owner) throw std::bad_alloc();
  return owner;
}

Bn newBn() { return require(Bn(BN_secure_new())); }

Bn fromBytes(std::span<const uint8_t, 32> bytes) {
  Bn bn = newBn();
  if (!BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get())) throw std::bad_alloc();
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

bool toBytes(const BIGNUM* bn, Bytes32& out) {
  return BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
}

// The one step that turns a scalar into a point, for keys and nonces alike.
Point multiplyBase(const EC_GROUP* group, const BIGNUM* scalar, BN_CTX* ctx) {
  Point point = require(Point(EC_POINT_new(group)));
  if (EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, ctx) != 1 || EC_POINT_is_at_infinity(group, point.get()))
    return nullptr;
  return point;
}

// Nonce attempts beyond the first happen only when r or s comes out zero.
constexpr int kMaxSignAttempts = 8;

}  // namespace

Status checkScalar(KeyType curve, std::span<const uint8_t, 32> secret) {
  if (isZero(secret)) return errors::IdentityElement;
  if (!greaterThan(order(curve), secret)) return errors::NonCanonical;
  return {};
}

Key::Key(KeyType curve) : curve_(curve) {}

Key::~Key() {
  secureZero(secret_.data(), secret_.size());
  BN_clear_free(d_);
  BN_clear_free(n_minus_2_);
  BN_clear_free(d_mont_);
  EC_GROUP_free(group_);
}

Result<std::shared_ptr<const Key>> Key::make(KeyType curve, std::span<const uint8_t, 32> secret) {
  if (auto valid = checkScalar(curve, secret); !valid) return valid.error();
  std::shared_ptr<Key> key(new Key(curve));
  std::copy(secret.begin(), secret.end(), key->secret_.begin());
  key->group_ = require(EC_GROUP_new_by_curve_name(curve == KeyType::p256 ? NID_X9_62_prime256v1 : NID_secp256k1));
  key->d_ = fromBytes(secret).release();
  key->n_minus_2_ = fromBytes(order(curve)).release();
  if (!BN_sub_word(key->n_minus_2_, 2)) return errors::CurveOperationFailed;

  Ctx ctx = require(Ctx(BN_CTX_secure_new()));
  // The group keeps its order's Montgomery context; a group without one cannot sign here.
  key->order_mont_ = const_cast<BN_MONT_CTX*>(EC_GROUP_get_mont_data(key->group_));
  key->d_mont_ = newBn().release();
  if (key->order_mont_ == nullptr || BN_to_montgomery(key->d_mont_, key->d_, key->order_mont_, ctx.get()) != 1)
    return errors::CurveOperationFailed;
  Point point = multiplyBase(key->group_, key->d_, ctx.get());
  if (!point || EC_POINT_point2oct(key->group_, point.get(), POINT_CONVERSION_UNCOMPRESSED, key->public_key_.data(),
                                   key->public_key_.size(), ctx.get()) != key->public_key_.size())
    return errors::CurveOperationFailed;
  return std::shared_ptr<const Key>(std::move(key));
}

Result<RawSignature> Key::signDigest(std::span<const uint8_t, 32> digest) const {
  Ctx ctx = require(Ctx(BN_CTX_secure_new()));
  // Numbers from a secure context are cleared when it is freed.
  BN_CTX_start(ctx.get());
  struct End {
    BN_CTX* ctx;
    ~End() { BN_CTX_end(ctx); }
  } end{ctx.get()};
  BIGNUM *e = BN_CTX_get(ctx.get()), *k = BN_CTX_get(ctx.get()), *k_inverse = BN_CTX_get(ctx.get()),
         *x = BN_CTX_get(ctx.get()), *r = BN_CTX_get(ctx.get()), *t = BN_CTX_get(ctx.get()), *s = BN_CTX_get(ctx.get());
  if (s == nullptr) throw std::bad_alloc();
  const BIGNUM* n = EC_GROUP_get0_order(group_);
  if (!BN_bin2bn(digest.data(), static_cast<int>(digest.size()), e)) throw std::bad_alloc();

  Rfc6979 nonces(secret_, digest, order(curve_));
  Bytes32 k_bytes{};
  struct Wipe {
    Bytes32& bytes;
    ~Wipe() { secureZero(bytes.data(), bytes.size()); }
  } wipe{k_bytes};

  for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
    if (!nonces.next(k_bytes)) break;
    if (!BN_bin2bn(k_bytes.data(), static_cast<int>(k_bytes.size()), k)) throw std::bad_alloc();
    BN_set_flags(k, BN_FLG_CONSTTIME);

    // r = x(kG) mod n
    Point big_r = multiplyBase(group_, k, ctx.get());
    if (!big_r || EC_POINT_get_affine_coordinates(group_, big_r.get(), x, nullptr, ctx.get()) != 1 ||
        BN_nnmod(r, x, n, ctx.get()) != 1)
      return errors::CurveOperationFailed;
    if (BN_is_zero(r)) continue;

    // s = k^-1 (e + r d) mod n. n is prime, so k^-1 = k^(n-2): OpenSSL's constant-time
    // exponentiation in the order's own Montgomery form, as a secret k needs. r d comes out of
    // one Montgomery product with d kept as d R; k^-1 t needs a second to drop R^-1 again.
    if (BN_mod_exp_mont_consttime(k_inverse, k, n_minus_2_, n, ctx.get(), order_mont_) != 1 ||
        BN_mod_mul_montgomery(t, r, d_mont_, order_mont_, ctx.get()) != 1 || BN_mod_add(t, t, e, n, ctx.get()) != 1 ||
        BN_mod_mul_montgomery(s, k_inverse, t, order_mont_, ctx.get()) != 1 ||
        BN_to_montgomery(s, s, order_mont_, ctx.get()) != 1)
      return errors::CurveOperationFailed;
    if (BN_is_zero(s)) continue;

    RawSignature out;
    if (!toBytes(r, out.r) || !toBytes(s, out.s)) return errors::CurveOperationFailed;
    return out;
  }
  return errors::CurveOperationFailed;
}

Result<PublicKey> publicKey(KeyType curve, std::span<const uint8_t, 32> secret) {
  auto key = Key::make(curve, secret);
  if (!key) return key.error();
  return (*key)->publicKey();
}

Result<RawSignature> signDigest(KeyType curve, std::span<const uint8_t, 32> digest,
                                std::span<const uint8_t, 32> secret) {
  auto key = Key::make(curve, secret);
  if (!key) return key.error();
  return (*key)->signDigest(digest);
}

}  // namespace kelvarin::crypto::curve
