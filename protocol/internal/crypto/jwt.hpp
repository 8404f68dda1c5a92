// The JWS signing steps shared by ES256 (P-256) and ES256K (secp256k1): SHA-256 over the
// message, a deterministic ECDSA signature (the same key and message always give the same
// bytes) and s folded into the lower half of the group order, as verifiers of low-S
// signatures require.
#pragma once

#include "platform/error.hpp"
#include "protocol/internal/crypto/curve.hpp"
#include "protocol/internal/crypto/types.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace kelvarin::crypto::jwt {

// InvalidSecretKey when the secret is not 32 bytes or not a scalar of the curve;
// SigningFailed when the signature cannot be made.
Result<Signature> signP256(std::span<const uint8_t> message, std::span<const uint8_t> secret_key);
Result<Signature> signSecp256k1(std::span<const uint8_t> message, std::span<const uint8_t> secret_key);
Result<Signature> signEcdsa(KeyType curve, std::span<const uint8_t> message,
                            std::span<const uint8_t> secret_key);
// The same steps with a key's arithmetic already made; SigningFailed when the signature cannot
// be made.
Result<Signature> signWith(const curve::Key& key, std::span<const uint8_t> message);

// a > b as unsigned big-endian numbers.
bool bigEndianGt(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b);

// URL-safe alphabet, no padding.
std::string base64UrlEncode(std::span<const uint8_t> bytes);

}  // namespace kelvarin::crypto::jwt
