#include "protocol/internal/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace kelvarin::crypto {

Sha256Digest sha256(std::span<const uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  // A one-shot SHA-256 fails only when OpenSSL cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size())
    throw std::bad_alloc();
  return digest;
}

}  // namespace kelvarin::crypto
