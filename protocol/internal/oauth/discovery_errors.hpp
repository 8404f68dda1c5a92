// Error names of the strict authorization-server discovery: the protected-resource document and
// the checks of the AT Protocol OAuth profile.
#pragma once

#include "platform/error.hpp"

namespace kelvarin::client::errors {

// The protected-resource document came with a status other than 200 (a redirect included).
inline constexpr Error HttpStatus{"HttpStatus"};
inline constexpr Error InvalidContentType{"InvalidContentType"};
// Not exactly one authorization server, named by a string.
inline constexpr Error NoAuthorizationServers{"NoAuthorizationServers"};
// Not a simple https origin.
inline constexpr Error InvalidIssuer{"InvalidIssuer"};
inline constexpr Error InvalidAuthorizationServerMetadata{"InvalidAuthorizationServerMetadata"};
inline constexpr Error MissingIssuer{"MissingIssuer"};
inline constexpr Error MissingAuthorizationEndpoint{"MissingAuthorizationEndpoint"};
inline constexpr Error MissingTokenEndpoint{"MissingTokenEndpoint"};
inline constexpr Error MissingParEndpoint{"MissingParEndpoint"};
inline constexpr Error MissingMetadataField{"MissingMetadataField"};

}  // namespace kelvarin::client::errors
