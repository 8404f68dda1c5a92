// What the request pipeline and record tests share beyond the engine fixture: sessions installed
// directly (password or OAuth), the answers an operation gives, and the claims of a DPoP proof.
#pragma once

#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/oauth_encoding.hpp"
#include "tests/engine/engine_fixture.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace records_test {

using namespace engine_test;  // NOLINT: the fixture's vocabulary is this suite's
using kelvarin::Failure;
namespace outcome = kelvarin::outcome;

inline constexpr std::string_view kFirstNonce = "nonce-0";

inline const Failure* requestFailure(const Outcome& o) {
  auto* f = std::get_if<outcome::RequestFailed>(&o);
  return f ? &f->failure : nullptr;
}

inline std::optional<std::string> recordBody(const Outcome& o) {
  auto* r = std::get_if<outcome::Record>(&o);
  if (!r) return std::nullopt;
  return r->json;
}

// A valid P-256 secret: every byte 1.
inline kelvarin::Secret storedKey() {
  std::array<uint8_t, 32> secret{};
  secret.fill(1);
  return kelvarin::oauth::b64urlEncode(secret);
}

inline Session oauthSession(std::string_view host, std::string_view access) {
  Session s = passwordSession(host, access, "oauth-refresh");
  s.kind = kelvarin::session::Kind::oauth;
  kelvarin::OAuthState state;
  state.dpop_key = storedKey();
  state.pds_nonce = kFirstNonce;
  state.issuer = std::string(host);
  state.token_endpoint = std::string(host) + "/oauth/token";
  state.client_id = "http://localhost";
  state.scope = "atproto transition:generic";
  s.oauth = std::move(state);
  return s;
}

// The claims of a DPoP proof, or nothing when the header is no compact JWS.
inline std::optional<kelvarin::json::Document> proofClaims(const std::optional<std::string>& proof) {
  if (!proof) return std::nullopt;
  size_t first = proof->find('.');
  size_t second = proof->find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  std::string claims;
  if (!kelvarin::base64::decodeUrl(std::string_view(*proof).substr(first + 1, second - first - 1), claims)) {
    return std::nullopt;
  }
  auto parsed = kelvarin::json::parse(claims);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

inline std::optional<std::string> claim(const kelvarin::json::Value& claims, std::string_view name) {
  const kelvarin::json::Value* v = claims.find(name);
  if (!v || !v->getString()) return std::nullopt;
  return std::string(*v->getString());
}

}  // namespace records_test
