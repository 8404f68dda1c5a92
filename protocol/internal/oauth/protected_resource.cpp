#include "protocol/internal/oauth/protected_resource.hpp"

#include "platform/ascii.hpp"
#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "protocol/internal/oauth/discovery_errors.hpp"
#include "transport/errors.hpp"

#include "transport/url_parts.hpp"

#include <array>

namespace kelvarin::client {
namespace {

constexpr std::string_view kContentTypeHeader = "content-type";

}  // namespace

Result<std::string> discoverAuthorizationServerResolved(Client& transport, std::string_view pds_url,
                                                        std::optional<Client::ResolvedConnection> resolved_connection) {
  const std::string url = joinUrl(pds_url, kProtectedResourcePath);
  const std::array<std::string_view, 1> captured = {kContentTypeHeader};
  // A redirect is surfaced, not refused, so that it reads as a status like any other.
  auto fetched = transport.fetch({.url = url,
                                  .accept = media_type::kJson,
                                  .max_response_size = kMaxDiscoveryDocumentSize,
                                  .resolved_connection = resolved_connection,
                                  .capture_headers = captured,
                                  .method = Client::Method::GET,
                                  .on_redirect = Client::OnRedirect::surface});
  if (!fetched) return fetched.error();
  if (fetched->status != 200) return errors::HttpStatus;
  if (!contentTypeIsJson(fetched->headers.get(kContentTypeHeader))) return errors::InvalidContentType;

  auto document = json::parse(fetched->body);
  if (!document) return document.error();
  auto servers = json::getArray(*document, "authorization_servers");
  if (!servers || servers->size() != 1) return errors::NoAuthorizationServers;
  const std::string_view* issuer = (*servers)[0].getString();
  if (issuer == nullptr) return errors::NoAuthorizationServers;

  if (auto valid = validateSimpleHttpsOrigin(*issuer); !valid) return valid.error();
  return std::string(*issuer);
}

std::string joinUrl(std::string_view base, std::string_view path) {
  std::string url;
  if (!base.empty() && base.ends_with('/') && !path.empty() && path.starts_with('/')) {
    base.remove_suffix(1);
  } else if (!base.empty() && !base.ends_with('/') && !path.empty() && !path.starts_with('/')) {
    url.reserve(base.size() + 1 + path.size());
    url.append(base).append("/").append(path);
    return url;
  }
  url.reserve(base.size() + path.size());
  url.append(base).append(path);
  return url;
}

Status validateSimpleHttpsOrigin(std::string_view url) {
  auto parsed = transport::readUrl(url);
  if (!parsed) return parsed.error();
  const boost::urls::url& uri = parsed->url();
  if (uri.scheme() != "https") return errors::InvalidIssuer;
  if (uri.has_userinfo()) return errors::InvalidIssuer;
  if (!uri.has_authority() || uri.encoded_host().empty()) return errors::InvalidIssuer;
  if (!uri.encoded_path().empty() && uri.encoded_path() != "/") return errors::InvalidIssuer;
  if (uri.has_query() || uri.has_fragment()) return errors::InvalidIssuer;
  // The default port must be left unwritten, so that the issuer has one spelling only; an empty
  // port is the default one.
  if (uri.has_port()) {
    auto port = parsed->port();
    if (!port || uri.port().empty() || *port == parsed->protocol()->default_port) return errors::InvalidIssuer;
  }
  return {};
}

bool contentTypeIsJson(std::optional<std::string_view> value) {
  if (!value) return false;
  return ascii::equalsIgnoreCase(ascii::trimBlanks(value->substr(0, value->find(';'))), media_type::kJson);
}

}  // namespace kelvarin::client
