// OAuth sessions: refresh with the session's own DPoP key, and revocation at sign-out.
#include "src/engine/engine.hpp"

#include "protocol/internal/oauth/percent_encoding.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "src/engine/oauth.hpp"
#include "transport/media_types.hpp"

#include <new>

namespace kelvarin {

Engine::RefreshResult Engine::refreshOauth(io::Io& io, Session& s) {
  // A key that cannot sign will never refresh: the session is given up, and nothing is sent.
  auto keypair = s.oauth ? oauth::keypairFromStored(s.oauth->dpop_key.view())
                         : Result<crypto::Keypair>(oauth::errors::InvalidStoredKey);
  if (!keypair) return RefreshResult::terminal(mkFailure(0, "InvalidSession", "stored DPoP key is unreadable"));
  OAuthState& o = *s.oauth;

  Client client(io, oauth::kUserAgent);
  const primitives::FormField fields[] = {
      {"grant_type", "refresh_token"},
      {"refresh_token", s.refresh_jwt.view()},
      {"client_id", o.client_id},
  };
  auto answered = oauth::tokenRequest(client, *keypair, o.token_endpoint, o.as_nonce, fields);
  if (!answered) {
    engine_internal::rethrowCaught(answered.error());
    return RefreshResult::transient(mkFailure(0, "NetworkError", answered.error().name()));
  }
  if (auto* e = std::get_if<oauth::TokenError>(&*answered)) {
    return RefreshResult::refused(mkFailure(e->status, e->code, e->message));
  }
  oauth::Tokens& tokens = std::get<oauth::Tokens>(*answered);
  // Unlike at sign-in, a missing subject is accepted: the session already names its account.
  if (!tokens.sub.empty() && tokens.sub != s.did) {
    return RefreshResult::terminal(mkFailure(0, "SubjectMismatch", "refreshed token belongs to a different account"));
  }

  // Only now, after every check, are the tokens replaced (the old ones zeroed as they go).
  s.access_jwt = std::move(tokens.access_token);
  s.refresh_jwt = std::move(tokens.refresh_token);
  s.expires_at = nowS(io) + tokens.expires_in;
  if (tokens.nonce) o.setNonce(OAuthState::Nonce::as, *tokens.nonce);
  return RefreshResult::ok();
}

void Engine::revokeOauth(io::Io& io, const Session& s) {
  if (!s.oauth || s.oauth->revocation_endpoint.empty()) return;
  try {
    // The refresh token is bound to the session's DPoP key: an authorization server answers a
    // revocation without that key's proof with 200 and revokes nothing, so the proof is sent,
    // and without a usable key there is nothing the server would honour.
    auto keypair = oauth::keypairFromStored(s.oauth->dpop_key.view());
    if (!keypair) return;
    Client client(io, oauth::kUserAgent);
    const Secret body = primitives::formEncode({
        {"token", s.refresh_jwt.view()},
        {"token_type_hint", "refresh_token"},
        {"client_id", s.oauth->client_id},
    });
    // Released unread: sign-out goes on whatever the server says.
    (void)oauth::dpopFetch(client, *keypair,
                           {.url = s.oauth->revocation_endpoint,
                            .payload = body.view(),
                            .content_type = media_type::kForm,
                            .nonce = s.oauth->as_nonce,
                            .method = Client::Method::POST});
  } catch (const std::bad_alloc&) {
    // Best effort by design: a revocation that cannot be built is simply not sent.
  }
}

}  // namespace kelvarin
