#include "protocol/internal/crypto/rfc6979.hpp"

#include "platform/secret.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>

namespace kelvarin::crypto {

namespace {

// A refused candidate costs two more HMACs; far beyond this the HMAC itself is broken.
constexpr int kMaxCandidates = 64;

}  // namespace

Rfc6979::Rfc6979(std::span<const uint8_t, 32> secret, std::span<const uint8_t, 32> digest,
                 std::span<const uint8_t, 32> order) {
  // Fetched and set up once: a one-shot HMAC looks the algorithm up anew on every call.
  if (EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
    mac_ = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
  }
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  ok_ = mac_ != nullptr && EVP_MAC_CTX_set_params(mac_, params) == 1;
  std::copy(order.begin(), order.end(), order_.begin());
  // bits2octets(h1): with a 256-bit order one conditional subtraction reduces it.
  Bytes32 h1{};
  std::copy(digest.begin(), digest.end(), h1.begin());
  if (!greaterThan(order_, h1)) h1 = subtract(h1, order_);

  // The secret followed by the reduced digest, as steps d and f use them.
  std::array<uint8_t, 64> seed{};
  std::copy(secret.begin(), secret.end(), seed.begin());
  std::copy(h1.begin(), h1.end(), seed.begin() + 32);

  v_.fill(0x01);
  key_.fill(0x00);
  ok_ = ok_ && update(0x00, seed) && update(0x01, seed);
  secureZero(seed.data(), seed.size());
  secureZero(h1.data(), h1.size());
}

Rfc6979::~Rfc6979() {
  EVP_MAC_CTX_free(mac_);  // the provider clears its keyed state
  secureZero(key_.data(), key_.size());
  secureZero(v_.data(), v_.size());
}

bool Rfc6979::hmac(std::span<const uint8_t> data, std::span<uint8_t, 32> out) const {
  // Through a scratch block, so that `out` may be the input (V = HMAC_K(V)).
  Bytes32 mac{};
  size_t size = 0;
  bool ok = EVP_MAC_init(mac_, key_.data(), key_.size(), nullptr) == 1 &&
            EVP_MAC_update(mac_, data.data(), data.size()) == 1 &&
            EVP_MAC_final(mac_, mac.data(), &size, mac.size()) == 1 && size == mac.size();
  std::copy(mac.begin(), mac.end(), out.begin());
  secureZero(mac.data(), mac.size());
  return ok;
}

// K = HMAC_K(V || separator || extra); V = HMAC_K(V).
bool Rfc6979::update(uint8_t separator, std::span<const uint8_t> extra) {
  std::array<uint8_t, 32 + 1 + 64> message{};
  std::copy(v_.begin(), v_.end(), message.begin());
  message[32] = separator;
  std::copy(extra.begin(), extra.end(), message.begin() + 33);
  Bytes32 new_key{};
  bool ok = hmac(std::span(message.data(), 33 + extra.size()), new_key);
  key_ = new_key;
  secureZero(message.data(), message.size());
  secureZero(new_key.data(), new_key.size());
  return ok && hmac(v_, v_);
}

bool Rfc6979::next(std::span<uint8_t, 32> k) {
  for (int attempt = 0; ok_ && attempt < kMaxCandidates; ++attempt) {
    if (started_ && !update(0x00, {})) break;
    started_ = true;
    // qlen equals hlen, so one HMAC block is the whole candidate and bits2int needs no shift.
    if (!hmac(v_, v_)) break;
    if (!isZero(v_) && greaterThan(order_, v_)) {
      std::copy(v_.begin(), v_.end(), k.begin());
      return true;
    }
  }
  ok_ = false;
  return false;
}

}  // namespace kelvarin::crypto
