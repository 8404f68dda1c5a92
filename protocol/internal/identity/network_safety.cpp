/*
 * Decides whether a URL's host may be contacted for an identity lookup and which address to dial.
 * resolveIdentityUrl drives it: the host is taken from the URL, checked as written, and, unless it
 * is an IP literal, looked up over DNS-over-HTTPS for A and AAAA records. Each address found goes
 * through the same checkIdentityHost as the host itself, which tests it against the tables of
 * non-routable ranges. The result carries the first A address, and resolvedConnection turns it
 * into the pin for the later fetch.
 */
#include "protocol/internal/identity/network_safety.hpp"

#include "protocol/internal/identity/dns_query.hpp"
#include "protocol/internal/identity/errors.hpp"
#include "protocol/internal/syntax/ascii.hpp"
#include "transport/errors.hpp"
#include "transport/url_parts.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace kelvarin {

// No dial_host means that the host is itself an address, so there is nothing to pin. Otherwise the
// connection goes to the screened address while host stays the logical name.
std::optional<Client::ResolvedConnection> CheckedIdentityUrl::resolvedConnection() const {
  if (!dial_host) return std::nullopt;
  return Client::ResolvedConnection{.dial_host = *dial_host, .logical_host = host};
}

namespace network_safety {

namespace {

namespace errors = identity::errors;

// Room for a host name with its trailing dot.
constexpr size_t kMaxHostBytes = 254;
constexpr size_t kMaxHostNameBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

constexpr Ip4Range kNonRoutableIp4[] = {
    {{0, 0, 0, 0}, 8},       {{10, 0, 0, 0}, 8},      {{100, 64, 0, 0}, 10},  {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16},  {{172, 16, 0, 0}, 12},   {{192, 0, 0, 0}, 24},   {{192, 0, 2, 0}, 24},
    {{192, 88, 99, 0}, 24},  {{192, 168, 0, 0}, 16},  {{198, 18, 0, 0}, 15},  {{198, 51, 100, 0}, 24},
    {{203, 0, 113, 0}, 24},  {{224, 0, 0, 0}, 4},     {{240, 0, 0, 0}, 4},
};

// Bytes left out of a network's initializer are zero, so {0x20, 0x02} with prefix 16 stands for
// 2002::/16.
struct Ip6Range {
  Ip6Bytes network;
  uint8_t prefix;
};
// Inside 2000::/3 but not routable: Teredo and other IETF assignments, documentation (both
// prefixes), 6to4.
constexpr Ip6Range kNonRoutableIp6[] = {
    {{0x20, 0x01}, 23},
    {{0x20, 0x01, 0x0d, 0xb8}, 32},
    {{0x20, 0x02}, 16},
    {{0x3f, 0xff}, 20},
};


bool isAlnum(char c) { return syntax::isLetter(c) || syntax::isDigit(c); }
bool isHostNameByte(char c) { return isAlnum(c) || c == '-'; }


uint32_t bigEndian(const Ip4Bytes& b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

bool Ip4Range::contains(const Ip4Bytes& address) const {
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (bigEndian(address) & mask) == (bigEndian(network) & mask);
}

bool isNonRoutableIp4(const Ip4Bytes& address) {
  for (const Ip4Range& range : kNonRoutableIp4) {
    if (range.contains(address)) return true;
  }
  return false;
}

// The mapped form is ten zero bytes, two 0xff bytes and then the IPv4 address, as in
// ::ffff:10.0.0.1.
std::optional<Ip4Bytes> ip4FromIp6Mapped(const Ip6Bytes& address) {
  for (size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return std::nullopt;
  }
  if (address[10] != 0xff || address[11] != 0xff) return std::nullopt;
  return Ip4Bytes{address[12], address[13], address[14], address[15]};
}

bool matchesIp6(const Ip6Bytes& address, const Ip6Bytes& network, uint8_t prefix) {
  if (prefix > 128) prefix = 128;
  size_t whole = prefix / 8;
  for (size_t i = 0; i < whole; ++i) {
    if (address[i] != network[i]) return false;
  }
  unsigned rest = prefix % 8;
  // Returning here also keeps a prefix of 128 from reading address[16], one past the end.
  if (rest == 0) return true;
  // For 3fff::/20 two whole bytes match first, then rest is 4 and the mask 0xf0: 3fff:0fff:: is
  // inside, 3fff:1000:: is outside.
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (address[whole] & mask) == (network[whole] & mask);
}

bool isNonRoutableIp6(const Ip6Bytes& address) {
  // Mapped addresses must be handled first: they begin with a zero byte, so the 2000::/3 test
  // would refuse even ::ffff:5.6.7.8.
  if (auto mapped = ip4FromIp6Mapped(address)) return isNonRoutableIp4(*mapped);
  // Outside 2000::/3 (global unicast): ::, ::1, fc00::/7, fe80::/10, ff00::/8 and the rest.
  if ((address[0] & 0xe0) != 0x20) return true;
  for (const Ip6Range& range : kNonRoutableIp6) {
    if (matchesIp6(address, range.network, range.prefix)) return true;
  }
  return false;
}

// The address parsers read a C string: a NUL would end the address early, and the bytes behind
// it would go unread (and be dialled).
namespace {
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
}  // namespace

std::optional<Ip4Bytes> parseIp4(std::string_view text) {
  if (holdsNul(text)) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v4(std::string(text), ec);
  if (ec) return std::nullopt;
  return address.to_bytes();
}

std::optional<Ip6Bytes> parseIp6(std::string_view text) {
  if (holdsNul(text)) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v6(std::string(text), ec);
  if (ec) return std::nullopt;
  return address.to_bytes();
}

std::string_view stripIp6Brackets(std::string_view text) { return transport::withoutBrackets(text); }

std::string_view stripTrailingDot(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

bool isIpLiteral(std::string_view host) {
  return parseIp4(host).has_value() || parseIp6(stripIp6Brackets(host)).has_value();
}

// Judges only what the text itself shows. A name other than localhost passes, and its addresses
// are judged later, when checkDnsAnswers calls this for each of them.
Status checkIdentityHost(std::string_view host) {
  if (host.empty()) return errors::MissingHost;
  // The trailing dot and letter case are ignored, so "LocalHost." is refused too.
  if (ascii::equalsIgnoreCase(stripTrailingDot(host), transport::kLocalhost)) return errors::UnsafeIdentityHost;
  if (auto ip4 = parseIp4(host)) {
    if (isNonRoutableIp4(*ip4)) return errors::UnsafeIdentityHost;
    return {};
  }
  if (auto ip6 = parseIp6(stripIp6Brackets(host))) {
    if (auto mapped = ip4FromIp6Mapped(*ip6); mapped && isNonRoutableIp4(*mapped)) {
      return errors::UnsafeIdentityHost;
    }
    if (isNonRoutableIp6(*ip6)) return errors::UnsafeIdentityHost;
  }
  return {};
}

bool isValidDnsHostName(std::string_view host) {
  if (host.empty()) return false;
  std::string_view name = stripTrailingDot(host);
  if (name.empty() || name.size() > kMaxHostNameBytes) return false;
  while (true) {
    size_t dot = name.find('.');
    // Without a further dot, find gives npos and substr takes the rest as the last label. "a..b"
    // yields an empty label and is refused.
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (!isAlnum(label.front()) || !isAlnum(label.back())) return false;
    for (char c : label) {
      if (!isHostNameByte(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

Result<std::string> hostFromUrl(std::string_view url) {
  auto parsed = transport::readUrl(url);
  if (!parsed) return parsed.error();
  if (!parsed->url().has_authority()) return errors::MissingHost;
  // The host exactly as the transport will dial it: a percent escape is no part of a DNS name,
  // so "%35.6.7.8" is refused here rather than screened as 5.6.7.8 and dialled as written.
  std::string_view host = parsed->host();
  // The 254 bytes are a 253-byte name plus its trailing dot. Dotted IPv4 text passes as a host
  // name, but an IPv6 literal contains colons and ends as MissingHost.
  if (host.size() > kMaxHostBytes || !isValidDnsHostName(host)) return errors::MissingHost;
  return {boost::system::in_place_value, std::string(host)};
}

Result<dns_json::Response> parseDnsResponse(std::string_view body) {
  return dns_json::read(body, dns_json::Flags::default_false);
}

// Returns the first A address, or nullopt if there was none. saw_address is only ever set, so one
// variable can collect over both record types.
Result<std::optional<std::string>> checkDnsAnswers(Client& transport, std::string_view doh_endpoint,
                                                   std::string_view host, std::string_view record_type,
                                                   bool& saw_address) {
  auto body = dns_query::fetch(transport, doh_endpoint, host, record_type,
                               {transport::errors::OutOfMemory, transport::errors::ResponseTooLarge},
                               errors::IdentityDnsResolutionFailed);
  if (!body) return body.error();
  auto response = parseDnsResponse(*body);
  if (!response) return errors::IdentityDnsResolutionFailed;
  std::optional<std::string> kept;
  if (!response->answer) return kept;
  for (const dns_json::Answer& answer : *response->answer) {
    if (!answer.data) continue;
    // Answers may include other records, such as the CNAMEs leading to the address; their data is
    // a name and is not screened.
    if (answer.type != dns_json::kTypeA && answer.type != dns_json::kTypeAaaa) continue;
    saw_address = true;
    // Text behind a NUL would be read by no address parser and by some name resolvers.
    if (holdsNul(*answer.data)) return errors::UnsafeIdentityHost;
    if (auto s = checkIdentityHost(*answer.data); !s) return s.error();
    if (answer.type != dns_json::kTypeA) continue;
    // The pinned fetch dials this text: a name there would be looked up again by the system,
    // past the screen, so an A answer must be an address.
    if (!parseIp4(*answer.data)) return errors::UnsafeIdentityHost;
    if (!kept) kept = *answer.data;
  }
  return kept;
}

Result<CheckedIdentityUrl> resolveIdentityUrl(Client& transport, std::string_view doh_endpoint,
                                              std::string_view url) {
  auto host = hostFromUrl(url);
  if (!host) return host.error();
  if (auto s = checkIdentityHost(*host); !s) return s.error();
  // A literal has already been screened by checkIdentityHost and needs no DNS question.
  if (isIpLiteral(*host)) return CheckedIdentityUrl{.host = std::move(*host), .dial_host = std::nullopt};

  bool saw_address = false;
  auto dial_host = checkDnsAnswers(transport, doh_endpoint, *host, "A", saw_address);
  if (!dial_host) return dial_host.error();
  // Asked even when A gave an address: only to screen the IPv6 answers.
  auto ipv6 = checkDnsAnswers(transport, doh_endpoint, *host, "AAAA", saw_address);
  if (!ipv6) return ipv6.error();
  // A host with only IPv6 addresses fails here as well. Returning it without a dial_host would
  // look like a literal, and the fetch would then run unpinned.
  if (!saw_address || !*dial_host) return errors::IdentityDnsResolutionFailed;
  // The first star opens the result, the second the optional, which the test above has shown to
  // hold an address.
  return CheckedIdentityUrl{.host = std::move(*host), .dial_host = std::move(**dial_host)};
}

}  // namespace network_safety
}  // namespace kelvarin
