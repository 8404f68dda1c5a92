// The OAuth client's pieces that need no request: the authorization URL a player opens and the
// test that tells a DPoP nonce challenge apart from an ordinary error answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::client {

// The endpoint, then "?" (or "&" when it already holds a "?"), then request_uri, client_id and
// state, each percent-encoded. Nothing else is added.
std::string authorizationUrl(std::string_view authorization_endpoint, std::string_view request_uri,
                             std::string_view client_id, std::string_view state);

// A 400 or 401 whose body holds "use_dpop_nonce", or a 401 whose WWW-Authenticate value does.
// Exact, case-sensitive byte search; the body is not parsed.
bool isDpopNonceChallenge(uint16_t status, std::string_view body, std::optional<std::string_view> www_authenticate);

}  // namespace kelvarin::client
