// OAuth sign-in: begin (identity, discovery, pushed request, authorization URL) and complete
// (state and issuer checks, code exchange, the new session). The engine lock is held only to
// read the test flag and to put in or take out the pending sign-in, never across a request.
#include "src/engine/engine.hpp"

#include "platform/ascii.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "protocol/internal/crypto/random.hpp"
#include "protocol/internal/oauth/primitives.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "src/engine/oauth.hpp"
#include "src/engine/oauth_discovery.hpp"

#include <array>

namespace kelvarin {
namespace {

// Players type handles as "@alice.example" and paste them with stray blanks.
constexpr std::string_view kIdentifierTrim = " \t\r\n@";

// The one scope word every AT Protocol grant carries; tested as a plain substring.
constexpr std::string_view kAtprotoScope = "atproto";

// The working copy of the fresh DPoP secret is zeroed however begin ends.
struct SecretBytes {
  std::array<uint8_t, crypto::kSecretKeySize> bytes{};
  ~SecretBytes() { secureZero(bytes.data(), bytes.size()); }
};

std::string_view asView(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Outcome Engine::oauthBegin(std::string_view identifier_in, std::string_view client_id_in,
                           std::string_view redirect_uri, std::string_view scope_in) {
  const std::string_view identifier = ascii::trim(identifier_in, kIdentifierTrim);
  if (identifier.empty()) return authFail(0, "InvalidRequest", "a handle or DID is required");
  if (redirect_uri.empty()) return authFail(0, "InvalidRequest", "redirect_uri is required");
  const std::string_view scope = scope_in.empty() ? oauth::kDefaultScope : scope_in;
  const bool relaxed = loopbackTestMode();

  IdentityResult looked_up = lookupIdentity(identifier);
  if (auto* f = std::get_if<Failure>(&looked_up)) return outcome::AuthFailed{std::move(*f)};
  const Identity& identity = std::get<Identity>(looked_up);

  auto metadata = oauth::discover(io_, identity.pds, relaxed);
  if (!metadata) {
    engine_internal::rethrowCaught(metadata.error());
    return authFail(0, "OAuthDiscoveryFailed", metadata.error().name());
  }

  std::string state = primitives::generateState();
  std::string client_id =
      client_id_in.empty() ? oauth::loopbackClientId(redirect_uri, scope) : std::string(client_id_in);
  Secret verifier = primitives::generatePkceVerifier();
  const std::string challenge = primitives::generatePkceChallenge(verifier.view());

  SecretBytes secret;
  crypto::fillRandom(secret.bytes);
  auto keypair = crypto::Keypair::fromSecretKey(crypto::KeyType::p256, secret.bytes);
  if (!keypair) return authFail(0, "InternalError", "could not create DPoP key");

  Client client(io_, oauth::kUserAgent);
  auto par = oauth::par(client, *keypair,
                        {.par_endpoint = metadata->par_endpoint,
                         .client_id = client_id,
                         .redirect_uri = redirect_uri,
                         .scope = scope,
                         .state = state,
                         .code_challenge = challenge,
                         .login_hint = identifier});
  if (!par) {
    engine_internal::rethrowCaught(par.error());
    return authFail(0, "OAuthParFailed", par.error().name());
  }
  std::string url = client::authorizationUrl(metadata->authorization_endpoint, par->request_uri, client_id, state);

  Pending fresh{.state = std::move(state),
                .verifier = std::move(verifier),
                .did = identity.did,
                .handle = identity.handle,
                .pds_host = identity.pds,
                .issuer = metadata->issuer,
                .token_endpoint = metadata->token_endpoint,
                .revocation_endpoint = metadata->revocation_endpoint,
                .client_id = std::move(client_id),
                .redirect_uri = std::string(redirect_uri),
                .scope = std::string(scope),
                .as_nonce = par->nonce.value_or(std::string()),
                .dpop_secret = Secret(asView(secret.bytes))};
  std::optional<Pending> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced.swap(pending_);
    pending_.emplace(std::move(fresh));
  }
  // An earlier sign-in's verifier and secret are zeroed here, outside the lock.
  return outcome::OAuthUrl{std::move(url)};
}

Outcome Engine::oauthComplete(std::string_view code, std::string_view state, std::string_view iss) {
  std::optional<Pending> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(pending_);
  }
  // Every attempt consumes the sign-in: a failed one needs a new begin.
  if (!taken) return authFail(0, "NoPendingAuthorization", "no OAuth sign-in is in progress");
  const Pending& p = *taken;
  if (state != p.state) return authFail(0, "StateMismatch", "OAuth state did not match");
  if (iss.empty() || iss != p.issuer) {
    return authFail(0, "IssuerMismatch", "authorization response came from an unexpected issuer");
  }
  if (code.empty()) return authFail(0, "InvalidRequest", "missing authorization code");
  auto keypair = crypto::Keypair::fromSecretKey(crypto::KeyType::p256, p.dpop_secret.bytes());
  if (!keypair) return authFail(0, "InternalError", "bad DPoP key");

  Client client(io_, oauth::kUserAgent);
  const primitives::FormField fields[] = {
      {"grant_type", "authorization_code"}, {"code", code},           {"redirect_uri", p.redirect_uri},
      {"code_verifier", p.verifier.view()}, {"client_id", p.client_id},
  };
  auto answered = oauth::tokenRequest(client, *keypair, p.token_endpoint, p.as_nonce, fields);
  if (!answered) {
    engine_internal::rethrowCaught(answered.error());
    return authFail(0, "NetworkError", answered.error().name());
  }
  if (auto* e = std::get_if<oauth::TokenError>(&*answered)) return authFail(e->status, e->code, e->message);
  oauth::Tokens& tokens = std::get<oauth::Tokens>(*answered);
  if (tokens.sub.empty() || tokens.sub != p.did) {
    return authFail(0, "SubjectMismatch", "token subject does not match the requested account");
  }
  if (tokens.scope.find(kAtprotoScope) == std::string::npos) {
    return authFail(0, "InvalidScope", "granted scope lacks 'atproto'");
  }

  Session s;
  s.kind = session::Kind::oauth;
  s.did = p.did;
  s.handle = p.handle;
  s.pds_host = p.pds_host;
  s.access_jwt = std::move(tokens.access_token);
  s.refresh_jwt = std::move(tokens.refresh_token);
  s.expires_at = nowS(io_) + tokens.expires_in;
  OAuthState& o = s.oauth.emplace();
  o.dpop_key = oauth::b64urlEncode(p.dpop_secret.bytes());
  o.as_nonce = tokens.nonce ? *tokens.nonce : p.as_nonce;
  o.issuer = p.issuer;
  o.token_endpoint = p.token_endpoint;
  o.revocation_endpoint = p.revocation_endpoint;
  o.client_id = p.client_id;
  o.scope = std::move(tokens.scope);
  return adopt(std::move(s));
}

}  // namespace kelvarin
