// SHA-256, the one digest of the signing and OAuth code (signatures, JWK thumbprints, PKCE
// challenges, access-token hashes).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvarin::crypto {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> bytes);
inline Sha256Digest sha256(std::string_view text) {
  return sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace kelvarin::crypto
