// The pushed authorization request of a sign-in: the authorization parameters go to the
// authorization server in a DPoP-bound form POST and come back as a "request_uri" for the
// authorization URL (client::authorizationUrl).
#pragma once

#include "platform/error.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "transport/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::oauth {

// Every text borrowed for the call; an empty login_hint is left out of the form.
struct ParParams {
  std::string_view par_endpoint{};
  std::string_view client_id{};
  std::string_view redirect_uri{};
  std::string_view scope{};
  std::string_view state{};
  std::string_view code_challenge{};
  std::string_view login_hint{};
};

struct ParResult {
  std::string request_uri{};
  std::optional<std::string> nonce{};  // the authorization server's nonce after the exchange
};

// ParFailed (status not 200/201, nesting over 64 levels), the JSON reader's errors,
// MissingRequestUri, or any error of dpopFetch.
Result<ParResult> par(Client& client, const crypto::Keypair& keypair, const ParParams& params);

// The authorization server's answer to a pushed authorization request; `nonce` is the one the
// exchange ended with.
Result<ParResult> readParAnswer(uint16_t status, std::string_view body, std::optional<std::string> nonce);

}  // namespace kelvarin::oauth
