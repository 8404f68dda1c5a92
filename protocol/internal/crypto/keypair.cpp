/*
 * Makes the curve key and the public JWK text once, in the constructor, and answers later calls
 * from them. A scalar the curve refuses does not stop construction: its error stays in curve_key_,
 * and the public-key, JWK and signing calls each check that before they use the key.
 */
#include "protocol/internal/crypto/keypair.hpp"

#include "platform/json/writer.hpp"
#include "platform/secret.hpp"
#include "protocol/internal/crypto/big_endian.hpp"
#include "protocol/internal/crypto/curve.hpp"
#include "protocol/internal/crypto/errors.hpp"
#include "protocol/internal/crypto/jwt.hpp"
#include "protocol/internal/crypto/sha256.hpp"

#include <algorithm>

namespace kelvarin::crypto {

namespace {

constexpr std::string_view curveName(KeyType type) {
  return type == KeyType::p256 ? "P-256" : "secp256k1";
}

// RFC 7638's input for an EC key: exactly "crv", "kty", "x", "y", in this order, compact.
std::string jwkThumbprintInput(std::string_view crv, std::string_view x, std::string_view y) {
  std::string out;
  json::Writer<std::string>(out)
      .beginObject()
      .member("crv", crv)
      .member("kty", "EC")
      .member("x", x)
      .member("y", y)
      .endObject();
  return out;
}

std::string makeJwk(KeyType type, const PublicKey& point) {
  // Skips the leading 0x04, so X is bytes 1 to 32 of the point and Y bytes 33 to 64.
  const auto coordinates = std::span<const uint8_t>(point).subspan(1);
  const std::string x = jwt::base64UrlEncode(coordinates.first(32));
  const std::string y = jwt::base64UrlEncode(coordinates.subspan(32, 32));
  const std::string_view crv = curveName(type);
  // The kid depends on the curve and the point alone, so a change to the other members below
  // leaves it as it was.
  const std::string kid = jwt::base64UrlEncode(sha256(jwkThumbprintInput(crv, x, y)));

  std::string out;
  json::Writer<std::string>(out)
      .beginObject()
      .member("kty", "EC")
      .member("crv", crv)
      .member("x", x)
      .member("y", y)
      .member("kid", kid)
      .member("use", "sig")
      .member("alg", algorithmName(type == KeyType::p256 ? Algorithm::ES256 : Algorithm::ES256K))
      .endObject();
  return out;
}

}  // namespace

Keypair::Keypair(KeyType type, std::span<const uint8_t, kSecretKeySize> secret)
    : key_type(type), curve_key_(curve::Key::make(type, secret)) {
  std::copy(secret.begin(), secret.end(), secret_key.begin());
  // After a refused scalar jwk_ stays empty; jwk() returns the stored error before it would read
  // it.
  if (curve_key_) jwk_ = makeJwk(type, (*curve_key_)->publicKey());
}

// Each copy of a Keypair holds its own secret_key bytes and wipes them here; the shared curve key
// wipes its own when its last owner goes.
Keypair::~Keypair() { secureZero(secret_key.data(), secret_key.size()); }

Result<Keypair> Keypair::fromSecretKey(KeyType key_type, std::span<const uint8_t> secret) {
  if (secret.size() != kSecretKeySize) return errors::InvalidSecretKey;
  auto fixed = secret.first<kSecretKeySize>();
  // The upper bound is not tested here: a secret equal to the group order passes, and
  // uncompressedPublicKey then returns NonCanonical.
  if (isZero(fixed)) return errors::InvalidSecretKey;
  return Keypair(key_type, fixed);
}

Result<PublicKey> Keypair::uncompressedPublicKey() const {
  if (!curve_key_) return curve_key_.error();
  return (*curve_key_)->publicKey();
}

Result<std::string> Keypair::jwk() const {
  if (!curve_key_) return curve_key_.error();
  return jwk_;
}

Result<Signature> Keypair::sign(std::span<const uint8_t> message) const {
  // Unlike the two getters above, signing reports any stored curve error as InvalidSecretKey.
  if (!curve_key_) return errors::InvalidSecretKey;
  return jwt::signWith(**curve_key_, message);
}

}  // namespace kelvarin::crypto
