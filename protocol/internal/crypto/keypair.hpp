// An elliptic-curve signing key (P-256 for ES256, secp256k1 for ES256K): its public JWK with
// the RFC 7638 thumbprint as "kid", and deterministic low-S JWS signatures.
#pragma once

#include "platform/error.hpp"
#include "protocol/internal/crypto/curve.hpp"
#include "protocol/internal/crypto/types.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::crypto {

// The curve arithmetic and the JWK are made once, when the key is, and travel with its copies;
// the two values below are read, never changed, after that.
struct Keypair {
  KeyType key_type;
  std::array<uint8_t, kSecretKeySize> secret_key;  // the private scalar, big-endian

  // Refuses only a secret that is not 32 bytes or is all zero (InvalidSecretKey); any other
  // scalar the curve cannot use is refused by uncompressedPublicKey and sign.
  static Result<Keypair> fromSecretKey(KeyType key_type, std::span<const uint8_t> secret);

  Keypair(const Keypair&) = default;
  Keypair& operator=(const Keypair&) = default;
  ~Keypair();

  Algorithm algorithm() const {
    return key_type == KeyType::p256 ? Algorithm::ES256 : Algorithm::ES256K;
  }

  // The curve's errors (IdentityElement, NonCanonical, CurveOperationFailed) pass unchanged.
  Result<PublicKey> uncompressedPublicKey() const;

  // Compact {"kty","crv","x","y","kid","use","alg"}; the errors of uncompressedPublicKey.
  Result<std::string> jwk() const;

  // SHA-256 of the message, signed; InvalidSecretKey or SigningFailed.
  Result<Signature> sign(std::span<const uint8_t> message) const;
  Result<Signature> sign(std::string_view message) const {
    return sign({reinterpret_cast<const uint8_t*>(message.data()), message.size()});
  }

 private:
  Keypair(KeyType type, std::span<const uint8_t, kSecretKeySize> secret);

  // The curve's error when the secret gives no key pair.
  Result<std::shared_ptr<const curve::Key>> curve_key_;
  std::string jwk_;
};

}  // namespace kelvarin::crypto
