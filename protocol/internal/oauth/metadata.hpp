// The strict reading of an authorization server's metadata document and the capabilities the
// AT Protocol OAuth profile requires of it, even those this client never uses itself.
#pragma once

#include "platform/error.hpp"
#include "platform/json/value.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::client {

inline constexpr std::string_view kAuthorizationServerPath = "/.well-known/oauth-authorization-server";

using StringList = std::vector<std::string>;

// Fields named after their JSON members; booleans not given (or not booleans) keep these defaults.
struct AuthorizationServerMetadata {
  std::string issuer{};
  std::string authorization_endpoint{};
  std::string token_endpoint{};
  std::string pushed_authorization_request_endpoint{};
  StringList response_types_supported{};
  StringList grant_types_supported{};
  StringList code_challenge_methods_supported{};
  StringList token_endpoint_auth_methods_supported{};
  StringList token_endpoint_auth_signing_alg_values_supported{};
  StringList scopes_supported{};
  StringList dpop_signing_alg_values_supported{};
  bool authorization_response_iss_parameter_supported = false;
  bool require_pushed_authorization_requests = false;
  bool require_request_uri_registration = true;
  bool client_id_metadata_document_supported = false;
};

// Reads and validates. MissingIssuer, MissingAuthorizationEndpoint, MissingTokenEndpoint,
// MissingParEndpoint, MissingMetadataField, InvalidAuthorizationServerMetadata, or an error of
// validateSimpleHttpsOrigin.
Result<AuthorizationServerMetadata> parseAuthorizationServerMetadata(const json::Value& value);

// The profile's requirements in a fixed order; the first unmet one gives
// InvalidAuthorizationServerMetadata (an issuer that is no simple https origin its own error).
Status validateAuthorizationServerMetadata(const AuthorizationServerMetadata& metadata);

// Every entry of the array member `name`, in order. MissingMetadataField when it is missing or no
// array, InvalidAuthorizationServerMetadata when an entry is not a string.
Result<StringList> parseRequiredStringArray(const json::Value& value, std::string_view name);

// An entry equal byte for byte.
bool containsString(std::span<const std::string> list, std::string_view text);

}  // namespace kelvarin::client
