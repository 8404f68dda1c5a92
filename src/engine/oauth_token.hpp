// The token request, shared by the authorization-code and refresh-token grants: a DPoP-bound form
// POST to the token endpoint whose answer is checked and reduced to Tokens or a TokenError.
// Only transport-level failures (and dpopFetch's own) are errors; a refused or malformed answer
// is a TokenError carrying the response's HTTP status.
#pragma once

#include "platform/error.hpp"
#include "platform/secret.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "protocol/internal/oauth/percent_encoding.hpp"
#include "transport/client.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin::oauth {

inline constexpr int64_t kDefaultExpiresIn = 300;
inline constexpr int64_t kMaxExpiresIn = 1'000'000'000;

struct Tokens {
  Secret access_token{};
  Secret refresh_token{};
  std::string scope{};  // empty when the response has none
  std::string sub{};    // empty when the response has none
  int64_t expires_in = kDefaultExpiresIn;  // seconds, within 0..kMaxExpiresIn
  std::optional<std::string> nonce{};  // the authorization server's nonce after the exchange
};

struct TokenError {
  std::string code{};
  std::string message{};
  uint16_t status = 0;  // of the token response
};

// Tags in this order: ok (Tokens), err (TokenError).
using TokenOutcome = std::variant<Tokens, TokenError>;

// `fields` in the caller's order; the body they make is zeroed before it is freed. `nonce`
// absent or empty means none.
Result<TokenOutcome> tokenRequest(Client& client, const crypto::Keypair& keypair, std::string_view token_endpoint,
                                  std::optional<std::string_view> nonce,
                                  std::span<const primitives::FormField> fields);

// err with code "invalid_response", message `why` and the status.
TokenOutcome badToken(uint16_t status, std::string_view why);

// The token endpoint's answer reduced to Tokens or a TokenError; `nonce` is the one the exchange
// ended with. The caller zeroes `body`; every text parsed out of it is zeroed here.
TokenOutcome readTokenAnswer(uint16_t status, std::string_view body, std::optional<std::string> nonce);

}  // namespace kelvarin::oauth
