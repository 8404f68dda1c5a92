// The signed-in session: identity, tokens, the PDS it lives on, when its access token expires,
// and for OAuth sign-ins the state later requests and refreshes need. Also its stored JSON form,
// which is persisted in users' keychains and so is a file format: keep it byte for byte.
#pragma once

#include "platform/error.hpp"
#include "platform/json/value.hpp"
#include "platform/secret.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

namespace session {

enum class Kind : uint8_t { password = 0, oauth = 1 };

namespace errors {
inline constexpr Error InvalidResponse{"InvalidResponse"};
inline constexpr Error InvalidJwt{"InvalidJwt"};
}  // namespace errors

}  // namespace session

// Move-only: copies are explicit (clone) so that secrets are never duplicated by accident.
struct OAuthState {
  enum class Nonce : uint8_t { pds, as };

  Secret dpop_key;  // 32-byte P-256 secret, base64url without padding
  std::string pds_nonce;
  std::string as_nonce;
  std::string issuer;
  std::string token_endpoint;
  std::string revocation_endpoint;  // empty when the server has none
  std::string client_id;
  std::string scope;

  OAuthState clone() const;
  // The old nonce stays when the copy cannot be made.
  void setNonce(Nonce which, std::string_view value);

  friend bool operator==(const OAuthState&, const OAuthState&) = default;
};

struct Session {
  std::optional<OAuthState> oauth;  // present exactly for OAuth sessions
  std::string did;
  std::string handle;
  Secret access_jwt;
  Secret refresh_jwt;
  std::string pds_host;
  int64_t expires_at = 0;  // Unix seconds; 0 when no expiry is recorded
  session::Kind kind = session::Kind::password;

  Session clone() const;
  // False without a recorded expiry; otherwise whether now plus skew has reached it.
  bool needsRefresh(int64_t now_s, int64_t skew_s) const;

  friend bool operator==(const Session&, const Session&) = default;
};

namespace session {

// Compact stored JSON; the shape (five members, or eight with "oauth") follows `s.oauth`.
Secret toJson(const Session& s);

// Reads stored session JSON or a createSession / refreshSession response. Every malformed input
// is InvalidResponse; `fallback_host` is used when the text carries no "pdsHost".
Result<Session> fromJson(std::string_view body, std::string_view fallback_host);
inline Result<Session> fromResponse(std::string_view body, std::string_view pds_host) {
  return fromJson(body, pds_host);
}

// The "exp" claim of a JWT; the signature is not checked. Fails with InvalidJwt or the JSON
// reader's error.
Result<int64_t> jwtExp(std::string_view token);

// Truncated toward zero when finite and of magnitude below kMaxFloatSeconds.
inline constexpr double kMaxFloatSeconds = 3.25e12;
std::optional<int64_t> floatToSeconds(double f);

// The member's text when it exists and is a JSON string.
std::optional<std::string_view> str(const json::Value& obj, std::string_view key);

}  // namespace session

}  // namespace kelvarin
