/*
 * Turns a message and a raw secret into a 64-byte ECDSA signature with a low s. The functions that
 * take a raw secret build a curve::Key for that one call and pass it to signWith, which hashes,
 * signs and folds s; a caller that already holds a Key starts at signWith and pays no key setup.
 */
#include "protocol/internal/crypto/jwt.hpp"

#include "platform/base64.hpp"
#include "protocol/internal/crypto/big_endian.hpp"
#include "protocol/internal/crypto/curve.hpp"
#include "protocol/internal/crypto/errors.hpp"
#include "protocol/internal/crypto/sha256.hpp"

#include <algorithm>

namespace kelvarin::crypto::jwt {

Result<Signature> signP256(std::span<const uint8_t> message, std::span<const uint8_t> secret_key) {
  return signEcdsa(KeyType::p256, message, secret_key);
}

Result<Signature> signSecp256k1(std::span<const uint8_t> message,
                                std::span<const uint8_t> secret_key) {
  return signEcdsa(KeyType::secp256k1, message, secret_key);
}

Result<Signature> signEcdsa(KeyType curve, std::span<const uint8_t> message,
                            std::span<const uint8_t> secret_key) {
  if (secret_key.size() != kSecretKeySize) return errors::InvalidSecretKey;
  auto key = curve::Key::make(curve, secret_key.first<kSecretKeySize>());
  // The curve's own error is dropped here, so a zero scalar and one not below the order look the
  // same to callers.
  if (!key) return errors::InvalidSecretKey;
  return signWith(**key, message);
}

Result<Signature> signWith(const curve::Key& key, std::span<const uint8_t> message) {
  const Sha256Digest digest = sha256(message);
  auto raw = key.signDigest(digest);
  if (!raw) return errors::SigningFailed;

  // Low-S: an s above floor(n / 2) becomes n - s; floor(n / 2) itself stays.
  const Bytes32& n = curve::order(key.curve());
  const Bytes32 half = shiftRightOne(n);
  // With n = 7 the half is 3: an s of 5 becomes 2, while 3 stays. signDigest gives an s in [1, n -
  // 1], so the subtraction neither borrows nor yields zero.
  if (bigEndianGt(raw->s, half)) raw->s = subtract(n, raw->s);

  Signature out;
  std::copy(raw->r.begin(), raw->r.end(), out.bytes.begin());
  std::copy(raw->s.begin(), raw->s.end(), out.bytes.begin() + 32);
  return out;
}

bool bigEndianGt(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  return greaterThan(a, b);
}

std::string base64UrlEncode(std::span<const uint8_t> bytes) { return base64::encodeUrl(bytes); }

}  // namespace kelvarin::crypto::jwt
