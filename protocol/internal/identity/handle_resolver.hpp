// Resolves a handle to the DID its owner published: first the HTTPS file
// "/.well-known/atproto-did" on the handle's own host (screened and pinned by network_safety),
// then, unless that failed for a reason that must stop the lookup, the DNS TXT record
// "_atproto.<handle>" asked of a DNS-over-HTTPS resolver. Made for one lookup on the job thread:
//
//   HandleResolver resolver(io);
//   auto did = resolver.resolve(*handle);   // text that passed Did::parse; parse it again to use it
//   if (!did) return did.error();           // e.g. UnsafeIdentityHost, NoValidDidFound
//
// When both methods fail the caller sees the DNS method's error. Nothing is cached or logged.
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "protocol/internal/identity/dns_query.hpp"
#include "protocol/internal/identity/network_safety.hpp"
#include "protocol/internal/syntax/handle.hpp"
#include "transport/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

class HandleResolver {
 public:
  static constexpr size_t kMaxWellKnownSize = 8192;

  // `dial_routes`: loopback tests only, as for Client.
  explicit HandleResolver(io::Io& io, std::span<const transport::DialRoute> dial_routes = {});
  HandleResolver(const HandleResolver&) = delete;
  HandleResolver& operator=(const HandleResolver&) = delete;

  // Stops at Canceled, OutOfMemory or UnsafeIdentityHost from the HTTPS method; otherwise the
  // DNS method's result.
  Result<std::string> resolve(const Handle& handle);
  // HttpResolutionFailed, InvalidDidInResponse, or the stopping errors above.
  Result<std::string> resolveHttp(const Handle& handle);
  // DnsResolutionFailed, or the errors of didFromDohBody.
  Result<std::string> resolveDns(const Handle& handle);
  // InvalidDnsResponse, NoDnsRecordsFound, NoValidDidFound.
  Result<std::string> didFromDohBody(std::string_view body) const;

  // The text behind "did=" of one TXT answer, after one enclosing pair of double quotes is dropped.
  static std::optional<std::string_view> extractDidFromTxt(std::string_view data);

  Client transport;
  std::string_view doh_endpoint = dns_query::kDefaultEndpoint;  // borrowed; without a query
};

}  // namespace kelvarin
