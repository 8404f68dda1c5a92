/*
 * Turns a PDS URL into the issuer and endpoints of its authorization server in two dependent
 * steps: the issuer found first decides where the metadata document is fetched. The relaxed flag
 * selects both the issuer lookup and the metadata reader, while the metadata fetch and its status,
 * nesting and issuer checks are shared. A failed step ends discovery with its error, so a Metadata
 * value exists only after all of them passed.
 */
#include "src/engine/oauth_discovery.hpp"

#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "protocol/internal/oauth/discovery_errors.hpp"
#include "protocol/internal/oauth/metadata.hpp"
#include "protocol/internal/oauth/protected_resource.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/oauth.hpp"
#include "transport/media_types.hpp"

namespace kelvarin::oauth {
namespace {

// A GET of one discovery document that refuses redirects; a refused one is RedirectRefused.
Result<Client::FetchResult> fetchDocument(Client& transport, const std::string& url) {
  // The body size is capped too. The status is left to the callers, because each maps a status
  // other than 200 to a different error.
  return transport.fetch({.url = url,
                          .accept = media_type::kJson,
                          .max_response_size = client::kMaxDiscoveryDocumentSize,
                          .method = Client::Method::GET,
                          .on_redirect = Client::OnRedirect::refuse});
}

std::string wellKnownUrl(std::string_view base, std::string_view path) {
  std::string url(trimSlash(base));
  url.append(path);
  return url;
}

// The four texts both modes take from the metadata document.
struct Endpoints {
  std::string issuer;
  std::string authorization_endpoint;
  std::string par_endpoint;
  std::string token_endpoint;
};

// All four members are required even in this mode: the first one missing or not a string ends the
// read. Their contents go untested here, so an empty endpoint passes.
Result<Endpoints> readRelaxed(const json::Value& document) {
  Endpoints e;
  const std::pair<std::string_view, std::string Endpoints::*> members[] = {
      {"issuer", &Endpoints::issuer},
      {"authorization_endpoint", &Endpoints::authorization_endpoint},
      {"pushed_authorization_request_endpoint", &Endpoints::par_endpoint},
      {"token_endpoint", &Endpoints::token_endpoint},
  };
  for (const auto& [name, field] : members) {
    auto text = json::getString(document, name);
    if (!text) return client::errors::InvalidAuthorizationServerMetadata;
    e.*field = std::string(*text);
  }
  return e;
}

Result<Endpoints> readStrict(const json::Value& document) {
  auto parsed = client::parseAuthorizationServerMetadata(document);
  if (!parsed) return parsed.error();
  return Endpoints{.issuer = std::move(parsed->issuer),
                   .authorization_endpoint = std::move(parsed->authorization_endpoint),
                   .par_endpoint = std::move(parsed->pushed_authorization_request_endpoint),
                   .token_endpoint = std::move(parsed->token_endpoint)};
}

}  // namespace

Result<Metadata> discover(io::Io& io, std::string_view pds_url, bool relaxed) {
  Client transport(io, kUserAgent);

  auto issuer_url = relaxed ? discoverIssuerRelaxed(transport, pds_url)
                            : client::discoverAuthorizationServer(transport, pds_url);
  if (!issuer_url) return issuer_url.error();
  // A view into `issuer_url`, which therefore has to stay alive and unchanged until the comparison
  // with the metadata's issuer.
  const std::string_view issuer = trimSlash(*issuer_url);

  auto fetched = fetchDocument(transport, wellKnownUrl(issuer, client::kAuthorizationServerPath));
  if (!fetched) return fetched.error();
  if (fetched->status != 200) return errors::AuthServerMetadataUnavailable;
  // Runs before the parser sees the remote text: 64 open brackets pass, the 65th is refused.
  if (!jsonsafe::within(fetched->body)) return client::errors::InvalidAuthorizationServerMetadata;

  auto document = json::parse(fetched->body);
  if (!document) return document.error();
  // Optional in both modes: a number or a missing member leaves sign-out with nothing to revoke.
  std::string revocation_endpoint(json::getString(*document, "revocation_endpoint").value_or(""));

  auto endpoints = relaxed ? readRelaxed(*document) : readStrict(*document);
  if (!endpoints) return endpoints.error();
  // Only the discovered URL is trimmed: a metadata issuer ending in "/" never matches.
  if (endpoints->issuer != issuer) return errors::IssuerMismatch;

  return Metadata{.issuer = std::move(endpoints->issuer),
                  .authorization_endpoint = std::move(endpoints->authorization_endpoint),
                  .par_endpoint = std::move(endpoints->par_endpoint),
                  .token_endpoint = std::move(endpoints->token_endpoint),
                  .revocation_endpoint = std::move(revocation_endpoint)};
}

Result<std::string> discoverIssuerRelaxed(Client& transport, std::string_view pds_url) {
  auto fetched = fetchDocument(transport, wellKnownUrl(pds_url, client::kProtectedResourcePath));
  if (!fetched) return fetched.error();
  if (fetched->status != 200) return client::errors::NoAuthorizationServers;
  if (!jsonsafe::within(fetched->body)) return client::errors::InvalidAuthorizationServerMetadata;

  auto document = json::parse(fetched->body);
  if (!document) return document.error();
  auto servers = json::getArray(*document, "authorization_servers");
  // No choice between issuers is ever made: an empty list and a list of two both fail, as does a
  // single entry that is not a string.
  if (!servers || servers->size() != 1) return client::errors::NoAuthorizationServers;
  const std::string_view* issuer = (*servers)[0].getString();
  if (issuer == nullptr) return client::errors::NoAuthorizationServers;
  // The view refers to data that ends with this function, so the caller gets its own copy.
  return std::string(*issuer);
}

}  // namespace kelvarin::oauth
