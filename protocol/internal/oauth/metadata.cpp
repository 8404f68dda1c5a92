#include "protocol/internal/oauth/metadata.hpp"

#include "platform/json/path.hpp"
#include "protocol/internal/oauth/discovery_errors.hpp"
#include "protocol/internal/oauth/protected_resource.hpp"

#include <algorithm>
#include <optional>

namespace kelvarin::client {
namespace {

Result<std::string> requiredText(const json::Value& value, std::string_view name, Error missing) {
  auto text = json::getString(value, name);
  if (!text) return missing;
  return std::string(*text);
}

bool boolOr(const json::Value& value, std::string_view name, bool fallback) {
  return json::getBool(value, name).value_or(fallback);
}

}  // namespace

Result<AuthorizationServerMetadata> parseAuthorizationServerMetadata(const json::Value& value) {
  AuthorizationServerMetadata m;

  auto issuer = requiredText(value, "issuer", errors::MissingIssuer);
  if (!issuer) return issuer.error();
  m.issuer = std::move(*issuer);
  if (auto valid = validateSimpleHttpsOrigin(m.issuer); !valid) return valid.error();

  struct TextField {
    std::string_view name;
    std::string AuthorizationServerMetadata::*field;
    Error missing;
  };
  const TextField texts[] = {
      {"authorization_endpoint", &AuthorizationServerMetadata::authorization_endpoint,
       errors::MissingAuthorizationEndpoint},
      {"token_endpoint", &AuthorizationServerMetadata::token_endpoint, errors::MissingTokenEndpoint},
      {"pushed_authorization_request_endpoint", &AuthorizationServerMetadata::pushed_authorization_request_endpoint,
       errors::MissingParEndpoint},
  };
  for (const auto& t : texts) {
    auto text = requiredText(value, t.name, t.missing);
    if (!text) return text.error();
    m.*t.field = std::move(*text);
  }

  struct ListField {
    std::string_view name;
    StringList AuthorizationServerMetadata::*field;
  };
  constexpr ListField lists[] = {
      {"response_types_supported", &AuthorizationServerMetadata::response_types_supported},
      {"grant_types_supported", &AuthorizationServerMetadata::grant_types_supported},
      {"code_challenge_methods_supported", &AuthorizationServerMetadata::code_challenge_methods_supported},
      {"token_endpoint_auth_methods_supported", &AuthorizationServerMetadata::token_endpoint_auth_methods_supported},
      {"token_endpoint_auth_signing_alg_values_supported",
       &AuthorizationServerMetadata::token_endpoint_auth_signing_alg_values_supported},
      {"scopes_supported", &AuthorizationServerMetadata::scopes_supported},
      {"dpop_signing_alg_values_supported", &AuthorizationServerMetadata::dpop_signing_alg_values_supported},
  };
  for (const auto& l : lists) {
    auto list = parseRequiredStringArray(value, l.name);
    if (!list) return list.error();
    m.*l.field = std::move(*list);
  }

  m.authorization_response_iss_parameter_supported =
      boolOr(value, "authorization_response_iss_parameter_supported", m.authorization_response_iss_parameter_supported);
  m.require_pushed_authorization_requests =
      boolOr(value, "require_pushed_authorization_requests", m.require_pushed_authorization_requests);
  m.require_request_uri_registration =
      boolOr(value, "require_request_uri_registration", m.require_request_uri_registration);
  m.client_id_metadata_document_supported =
      boolOr(value, "client_id_metadata_document_supported", m.client_id_metadata_document_supported);

  if (auto valid = validateAuthorizationServerMetadata(m); !valid) return valid.error();
  return m;
}

Status validateAuthorizationServerMetadata(const AuthorizationServerMetadata& m) {
  if (auto valid = validateSimpleHttpsOrigin(m.issuer); !valid) return valid.error();

  // Required of every server by the profile, whether or not this client uses the capability:
  // it authenticates as a public client and signs with ES256 only.
  const bool requirements[] = {
      containsString(m.response_types_supported, "code"),
      containsString(m.grant_types_supported, "authorization_code"),
      containsString(m.grant_types_supported, "refresh_token"),
      containsString(m.code_challenge_methods_supported, "S256"),
      containsString(m.token_endpoint_auth_methods_supported, "none"),
      containsString(m.token_endpoint_auth_methods_supported, "private_key_jwt"),
      !containsString(m.token_endpoint_auth_signing_alg_values_supported, "none"),
      containsString(m.token_endpoint_auth_signing_alg_values_supported, "ES256"),
      containsString(m.scopes_supported, "atproto"),
      containsString(m.dpop_signing_alg_values_supported, "ES256"),
      m.authorization_response_iss_parameter_supported,
      m.require_pushed_authorization_requests,
      m.require_request_uri_registration,
      m.client_id_metadata_document_supported,
  };
  for (bool met : requirements) {
    if (!met) return errors::InvalidAuthorizationServerMetadata;
  }
  return {};
}

Result<StringList> parseRequiredStringArray(const json::Value& value, std::string_view name) {
  auto array = json::getArray(value, name);
  if (!array) return errors::MissingMetadataField;
  StringList list;
  list.reserve(array->size());
  for (const json::Value& entry : *array) {
    const std::string_view* text = entry.getString();
    if (text == nullptr) return errors::InvalidAuthorizationServerMetadata;
    list.emplace_back(*text);
  }
  return list;
}

bool containsString(std::span<const std::string> list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

}  // namespace kelvarin::client
