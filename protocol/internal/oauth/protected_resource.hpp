// The first step of authorization-server discovery under the AT Protocol OAuth profile: the
// PDS's protected-resource document names exactly one authorization server, whose issuer must be
// a simple https origin. Errors: discovery_errors.hpp, the transport's, the JSON reader's.
#pragma once

#include "platform/error.hpp"
#include "transport/client.hpp"
#include "transport/media_types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::client {

inline constexpr std::string_view kProtectedResourcePath = "/.well-known/oauth-protected-resource";
// Of both discovery documents.
inline constexpr size_t kMaxDiscoveryDocumentSize = 262144;

// The issuer URL the PDS names, as written (a trailing "/" kept). HttpStatus,
// InvalidContentType, NoAuthorizationServers, InvalidIssuer, or the transport's, the URI
// parser's or the JSON reader's error.
Result<std::string> discoverAuthorizationServerResolved(Client& transport, std::string_view pds_url,
                                                        std::optional<Client::ResolvedConnection> resolved_connection);
inline Result<std::string> discoverAuthorizationServer(Client& transport, std::string_view pds_url) {
  return discoverAuthorizationServerResolved(transport, pds_url, std::nullopt);
}

// Joins with exactly one "/" between, removing at most one from `base`.
std::string joinUrl(std::string_view base, std::string_view path);

// https, a host, no user information, path empty or "/", no query or fragment, and no explicit
// port 443. InvalidIssuer, or InvalidUrl when the text is not a URI.
Status validateSimpleHttpsOrigin(std::string_view url);

// The media type before any parameters is "application/json", ignoring letter case.
bool contentTypeIsJson(std::optional<std::string_view> value);

}  // namespace kelvarin::client
