// Reads a DPoP proof the way a server would: splits the compact JWS, parses its header and
// claims, and checks the ES256 signature with OpenSSL against the JWK the header carries.
#pragma once

#include "platform/json/value.hpp"
#include "protocol/internal/crypto/keypair.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::oauth::testing {

struct Proof {
  json::Document header;
  json::Document claims;
};

// The claims a request's proof must carry; absent nonce or ath: the claim must be missing.
struct Expected {
  std::string_view htm{};
  std::string_view htu{};
  std::optional<std::string_view> nonce{};
  std::optional<std::string_view> ath{};
};

// Fails unless `token` is a well-formed proof of `keypair` (typ, alg, JWK of its public key,
// a signature OpenSSL accepts) with exactly the expected claims. Fills `out` when given.
::testing::AssertionResult isProof(std::string_view token, const crypto::Keypair& keypair, const Expected& expected,
                                   Proof* out = nullptr);

// base64url(SHA-256(token)) computed by OpenSSL.
std::string referenceAth(std::string_view token);

}  // namespace kelvarin::oauth::testing
