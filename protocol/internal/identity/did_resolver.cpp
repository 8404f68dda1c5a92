/*
 * Turns a DID into the URL of its document, fetches that URL and parses the body. The DID's method
 * picks the path: a did:plc goes to the configured directory, while a did:web has its URL built
 * from the decoded identifier and passed through the network_safety screen. Both paths end in
 * fetchDidDocument. The address the screen accepted travels along as a resolved connection, so the
 * screen must run first and on the very URL that is fetched.
 */
#include "protocol/internal/identity/did_resolver.hpp"

#include "platform/ascii.hpp"

#include "protocol/internal/identity/errors.hpp"
#include "transport/url_parts.hpp"
#include "transport/user_agent.hpp"

#include <algorithm>

namespace kelvarin {

namespace {

namespace errors = identity::errors;

constexpr std::string_view kDidDocumentPath = "/.well-known/did.json";
using transport::kLocalhost;

std::optional<uint8_t> hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

DidResolver::DidResolver(io::Io& io, Options options)
    : transport(io, user_agent::kAtLibrary, options.dial_routes) {
  transport.keep_alive = options.keep_alive;
}

Result<DidDocument> DidResolver::resolve(const Did& did) {
  switch (did.method()) {
    case Did::Method::plc:
      return resolvePlc(did);
    case Did::Method::web:
      return resolveWeb(did);
    case Did::Method::other:
      break;
  }
  return errors::UnsupportedDidMethod;
}

Result<DidDocument> DidResolver::resolvePlc(const Did& did) {
  // The directory is a configured service, not an outside party's host: no screen.
  std::string url(plc_url);
  url.append("/").append(did.raw());
  return fetchDidDocument(url, std::nullopt);
}

Result<DidDocument> DidResolver::resolveWeb(const Did& did) {
  auto url = buildDidWebDocumentUrl(did);
  if (!url) return url.error();
  // The fetch is pinned to the address checked here. Without the pin the name would be looked up a
  // second time, and that answer could differ from the screened one.
  auto checked = network_safety::resolveIdentityUrl(transport, doh_endpoint, *url);
  if (!checked) return checked.error();
  return fetchDidDocument(*url, checked->resolvedConnection());
}

Result<DidDocument> DidResolver::fetchDidDocument(std::string_view url,
                                                  std::optional<Client::ResolvedConnection> resolved_connection) {
  // A followed redirect would lead to a host that the screen has not seen, so redirects are
  // refused for both methods.
  auto fetched = transport.fetch({.url = url,
                                  .max_response_size = kMaxDocumentSize,
                                  .resolved_connection = resolved_connection,
                                  .method = Client::Method::GET,
                                  .on_redirect = Client::OnRedirect::refuse});
  if (!fetched) return fetched.error();
  if (fetched->status != 200) return errors::DidResolutionFailed;
  return DidDocument::parse(fetched->body);
}

Result<std::string> DidResolver::buildDidWebDocumentUrl(const Did& did) {
  std::string_view identifier = did.identifier();
  // Path forms ("did:web:host:user:alice") are refused rather than turned into paths.
  if (identifier.empty() || identifier.find(':') != std::string_view::npos) return errors::UnsupportedDidMethod;
  // Decoding comes after the test for ":" so that an escaped port gets through:
  // "example.com%3A8443" becomes "example.com:8443", while a literal colon has already been
  // refused.
  auto authority = percentDecode(identifier);
  if (!authority) return authority.error();
  // Plain http only for localhost itself, with at most a port: "localhost:80@evil.example" names
  // another host and must not be fetched in the clear.
  std::string_view rest = std::string_view(*authority).substr(std::min(authority->size(), kLocalhost.size()));
  // "localhost" and "localhost:3000" count as local; "localhost:" and "localhost.example" do not
  // and get https. resolveWeb still refuses localhost, because the screen does.
  bool local = authority->starts_with(kLocalhost) &&
               (rest.empty() || (rest.size() > 1 && rest[0] == ':' &&
                                 std::all_of(rest.begin() + 1, rest.end(), ascii::isDigit)));
  std::string url = local ? "http://" : "https://";
  url.append(*authority).append(kDidDocumentPath);
  return {boost::system::in_place_value, std::move(url)};
}

Result<std::string> DidResolver::percentDecode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size();) {
    if (input[i] != '%') {
      out.push_back(input[i]);
      ++i;
      continue;
    }
    // An escape needs three bytes from i on, so a trailing "%4" fails here, before the reads of
    // input[i + 1] and input[i + 2] could pass the end.
    if (input.size() - i < 3) return errors::InvalidPercentEncoding;
    auto high = hexValue(input[i + 1]);
    auto low = hexValue(input[i + 2]);
    if (!high || !low) return errors::InvalidPercentEncoding;
    // For "%3A" this is (3 << 4) | 10 = 58, a colon. Output is not decoded again: "%253A" yields
    // "%3A".
    out.push_back(static_cast<char>((*high << 4) | *low));
    i += 3;
  }
  return {boost::system::in_place_value, std::move(out)};
}

}  // namespace kelvarin
