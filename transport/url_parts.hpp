// How the transport reads a URL. Requests, redirects, the connection pool and the network-safety
// screen all take a URL's host and port from here, so what is screened, dialled, verified and
// pooled is the same text.
//
//   auto parts = transport::readUrl("https://pds.example:8443/xrpc/x");
//   if (!parts) return parts.error();        // InvalidUrl
//   auto port = parts->port();               // 8443; InvalidPort, UnsupportedUriScheme
//   dial(parts->host(), *port);              // "pds.example"
//
// Rules:
// - The host is the text as written (percent-escapes kept, never decoded): that is what is dialled.
// - A dotted quad is an IPv4 host only when the authority ends right behind it (":", "/", "?", "#"
//   or the end); "10.0.0.1.example" is a registered name.
// - An empty port ("host:") is the scheme's default; a port of 0 or above 65535 is InvalidPort.
// - The authority must be followed by "/", "?", "#" or the end; anything else is InvalidUrl.
#pragma once

#include "platform/error.hpp"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::transport {

// The one scheme table: "http"/"ws" plain on 80, "https"/"wss" TLS on 443 (exact lower case).
struct Scheme {
  bool tls = false;
  uint16_t default_port = 0;
};
std::optional<Scheme> schemeOf(std::string_view scheme);

// The name a TLS peer must prove and connections are pooled under: `host` without one trailing
// dot, ASCII lower case.
std::string peerNameOf(std::string_view host);

// The one host name that is loopback by name alone, in every layer.
inline constexpr std::string_view kLocalhost = "localhost";
// A host name as long as this or longer is refused (a DNS name has at most 253 characters).
inline constexpr size_t kHostNameLimit = 254;

// `text` without one enclosing pair of "[" and "]".
std::string_view withoutBrackets(std::string_view text);

class UrlParts {
 public:
  explicit UrlParts(boost::urls::url url) : url_(std::move(url)) {}

  const boost::urls::url& url() const { return url_; }
  std::string_view scheme() const { return url_.scheme(); }
  // None for a scheme outside the table.
  std::optional<Scheme> protocol() const { return schemeOf(url_.scheme()); }

  // The host as written, without the brackets of an IPv6 literal: what is dialled and screened.
  std::string_view host() const;
  // The host as written, brackets kept, with ":" and the port when one is written: the Host header.
  std::string hostHeader() const;
  // peerNameOf(host()).
  std::string peerName() const;
  // The written port, or the scheme's default when none (or an empty one) is written.
  Result<uint16_t> port() const;

  // Path and query, the path "/" when it is empty.
  std::string target() const;

 private:
  boost::urls::url url_;
};

// An absolute URL. InvalidUrl when it is none.
Result<UrlParts> readUrl(std::string_view text);
// A URI reference (a Location value), read by the same host rules; InvalidUrl when it is none.
Result<boost::urls::url> readReference(std::string_view text);

}  // namespace kelvarin::transport
