// Deterministic ECDSA nonces (RFC 6979, HMAC-SHA-256) for curves whose order is 256 bits long,
// which both of ours are. The same secret and digest always give the same sequence of
// candidates, so a signature needs no randomness; a candidate the signer cannot use (r or s
// zero) is replaced by the next one, as the RFC's step h prescribes.
#pragma once

#include "protocol/internal/crypto/big_endian.hpp"

#include <openssl/types.h>

#include <span>

namespace kelvarin::crypto {

class Rfc6979 {
 public:
  // `order` is the group order q; `digest` the SHA-256 of the message (h1).
  Rfc6979(std::span<const uint8_t, 32> secret, std::span<const uint8_t, 32> digest,
          std::span<const uint8_t, 32> order);
  Rfc6979(const Rfc6979&) = delete;
  Rfc6979& operator=(const Rfc6979&) = delete;
  ~Rfc6979();

  // Writes the next candidate k, 1 <= k < q. False only when HMAC itself fails or no candidate
  // was found within a bound that no real curve reaches (for ours a candidate is refused with
  // probability below 2^-32).
  bool next(std::span<uint8_t, 32> k);

 private:
  bool hmac(std::span<const uint8_t> data, std::span<uint8_t, 32> out) const;
  bool update(uint8_t separator, std::span<const uint8_t> extra);

  EVP_MAC_CTX* mac_ = nullptr;  // one HMAC-SHA-256 context for every step, re-keyed each time
  Bytes32 key_{};
  Bytes32 v_{};
  Bytes32 order_{};
  bool started_ = false;
  bool ok_ = true;
};

}  // namespace kelvarin::crypto
