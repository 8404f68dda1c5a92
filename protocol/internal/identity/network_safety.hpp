// The network-safety screen of identity hosts. A handle or a did:web identifier names a host an
// outside party chooses; before anything is fetched from it, its URL is screened here: the host
// must be a DNS host name other than "localhost", and neither the host (when it is an address)
// nor any A or AAAA answer for it may be loopback, private, link-local, documentation, multicast
// or otherwise non-routable. The A and AAAA records are asked of a DNS-over-HTTPS resolver, and
// the fetch is then pinned to the first screened IPv4 address, so that a second, different DNS
// answer cannot slip in between the screen and the connection. No state, no cache.
//
//   auto checked = network_safety::resolveIdentityUrl(client, doh_endpoint, url);
//   if (!checked) return checked.error();
//   client.fetch({.url = url, .resolved_connection = checked->resolvedConnection(), ...});
#pragma once

#include "platform/error.hpp"
#include "protocol/internal/identity/dns_json.hpp"
#include "transport/client.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

// A URL host that passed the screen. Keep it alive for the whole fetch it pins.
struct CheckedIdentityUrl {
  std::string host;                      // as written in the URL (and dialled), trailing dot kept
  std::optional<std::string> dial_host;  // the first screened A answer; absent for an IP-literal host

  // dial_host → host, borrowed from this object; absent when there is no dial_host.
  std::optional<Client::ResolvedConnection> resolvedConnection() const;
};

namespace network_safety {

using Ip4Bytes = std::array<uint8_t, 4>;
using Ip6Bytes = std::array<uint8_t, 16>;

struct Ip4Range {
  Ip4Bytes network;
  uint8_t prefix;  // leading bits that must match
  bool contains(const Ip4Bytes& address) const;
};

// The whole screen. Errors: the URI parser's (InvalidUrl), MissingHost, UnsafeIdentityHost,
// ResponseTooLarge, OutOfMemory, IdentityDnsResolutionFailed. `transport` is the caller's client;
// `doh_endpoint` is the resolver URL without a query.
Result<CheckedIdentityUrl> resolveIdentityUrl(Client& transport, std::string_view doh_endpoint,
                                              std::string_view url);

// MissingHost when empty; UnsafeIdentityHost for "localhost" and non-routable address literals;
// any other text passes.
Status checkIdentityHost(std::string_view host);

// One DNS-over-HTTPS query of `record_type` ("A" or "AAAA") for `host`: every A and AAAA answer
// is screened and sets `saw_address`; the first A answer is returned as the address to dial. An
// A answer that is not an IPv4 address is refused as unsafe: dialling it would look it up again.
Result<std::optional<std::string>> checkDnsAnswers(Client& transport, std::string_view doh_endpoint,
                                                   std::string_view host, std::string_view record_type,
                                                   bool& saw_address);

// Status required, header flags default to false.
Result<dns_json::Response> parseDnsResponse(std::string_view body);

// The URL's host as the transport reads and dials it (percent escapes not decoded); MissingHost
// unless it is a valid DNS host name of at most 254 bytes (a dotted IPv4 address is one, an IPv6
// address is not).
Result<std::string> hostFromUrl(std::string_view url);
bool isValidDnsHostName(std::string_view host);

bool isIpLiteral(std::string_view host);
std::string_view stripIp6Brackets(std::string_view text);
std::string_view stripTrailingDot(std::string_view text);
std::optional<Ip4Bytes> parseIp4(std::string_view text);
std::optional<Ip6Bytes> parseIp6(std::string_view text);

bool isNonRoutableIp4(const Ip4Bytes& address);
bool isNonRoutableIp6(const Ip6Bytes& address);
// The IPv4 address of ::ffff:a.b.c.d; no other embedding counts.
std::optional<Ip4Bytes> ip4FromIp6Mapped(const Ip6Bytes& address);
bool matchesIp6(const Ip6Bytes& address, const Ip6Bytes& network, uint8_t prefix);

}  // namespace network_safety
}  // namespace kelvarin
