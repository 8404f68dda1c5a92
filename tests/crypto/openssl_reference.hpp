// OpenSSL used directly, as a second opinion on what the signing code produces: keys made and
// public points derived by OpenSSL's own key generation, and signatures checked by its verifier.
#pragma once

#include "protocol/internal/crypto/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvarin::crypto::testing {

struct ReferenceKey {
  std::array<uint8_t, 32> secret{};
  PublicKey public_key{};
};

// A fresh random key made by OpenSSL's key generation.
ReferenceKey generateKey(KeyType curve);

// OpenSSL's verdict on r || s over SHA-256(message) for the given uncompressed public key.
bool verify(KeyType curve, const PublicKey& public_key, std::string_view message,
            const Signature& signature);

// The group order as OpenSSL knows it.
std::array<uint8_t, 32> groupOrder(KeyType curve);

}  // namespace kelvarin::crypto::testing
