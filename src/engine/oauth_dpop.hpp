// The one way the system sends a DPoP-bound request, to an authorization server or a PDS: a fresh
// proof for every attempt, the "DPoP" authorization when an access token is bound, one retry of
// its own on a nonce challenge, and the newest server nonce handed back for the caller to keep.
//
//   auto r = oauth::dpopFetch(client, keypair, {.url = url, .nonce = known, .access_token = token});
//   if (!r) return r.error();                 // a transport error name, MissingDpopNonce, ...
//   remember(r->nonce); use(r->status, r->body);
#pragma once

#include "platform/error.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "transport/client.hpp"
#include "transport/media_types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::oauth {

// Every DPoP-bound response is bounded to this many decoded bytes.
inline constexpr size_t kMaxDpopResponseSize = 262144;
// "DPoP " and the token are formatted into a fixed buffer of this size.
inline constexpr size_t kAuthorizationBufferSize = 4096;

// Every text borrowed for the call.
struct DpopParams {
  std::string_view url{};
  std::optional<std::string_view> payload{};       // absent for a GET
  std::optional<std::string_view> content_type{};
  std::string_view accept = media_type::kJson;
  std::optional<std::string_view> nonce{};         // absent or empty: none known
  std::optional<std::string_view> access_token{};  // absent for the authorization server
  Client::Method method = Client::Method::GET;      // GET or POST
};

struct DpopResult {
  std::string body{};                 // the transport's buffer, taken over
  std::optional<std::string> nonce{};  // the newest nonce known after the exchange
  uint16_t status = 0;
};

// A challenge answered on the second attempt is returned as an ordinary response.
Result<DpopResult> dpopFetch(Client& client, const crypto::Keypair& keypair, const DpopParams& params);

// What one answer means to dpopFetch: sign again with `nonce` (a nonce challenge that may still be
// answered), or hand the answer back with `nonce`, the newest known. MissingDpopNonce for a
// challenge that names no nonce. `response` carries the captured "dpop-nonce" and
// "www-authenticate" headers; `current` is the nonce the answered request was sent with.
struct NonceAnswer {
  bool retry = false;
  std::optional<std::string> nonce{};
};
Result<NonceAnswer> readNonceAnswer(const Client::FetchResult& response, bool may_retry,
                                    std::optional<std::string> current);

// The URL up to, not including, the first "?" or "#"; taken verbatim, nothing normalised.
std::string htuOf(std::string_view url);

// The htm claim: "GET", "POST", ...
std::string_view methodStr(Client::Method method);

}  // namespace kelvarin::oauth
