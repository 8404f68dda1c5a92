// The elliptic-curve arithmetic behind a Keypair, on P-256 or secp256k1, done by OpenSSL:
// scalar checks, public-key derivation and ECDSA over a digest with an RFC 6979 nonce.
#pragma once

#include "platform/error.hpp"
#include "protocol/internal/crypto/big_endian.hpp"
#include "protocol/internal/crypto/types.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <memory>
#include <span>

namespace kelvarin::crypto::curve {

// The published group orders n (FIPS 186 for P-256, SEC 2 for secp256k1).
inline constexpr Bytes32 kP256Order =
    fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
inline constexpr Bytes32 kSecp256k1Order =
    fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");

constexpr const Bytes32& order(KeyType curve) {
  return curve == KeyType::p256 ? kP256Order : kSecp256k1Order;
}

// A secret is a scalar in [1, n - 1]: zero is IdentityElement, n or more NonCanonical.
Status checkScalar(KeyType curve, std::span<const uint8_t, 32> secret);

// secret x G in SEC1 uncompressed form; the errors of checkScalar, or CurveOperationFailed.
Result<PublicKey> publicKey(KeyType curve, std::span<const uint8_t, 32> secret);

struct RawSignature {
  Bytes32 r{};
  Bytes32 s{};
};

// One key's arithmetic, made once and kept with the key: the curve's group, the secret as a
// number and its public point, so that a signature pays for the signing steps alone. Immutable
// once made: one Key may sign on several threads at once.
class Key {
 public:
  // The errors of checkScalar, or CurveOperationFailed.
  static Result<std::shared_ptr<const Key>> make(KeyType curve, std::span<const uint8_t, 32> secret);
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();

  KeyType curve() const { return curve_; }
  const PublicKey& publicKey() const { return public_key_; }

  // ECDSA over an already computed SHA-256 digest, with the RFC 6979 nonce; s as the
  // arithmetic gives it (no low-S step here). CurveOperationFailed when the library fails.
  Result<RawSignature> signDigest(std::span<const uint8_t, 32> digest) const;

 private:
  explicit Key(KeyType curve);

  KeyType curve_;
  Bytes32 secret_{};
  PublicKey public_key_{};
  EC_GROUP* group_ = nullptr;
  BIGNUM* d_ = nullptr;
  BIGNUM* d_mont_ = nullptr;  // d R mod n
  BIGNUM* n_minus_2_ = nullptr;
  BN_MONT_CTX* order_mont_ = nullptr;  // the group's, read only
};

// One-shot forms: a Key made for the call.
Result<RawSignature> signDigest(KeyType curve, std::span<const uint8_t, 32> digest,
                                std::span<const uint8_t, 32> secret);

}  // namespace kelvarin::crypto::curve
