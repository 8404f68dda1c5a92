#include "transport/url_parts.hpp"

#include "platform/ascii.hpp"
#include "transport/errors.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <charconv>

namespace kelvarin::transport {

namespace {

constexpr uint32_t kMaxPort = 65535;

// Bytes of a registered name: unreserved, sub-delims and "%" of an escape.
bool isRegNameByte(char c) {
  return ascii::isLetter(c) || ascii::isDigit(c) || std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Boost.URL 1.81 ends an IPv4 host at its fourth number even when the name goes on, and hands the
// rest of the name (and any port behind it) to the path: "https://10.0.0.1.example/x" comes back
// as host 10.0.0.1 with path ".example/x". Here the authority ends where RFC 3986 ends it.
Result<boost::urls::url> settleAuthority(boost::urls::url_view parsed, std::string_view text) {
  boost::urls::url url(parsed);
  if (!parsed.has_authority()) return url;
  std::string_view path = parsed.encoded_path();
  if (path.empty() || path.front() == '/') return url;
  if (parsed.host_type() != boost::urls::host_type::ipv4 || parsed.has_port()) return errors::InvalidUrl;

  const size_t slash = path.find('/');
  std::string_view rest = path.substr(0, slash);
  std::string_view real_path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::optional<std::string_view> port;
  if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
  }
  std::string name(parsed.encoded_host());
  name.append(rest);
  for (char c : name) {
    if (!isRegNameByte(c)) return errors::InvalidUrl;
  }
  auto encoded = boost::urls::make_pct_string_view(name);
  if (!encoded) return errors::InvalidUrl;
  url.set_encoded_host_name(*encoded);
  if (port) {
    for (char c : *port) {
      if (!ascii::isDigit(c)) return errors::InvalidUrl;
    }
    url.set_port(*port);
  }
  url.set_encoded_path(real_path);
  // The settled URL must still be the text it was read from.
  if (url.buffer() != text) return errors::InvalidUrl;
  return url;
}

}  // namespace

std::optional<Scheme> schemeOf(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return Scheme{.tls = false, .default_port = 80};
  if (scheme == "https" || scheme == "wss") return Scheme{.tls = true, .default_port = 443};
  return std::nullopt;
}

std::string_view withoutBrackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}

std::string_view UrlParts::host() const {
  // Only an IP literal is written in brackets: a registered name cannot hold them.
  return withoutBrackets(url_.encoded_host());
}

std::string UrlParts::hostHeader() const {
  std::string value(url_.encoded_host());
  if (!url_.port().empty()) value.append(":").append(url_.port());
  return value;
}

std::string peerNameOf(std::string_view host) {
  // "a.example." is the same peer as "a.example", and a server name is sent without the dot.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return ascii::toLower(host);
}

std::string UrlParts::peerName() const { return peerNameOf(host()); }

Result<uint16_t> UrlParts::port() const {
  std::string_view written = url_.port();
  if (written.empty()) {
    auto scheme = protocol();
    if (!scheme) return errors::UnsupportedUriScheme;
    return scheme->default_port;
  }
  // Boost.URL's own number wraps above 65535 (":99999" reads as 34463): read the digits here.
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(written.data(), written.data() + written.size(), value);
  if (ec != std::errc() || end != written.data() + written.size() || value == 0 || value > kMaxPort) {
    return errors::InvalidPort;
  }
  return static_cast<uint16_t>(value);
}

std::string UrlParts::target() const {
  // Path and query are adjacent in the text; an origin-form target starts with "/", also when
  // the URL has only a query.
  std::string_view written = url_.encoded_target();
  std::string target;
  target.reserve(written.size() + 1);
  if (url_.encoded_path().empty()) target.push_back('/');
  target += written;
  return target;
}

Result<UrlParts> readUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return errors::InvalidUrl;
  auto settled = settleAuthority(*parsed, text);
  if (!settled) return settled.error();
  return UrlParts(std::move(*settled));
}

Result<boost::urls::url> readReference(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return errors::InvalidUrl;
  return settleAuthority(*parsed, text);
}

}  // namespace kelvarin::transport
