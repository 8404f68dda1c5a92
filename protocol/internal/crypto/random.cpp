/*
 * Fills a buffer from OpenSSL's RAND_bytes, or logs and aborts.
 */
#include "protocol/internal/crypto/random.hpp"

#include "platform/log.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

namespace kelvarin::crypto {

void fillRandom(std::span<uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so a longer span is filled in pieces of at most INT_MAX
    // bytes.
    int chunk = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    if (RAND_bytes(out.data(), chunk) != 1) {
      log::write(log::Level::error, "crypto", "secure random source failed");
      std::abort();
    }
    out = out.subspan(static_cast<size_t>(chunk));
  }
}

}  // namespace kelvarin::crypto
