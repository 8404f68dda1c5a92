// Fetches and parses the DID document of a did:plc (from a PLC directory) or a did:web (from
// "/.well-known/did.json" on the host it names, screened and pinned by network_safety). Any other
// method is refused. Made for one lookup on the job thread:
//
//   DidResolver resolver(io);
//   if (engine_directory) resolver.plc_url = *engine_directory;   // borrowed, outlives the resolver
//   auto doc = resolver.resolve(*did);
//   if (!doc) return doc.error();   // e.g. UnsupportedDidMethod, ConnectionRefused, DidResolutionFailed
//
// The document's "id" is not compared with the DID: where it was fetched from makes it the DID's.
// Nothing is cached or logged.
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "protocol/internal/identity/did_document.hpp"
#include "protocol/internal/identity/dns_query.hpp"
#include "protocol/internal/identity/network_safety.hpp"
#include "protocol/internal/syntax/did.hpp"
#include "transport/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

class DidResolver {
 public:
  static constexpr std::string_view kDefaultPlcUrl = "https://plc.directory";
  static constexpr size_t kMaxDocumentSize = 1048576;

  struct Options {
    bool keep_alive = true;  // the client's keep_alive
    std::span<const transport::DialRoute> dial_routes{};  // loopback tests only, as for Client
  };

  explicit DidResolver(io::Io& io) : DidResolver(io, Options{}) {}
  DidResolver(io::Io& io, Options options);
  DidResolver(const DidResolver&) = delete;
  DidResolver& operator=(const DidResolver&) = delete;

  Result<DidDocument> resolve(const Did& did);
  Result<DidDocument> resolvePlc(const Did& did);
  Result<DidDocument> resolveWeb(const Did& did);
  // Any fetch error under its own name; DidResolutionFailed for a status other than 200; the
  // document parser's errors.
  Result<DidDocument> fetchDidDocument(std::string_view url,
                                       std::optional<Client::ResolvedConnection> resolved_connection);

  // "https://" (or "http://" for localhost) + the decoded identifier + "/.well-known/did.json";
  // UnsupportedDidMethod for an empty identifier or one with a ":" (path forms are not served).
  static Result<std::string> buildDidWebDocumentUrl(const Did& did);
  // InvalidPercentEncoding for a "%" not followed by two hexadecimal digits.
  static Result<std::string> percentDecode(std::string_view input);

  Client transport;
  std::string_view plc_url = kDefaultPlcUrl;            // borrowed; no trailing slash
  std::string_view doh_endpoint = dns_query::kDefaultEndpoint;  // borrowed; for the screen of did:web hosts
};

}  // namespace kelvarin
