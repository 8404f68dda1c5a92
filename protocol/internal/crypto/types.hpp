// The values of the signing layer: which curve a key is on, which JWS algorithm it signs with,
// and the fixed-size encodings of its public key and signatures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvarin::crypto {

enum class KeyType : uint8_t { secp256k1 = 0, p256 = 1 };

enum class Algorithm : uint8_t { ES256 = 0, ES256K = 1 };

constexpr std::string_view algorithmName(Algorithm algorithm) {
  return algorithm == Algorithm::ES256 ? "ES256" : "ES256K";
}

inline constexpr size_t kSecretKeySize = 32;

// SEC1 uncompressed point: 0x04, then X and Y, 32 big-endian bytes each.
inline constexpr size_t kPublicKeySize = 65;
using PublicKey = std::array<uint8_t, kPublicKeySize>;

// r then s, each 32 big-endian bytes.
struct Signature {
  std::array<uint8_t, 64> bytes{};
  friend bool operator==(const Signature&, const Signature&) = default;
};

}  // namespace kelvarin::crypto
