/*
 * Turns sessions into their stored JSON and back, and works out when an access token expires.
 * fromJson takes the expiry from the token through jwtExp, then lets a stored "expiresAt" override
 * it; needsRefresh later compares that value with the clock. An expiry of 0 means unknown
 * throughout. toJson and fromJson must change together, since text written earlier has to stay
 * readable.
 */
#include "src/engine/session.hpp"

#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "src/engine/jsonsafe.hpp"

#include <cmath>
#include <limits>
#include <new>

namespace kelvarin {

namespace {

// An unreadable token only leaves the expiry unknown; it never fails the session.
int64_t expiryOf(std::string_view access_jwt) {
  // jwtExp returns an error for a bad token, but decoding also allocates and can throw. Both cases
  // end as 0, which needsRefresh reads as no expiry.
  try {
    auto exp = session::jwtExp(access_jwt);
    return exp ? *exp : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// The key, issuer, token endpoint and client id are required; the other four members default to
// empty text. Only presence as a string is tested, so an empty "issuer" passes.
Result<OAuthState> readOAuth(const json::Value& obj) {
  auto dpopKey = session::str(obj, "dpopKey");
  auto issuer = session::str(obj, "issuer");
  auto tokenEndpoint = session::str(obj, "tokenEndpoint");
  auto clientId = session::str(obj, "clientId");
  if (!dpopKey || !issuer || !tokenEndpoint || !clientId) return session::errors::InvalidResponse;
  OAuthState state;
  state.dpop_key = Secret(*dpopKey);
  state.pds_nonce = session::str(obj, "pdsNonce").value_or("");
  state.as_nonce = session::str(obj, "asNonce").value_or("");
  state.issuer = *issuer;
  state.token_endpoint = *tokenEndpoint;
  state.revocation_endpoint = session::str(obj, "revocationEndpoint").value_or("");
  state.client_id = *clientId;
  state.scope = session::str(obj, "scope").value_or("");
  return state;
}

}  // namespace

// Copied member by member because Secret is duplicated only through clone. A field added to the
// struct must be added here too, or clones silently lose it.
OAuthState OAuthState::clone() const {
  OAuthState copy;
  copy.dpop_key = dpop_key.clone();
  copy.pds_nonce = pds_nonce;
  copy.as_nonce = as_nonce;
  copy.issuer = issuer;
  copy.token_endpoint = token_endpoint;
  copy.revocation_endpoint = revocation_endpoint;
  copy.client_id = client_id;
  copy.scope = scope;
  return copy;
}

void OAuthState::setNonce(Nonce which, std::string_view value) {
  // The allocation comes first and the swap cannot throw, which is what keeps the old nonce on
  // failure. It also lets value point into the nonce being replaced.
  std::string copy(value);
  (which == Nonce::pds ? pds_nonce : as_nonce).swap(copy);
}

Session Session::clone() const {
  Session copy;
  if (oauth) copy.oauth = oauth->clone();
  copy.did = did;
  copy.handle = handle;
  copy.access_jwt = access_jwt.clone();
  copy.refresh_jwt = refresh_jwt.clone();
  copy.pds_host = pds_host;
  copy.expires_at = expires_at;
  copy.kind = kind;
  return copy;
}

// With expires_at 1000 and a skew of 60, this is false at 939 and true from 940 on.
bool Session::needsRefresh(int64_t now_s, int64_t skew_s) const {
  if (expires_at == 0) return false;
  int64_t due = 0;
  // Saturate rather than wrap: a far-future clock is still past any expiry.
  if (__builtin_add_overflow(now_s, skew_s, &due))
    due = skew_s > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return due >= expires_at;
}

namespace session {

// A password session is written without "kind" and without its expiry, which fromJson derives
// again from the access token. Member order is part of the stored format.
Secret toJson(const Session& s) {
  Secret out;
  json::Writer<Secret> w(out);
  w.beginObject();
  if (s.oauth) w.member("kind", "oauth");
  w.member("did", s.did)
      .member("handle", s.handle)
      .member("accessJwt", s.access_jwt.view())
      .member("refreshJwt", s.refresh_jwt.view())
      .member("pdsHost", s.pds_host);
  if (s.oauth) {
    const OAuthState& o = *s.oauth;
    // Written even when 0, and fromJson then keeps that 0 over the token's own "exp".
    w.memberInt("expiresAt", s.expires_at);
    w.key("oauth")
        .beginObject()
        .member("dpopKey", o.dpop_key.view())
        .member("pdsNonce", o.pds_nonce)
        .member("asNonce", o.as_nonce)
        .member("issuer", o.issuer)
        .member("tokenEndpoint", o.token_endpoint)
        .member("revocationEndpoint", o.revocation_endpoint)
        .member("clientId", o.client_id)
        .member("scope", o.scope)
        .endObject();
  }
  w.endObject();
  return out;
}

Result<Session> fromJson(std::string_view body, std::string_view fallback_host) {
  if (!jsonsafe::within(body)) return errors::InvalidResponse;
  auto parsed = json::parse(body);
  if (!parsed) return errors::InvalidResponse;
  const json::Value& obj = *parsed;
  if (obj.getObject() == nullptr) return errors::InvalidResponse;

  // These are views, so parsed and body must outlive the copies made into s below.
  auto did = str(obj, "did");
  auto handle = str(obj, "handle");
  auto accessJwt = str(obj, "accessJwt");
  auto refreshJwt = str(obj, "refreshJwt");
  if (!did || !handle || !accessJwt || !refreshJwt) return errors::InvalidResponse;
  // A missing or unknown kind reads as a password session, and its "oauth" member is then ignored.
  bool isOAuth = str(obj, "kind") == std::optional<std::string_view>("oauth");

  Session s;
  s.expires_at = expiryOf(*accessJwt);
  // An integer "expiresAt" wins, whatever its value; anything else (a float, text, a number
  // beyond 64 bits) is not an expiry we wrote and is ignored.
  if (const json::Value* expiresAt = obj.find("expiresAt"))
    if (const int64_t* i = expiresAt->getInt()) s.expires_at = *i;

  // The OAuth state and s.kind follow the same flag, so they cannot disagree.
  if (isOAuth) {
    const json::Value* oauth = obj.find("oauth");
    if (oauth == nullptr || oauth->getObject() == nullptr) return errors::InvalidResponse;
    auto state = readOAuth(*oauth);
    if (!state) return state.error();
    s.oauth = std::move(*state);
  }
  s.did = *did;
  s.handle = *handle;
  s.access_jwt = Secret(*accessJwt);
  s.refresh_jwt = Secret(*refreshJwt);
  // An empty "pdsHost" counts as present and is kept; the fallback replaces only a missing or
  // non-string one.
  s.pds_host = str(obj, "pdsHost").value_or(fallback_host);
  s.kind = isOAuth ? Kind::oauth : Kind::password;
  return s;
}

Result<int64_t> jwtExp(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return errors::InvalidJwt;
  std::string_view payload = token.substr(dot + 1);
  // Takes the text between the first and second dot. Without a second dot, find gives npos and the
  // rest is kept, so "a.b" and "a.b.c" both yield "b".
  payload = payload.substr(0, payload.find('.'));

  std::string bytes;
  if (!base64::decodeUrl(payload, bytes)) return errors::InvalidJwt;
  auto claims = json::parse(bytes);
  if (!claims) return claims.error();
  const json::Value* exp = claims->find("exp");  // null for a non-object too
  if (exp == nullptr) return errors::InvalidJwt;
  if (const int64_t* i = exp->getInt()) return *i;
  if (const double* f = exp->getFloat())
    if (auto seconds = floatToSeconds(*f)) return *seconds;
  return errors::InvalidJwt;
}

std::optional<int64_t> floatToSeconds(double f) {
  // The range test must precede the cast, which is undefined for values int64_t cannot hold. -1.9
  // gives -1, while exactly 3.25e12 is refused.
  if (!std::isfinite(f) || std::fabs(f) >= kMaxFloatSeconds) return std::nullopt;
  return static_cast<int64_t>(f);
}

// A member of another type looks the same as a missing one, but an empty string is returned as
// present.
std::optional<std::string_view> str(const json::Value& obj, std::string_view key) {
  const json::Value* member = obj.find(key);
  if (member == nullptr) return std::nullopt;
  if (const std::string_view* s = member->getString()) return std::string_view(*s);
  return std::nullopt;
}

}  // namespace session

}  // namespace kelvarin
