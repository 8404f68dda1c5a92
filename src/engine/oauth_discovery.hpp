// Finds the authorization server that speaks for a PDS and its endpoints, in two requests: the
// PDS's protected-resource document names the issuer, the issuer's metadata document the
// endpoints. Strict mode holds both to the AT Protocol OAuth profile (client::); relaxed mode,
// for loopback test mode only, lets a local server answer minimal documents over plain http.
// Nothing is cached: every sign-in start discovers again.
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "transport/client.hpp"

#include <string>
#include <string_view>

namespace kelvarin::oauth {

namespace errors {
// The metadata document came with a status other than 200.
inline constexpr Error AuthServerMetadataUnavailable{"AuthServerMetadataUnavailable"};
// The metadata's "issuer" is not the issuer the PDS named.
inline constexpr Error IssuerMismatch{"IssuerMismatch"};
}  // namespace errors

struct Metadata {
  std::string issuer{};  // the discovered issuer URL without trailing slashes
  std::string authorization_endpoint{};
  std::string par_endpoint{};
  std::string token_endpoint{};
  std::string revocation_endpoint{};  // empty when the server names none
};

// Makes its own Client. Errors: those of client::discoverAuthorizationServer (strict) or
// discoverIssuerRelaxed (relaxed), the transport's, the JSON reader's,
// AuthServerMetadataUnavailable, InvalidAuthorizationServerMetadata, those of
// client::parseAuthorizationServerMetadata (strict), IssuerMismatch.
Result<Metadata> discover(io::Io& io, std::string_view pds_url, bool relaxed);

// The one issuer a loopback test server names, its scheme and form untested.
// NoAuthorizationServers (also for a status other than 200), InvalidAuthorizationServerMetadata
// (nesting too deep), or the transport's or the JSON reader's error.
Result<std::string> discoverIssuerRelaxed(Client& transport, std::string_view pds_url);

// `text` without all its trailing "/".
constexpr std::string_view trimSlash(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace kelvarin::oauth
