/*
 * Posts a token form through dpopFetch and reduces the answer to Tokens or a TokenError.
 * tokenRequest owns the buffers that hold secrets, while readTokenAnswer does the checking on
 * status and text alone. Tokens are filled in only after every check has passed, so a caller never
 * sees a partly read answer.
 */
#include "src/engine/oauth_token.hpp"

#include "platform/ascii.hpp"
#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/oauth_dpop.hpp"
#include "transport/media_types.hpp"

#include <algorithm>
#include <cmath>

namespace kelvarin::oauth {
namespace {

constexpr std::string_view kInvalidResponse = "invalid_response";
constexpr std::string_view kMalformed = "token endpoint returned malformed JSON";

// The result is a view, so callers copy it into a std::string while the parsed answer is still
// alive.
std::string_view stringOr(const json::Value& value, std::string_view name, std::string_view fallback) {
  return json::getString(value, name).value_or(fallback);
}

// An integer or a finite real, bounded to 0..kMaxExpiresIn; anything else keeps the default.
int64_t expiresIn(const json::Value& body) {
  const json::Value* member = body.find("expires_in");
  if (member == nullptr) return kDefaultExpiresIn;
  // An integer of -5 gives 0 and 5000000000 gives 1000000000.
  if (const int64_t* i = member->getInt()) return std::clamp<int64_t>(*i, 0, kMaxExpiresIn);
  // The clamp runs on the double, before the cast, because converting a double outside the int64_t
  // range is undefined. 3599.9 becomes 3599 and 1e300 becomes kMaxExpiresIn. NaN would pass
  // through the clamp, so isfinite has to come first.
  if (const double* d = member->getFloat(); d && std::isfinite(*d))
    return static_cast<int64_t>(std::clamp(*d, 0.0, static_cast<double>(kMaxExpiresIn)));
  return kDefaultExpiresIn;
}

TokenOutcome tokenError(uint16_t status, std::string_view code, std::string_view message) {
  return TokenError{std::string(code), std::string(message), status};
}

}  // namespace

TokenOutcome badToken(uint16_t status, std::string_view why) { return tokenError(status, kInvalidResponse, why); }

// A TokenError arrives inside a successful Result, so callers must look at both levels.
Result<TokenOutcome> tokenRequest(Client& client, const crypto::Keypair& keypair, std::string_view token_endpoint,
                                  std::optional<std::string_view> nonce,
                                  std::span<const primitives::FormField> fields) {
  // Carries the code and verifier or the refresh token.
  const Secret body = primitives::formEncode(fields);
  auto response = dpopFetch(client, keypair,
                            {.url = token_endpoint,
                             .payload = body.view(),
                             .content_type = media_type::kForm,
                             .accept = media_type::kJson,
                             .nonce = nonce,
                             .method = Client::Method::POST});
  if (!response) return response.error();
  ZeroOnExit zero_body{response->body};  // the answer holds the tokens
  return readTokenAnswer(response->status, response->body, std::move(response->nonce));
}

TokenOutcome readTokenAnswer(uint16_t status, std::string_view body, std::optional<std::string> nonce) {
  // The JSON checks come before the status check: a proxy's HTML error page is malformed JSON.
  if (!jsonsafe::within(body)) return badToken(status, kMalformed);
  auto parsed = json::parse(body);
  if (!parsed) return badToken(status, kMalformed);
  const json::Value& answer = *parsed;

  // Only 200 is a success here, unlike the pushed request, which also takes 201.
  if (status != 200) {
    return tokenError(status, stringOr(answer, "error", "token_request_failed"),
                      stringOr(answer, "error_description", ""));
  }
  auto access_token = json::getString(answer, "access_token");
  if (!access_token) return badToken(status, "missing access_token");
  auto refresh_token = json::getString(answer, "refresh_token");
  if (!refresh_token) return badToken(status, "missing refresh_token");
  // A response without a token_type compares as empty text and is refused, while "dpop" in any
  // case passes.
  if (!ascii::equalsIgnoreCase(stringOr(answer, "token_type", ""), "DPoP"))
    return badToken(status, "token_type is not DPoP");

  Tokens tokens;
  tokens.access_token = Secret(*access_token);
  tokens.refresh_token = Secret(*refresh_token);
  tokens.scope = std::string(stringOr(answer, "scope", ""));
  tokens.sub = std::string(stringOr(answer, "sub", ""));
  tokens.expires_in = expiresIn(answer);
  tokens.nonce = std::move(nonce);
  return TokenOutcome(std::move(tokens));
}

}  // namespace kelvarin::oauth
