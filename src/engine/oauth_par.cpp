/*
 * Sends a sign-in's authorization parameters as one form POST and reduces the answer to a
 * request_uri plus a nonce. The form goes through dpopFetch with the key pair, and whatever comes
 * back is judged by readParAnswer, which works on status and text alone. Status is checked first,
 * then nesting depth, then JSON, and the first check that fails decides the error.
 */
#include "src/engine/oauth_par.hpp"

#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "protocol/internal/oauth/percent_encoding.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/oauth_dpop.hpp"
#include "src/engine/oauth_errors.hpp"
#include "transport/media_types.hpp"

#include <array>

namespace kelvarin::oauth {
namespace {


bool accepted(uint16_t status) { return status == 200 || status == 201; }

}  // namespace

Result<ParResult> par(Client& client, const crypto::Keypair& keypair, const ParParams& params) {
  const std::array<primitives::FormField, 8> fields = {{
      {"response_type", "code"},
      {"code_challenge", params.code_challenge},
      {"code_challenge_method", "S256"},
      {"client_id", params.client_id},
      {"state", params.state},
      {"redirect_uri", params.redirect_uri},
      {"scope", params.scope},
      {"login_hint", params.login_hint},
  }};
  // login_hint must stay last in the array: an empty one is left out by passing 7 of the 8 fields.
  const size_t count = params.login_hint.empty() ? fields.size() - 1 : fields.size();
  const Secret body = primitives::formEncode(std::span<const primitives::FormField>(fields.data(), count));

  // The first request of a sign-in carries no nonce; dpopFetch answers a server that wants one.
  auto response = dpopFetch(client, keypair,
                            {.url = params.par_endpoint,
                             .payload = body.view(),
                             .content_type = media_type::kForm,
                             .accept = media_type::kJson,
                             .method = Client::Method::POST});
  if (!response) return response.error();
  // The request_uri stands for the whole sign-in request until it is used.
  ZeroOnExit zero_body{response->body};
  // The request_uri is copied into the result before zero_body wipes the body on return.
  return readParAnswer(response->status, response->body, std::move(response->nonce));
}

Result<ParResult> readParAnswer(uint16_t status, std::string_view body, std::optional<std::string> nonce) {
  // A refused request ends here, so a JSON error body sent with status 400 is not read.
  if (!accepted(status)) return errors::ParFailed;
  if (!jsonsafe::within(body)) return errors::ParFailed;

  auto value = json::parse(body);
  if (!value) return value.error();
  auto request_uri = json::getString(*value, "request_uri");
  if (!request_uri) return errors::MissingRequestUri;
  return ParResult{std::string(*request_uri), std::move(nonce)};
}

}  // namespace kelvarin::oauth
