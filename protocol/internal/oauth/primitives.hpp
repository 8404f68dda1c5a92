// The OAuth client's building blocks: JWS compact tokens and DPoP proofs signed with a Keypair,
// the random values of a sign-in (state, PKCE verifier, DPoP "jti") and the digests derived
// from texts (PKCE S256 challenge, access-token hash "ath"). Nothing here sends a request or
// keeps state. The percent and form encoders are in percent_encoding.hpp.
#pragma once

#include "platform/error.hpp"
#include "platform/secret.hpp"
#include "protocol/internal/crypto/keypair.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::primitives {

// base64url(header) "." base64url(payload) "." base64url(signature); the errors of
// Keypair::sign.
Result<std::string> createJwt(std::string_view header_json, std::string_view payload_json,
                              const crypto::Keypair& keypair);

// A DPoP proof for one request: header {"typ","alg","jwk"}, claims {"jti","htm","htu","iat"}
// and then "nonce" and "ath" when given (an empty nonce counts as given). A fresh jti and the
// current time on every call; the errors of Keypair::jwk and Keypair::sign.
Result<std::string> createDpopProof(const crypto::Keypair& keypair, std::string_view htm,
                                    std::string_view htu, std::optional<std::string_view> nonce,
                                    std::optional<std::string_view> ath);

// base64url of 16 fresh random bytes (22 characters).
std::string generateState();
std::string generateJti();
// base64url of 32 fresh random bytes (43 characters).
Secret generatePkceVerifier();

// base64url(SHA-256(text)) (43 characters): the S256 challenge of RFC 7636, and "ath".
std::string generatePkceChallenge(std::string_view verifier);
std::string accessTokenHash(std::string_view access_token);

// The wall clock in whole Unix seconds.
int64_t timestamp();
// Nanoseconds since the epoch to whole seconds, rounded towards minus infinity.
constexpr int64_t wholeSeconds(int64_t nanoseconds) {
  constexpr int64_t kPerSecond = 1'000'000'000;
  int64_t seconds = nanoseconds / kPerSecond;
  return nanoseconds % kPerSecond < 0 ? seconds - 1 : seconds;
}

}  // namespace kelvarin::primitives
