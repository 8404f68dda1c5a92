#include "protocol/internal/crypto/curve.hpp"

#include "platform/secret.hpp"
#include "protocol/internal/crypto/errors.hpp"
#include "protocol/internal/crypto/rfc6979.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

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
struct GroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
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

// Built for each operation: nothing is kept between calls.
struct Context {
  explicit Context(KeyType curve)
      : group(require(Group(EC_GROUP_new_by_curve_name(
            curve == KeyType::p256 ? NID_X9_62_prime256v1 : NID_secp256k1)))),
        ctx(require(Ctx(BN_CTX_secure_new()))) {}
  Group group;
  Ctx ctx;
};

// The one step that turns a scalar into a point, for keys and nonces alike.
Point multiplyBase(const Context& c, const BIGNUM* scalar) {
  Point point = require(Point(EC_POINT_new(c.group.get())));
  if (EC_POINT_mul(c.group.get(), point.get(), scalar, nullptr, nullptr, c.ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(c.group.get(), point.get()))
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

Result<PublicKey> publicKey(KeyType curve, std::span<const uint8_t, 32> secret) {
  if (auto valid = checkScalar(curve, secret); !valid) return valid.error();
  Context c(curve);
  Bn d = fromBytes(secret);
  Point point = multiplyBase(c, d.get());
  if (!point) return errors::CurveOperationFailed;
  PublicKey out{};
  if (EC_POINT_point2oct(c.group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                         out.size(), c.ctx.get()) != out.size())
    return errors::CurveOperationFailed;
  return out;
}

Result<RawSignature> signDigest(KeyType curve, std::span<const uint8_t, 32> digest,
                                std::span<const uint8_t, 32> secret) {
  if (auto valid = checkScalar(curve, secret); !valid) return valid.error();
  Context c(curve);
  const Bytes32& order_bytes = order(curve);
  Bn n = fromBytes(order_bytes);
  Bn n_minus_2 = fromBytes(order_bytes);
  Bn d = fromBytes(secret);
  Bn e = fromBytes(digest);
  Bn k = newBn(), k_inverse = newBn(), x = newBn(), r = newBn(), t = newBn(), s = newBn();
  if (!BN_sub_word(n_minus_2.get(), 2)) return errors::CurveOperationFailed;

  Rfc6979 nonces(secret, digest, order_bytes);
  Bytes32 k_bytes{};
  struct Wipe {
    Bytes32& bytes;
    ~Wipe() { secureZero(bytes.data(), bytes.size()); }
  } wipe{k_bytes};

  for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
    if (!nonces.next(k_bytes)) break;
    if (!BN_bin2bn(k_bytes.data(), static_cast<int>(k_bytes.size()), k.get())) throw std::bad_alloc();
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);

    // r = x(kG) mod n
    Point big_r = multiplyBase(c, k.get());
    if (!big_r ||
        EC_POINT_get_affine_coordinates(c.group.get(), big_r.get(), x.get(), nullptr, c.ctx.get()) != 1 ||
        BN_nnmod(r.get(), x.get(), n.get(), c.ctx.get()) != 1)
      return errors::CurveOperationFailed;
    if (BN_is_zero(r.get())) continue;

    // s = k^-1 (e + r d) mod n; n is prime, so k^-1 = k^(n-2), taken in constant time.
    if (BN_mod_exp_mont_consttime(k_inverse.get(), k.get(), n_minus_2.get(), n.get(), c.ctx.get(),
                                  nullptr) != 1 ||
        BN_mod_mul(t.get(), r.get(), d.get(), n.get(), c.ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), e.get(), n.get(), c.ctx.get()) != 1 ||
        BN_mod_mul(s.get(), k_inverse.get(), t.get(), n.get(), c.ctx.get()) != 1)
      return errors::CurveOperationFailed;
    if (BN_is_zero(s.get())) continue;

    RawSignature out;
    if (!toBytes(r.get(), out.r) || !toBytes(s.get(), out.s)) return errors::CurveOperationFailed;
    return out;
  }
  return errors::CurveOperationFailed;
}

}  // namespace kelvarin::crypto::curve
