// The request side of the OAuth client, in one include: DPoP-bound requests, pushed
// authorization, token requests and their small helpers. Everything runs on the calling job
// thread with the Client the caller made for its operation; nothing keeps state between calls.
#pragma once

#include "protocol/internal/oauth/client.hpp"
#include "src/engine/oauth_dpop.hpp"
#include "src/engine/oauth_encoding.hpp"
#include "src/engine/oauth_errors.hpp"
#include "src/engine/oauth_par.hpp"
#include "src/engine/oauth_token.hpp"
#include "src/engine/xrpc.hpp"

#include <string_view>

namespace kelvarin::oauth {

// Of every HTTP client the OAuth operations create; the engine's own clients send the same.
inline constexpr std::string_view kUserAgent = xrpc::kUserAgent;
// Asked for when the game gives no scope.
inline constexpr std::string_view kDefaultScope = "atproto transition:generic";

}  // namespace kelvarin::oauth
