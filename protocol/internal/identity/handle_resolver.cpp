/*
 * Looks up the DID of a handle over HTTPS first and over DNS second. The HTTPS method screens the
 * handle's host, fetches the well-known file from the screened address and checks that the trimmed
 * body is a DID. If it fails, stopsLookup decides between ending there and asking for the TXT
 * record, whose JSON answer goes through didFromDohBody and extractDidFromTxt. Both methods share
 * the transport and doh_endpoint, which the screen uses as well.
 */
#include "protocol/internal/identity/handle_resolver.hpp"

#include "platform/ascii.hpp"
#include "protocol/internal/identity/dns_json.hpp"
#include "protocol/internal/identity/dns_query.hpp"
#include "protocol/internal/identity/errors.hpp"
#include "protocol/internal/syntax/did.hpp"
#include "transport/errors.hpp"
#include "transport/user_agent.hpp"

#include <new>

namespace kelvarin {

namespace {

namespace errors = identity::errors;

constexpr std::string_view kWellKnownPath = "/.well-known/atproto-did";
constexpr std::string_view kTxtPrefix = "_atproto.";
constexpr std::string_view kDidPrefix = "did=";
// The six ASCII blanks trimmed from a well-known body.
constexpr std::string_view kBlanks = " \t\n\r\v\f";

// These errors must reach the caller as they are; resolveHttp therefore keeps them by name and
// folds most others into HttpResolutionFailed, which lets DNS have its turn.
bool stopsLookup(const Error& e) {
  return e == transport::errors::Canceled || e == transport::errors::OutOfMemory || e == errors::UnsafeIdentityHost;
}


}  // namespace

HandleResolver::HandleResolver(io::Io& io, std::span<const transport::DialRoute> dial_routes)
    : transport(io, user_agent::kAtLibrary, dial_routes) {}

Result<std::string> HandleResolver::resolve(const Handle& handle) {
  auto http = resolveHttp(handle);
  if (http) return http;
  if (stopsLookup(http.error())) return http.error();
  // The HTTPS error is dropped: the caller sees the DNS method's.
  return resolveDns(handle);
}

Result<std::string> HandleResolver::resolveHttp(const Handle& handle) {
  std::string url = "https://";
  url.append(handle.str());
  url.append(kWellKnownPath);

  auto checked = network_safety::resolveIdentityUrl(transport, doh_endpoint, url);
  if (!checked) {
    // A host that has no usable DNS answer, or is no valid name, counts as a plain HTTPS failure,
    // so the TXT record can still supply the DID.
    if (checked.error() == transport::errors::OutOfMemory || checked.error() == errors::UnsafeIdentityHost) {
      return checked.error();
    }
    return errors::HttpResolutionFailed;
  }
  auto fetched = transport.fetch({.url = url,
                                  .max_response_size = kMaxWellKnownSize,
                                  .resolved_connection = checked->resolvedConnection(),
                                  .method = Client::Method::GET,
                                  .on_redirect = Client::OnRedirect::refuse});
  if (!fetched) {
    if (fetched.error() == transport::errors::Canceled || fetched.error() == transport::errors::OutOfMemory) {
      return fetched.error();
    }
    return errors::HttpResolutionFailed;
  }
  if (fetched->status != 200) return errors::HttpResolutionFailed;
  // Files often end in a line break: "did:plc:abc\n" is accepted as "did:plc:abc". Blanks inside
  // the text are not removed.
  std::string_view did = ascii::trim(fetched->body, kBlanks);
  if (!Did::parse(did)) return errors::InvalidDidInResponse;
  return {boost::system::in_place_value, std::string(did)};
}

Result<std::string> HandleResolver::resolveDns(const Handle& handle) {
  std::string name(kTxtPrefix);
  name.append(handle.str());
  auto body = dns_query::fetch(transport, doh_endpoint, name, "TXT",
                               {transport::errors::Canceled, transport::errors::OutOfMemory},
                               errors::DnsResolutionFailed);
  if (!body) return body.error();
  return didFromDohBody(*body);
}

Result<std::string> HandleResolver::didFromDohBody(std::string_view body) const {
  // Starts as an error because the assignment happens inside the try block and the result is
  // needed after it.
  Result<dns_json::Response> response = errors::InvalidDnsResponse;
  try {
    response = dns_json::read(body, dns_json::Flags::required);
  } catch (const std::bad_alloc&) {
    // Running out of memory while reading counts as an unreadable answer here.
    return errors::InvalidDnsResponse;
  }
  if (!response) return errors::InvalidDnsResponse;
  if (!response->answer || response->answer->empty()) return errors::NoDnsRecordsFound;

  // Exactly one "did=" value is accepted: two hits are ambiguous even when they agree.
  size_t hits = 0;
  // A view into response, which lives until the return; the text is copied out there.
  std::string_view value;
  for (const dns_json::Answer& answer : *response->answer) {
    if (!answer.data) continue;
    if (auto did = extractDidFromTxt(*answer.data)) {
      ++hits;
      value = *did;
    }
  }
  // Hits are counted before the values are checked, so one valid DID beside one malformed "did="
  // value makes two hits and fails.
  if (hits != 1 || !Did::parse(value)) return errors::NoValidDidFound;
  return {boost::system::in_place_value, std::string(value)};
}

std::optional<std::string_view> HandleResolver::extractDidFromTxt(std::string_view data) {
  // The size test keeps a lone quote, which is both front and back, from making size() - 2 wrap
  // around. With the quotes dropped, "did=did:plc:abc" yields "did:plc:abc".
  if (data.size() >= 2 && data.front() == '"' && data.back() == '"') data = data.substr(1, data.size() - 2);
  if (!data.starts_with(kDidPrefix)) return std::nullopt;
  return data.substr(kDidPrefix.size());
}

}  // namespace kelvarin
