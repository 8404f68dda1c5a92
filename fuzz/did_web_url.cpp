// The did:web document URL on any DID text, and the percent-decoding behind it. Whatever the
// identifier decodes to, a URL that falls back to plain http must name a host (as the screen and
// the fetch read it) that the screen refuses, so that nothing is ever fetched from an outside
// host in the clear. Percent-decoding undoes the encoder.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "protocol/internal/identity/did_resolver.hpp"
#include "protocol/internal/identity/errors.hpp"
#include "protocol/internal/identity/network_safety.hpp"
#include "protocol/internal/oauth/percent_encoding.hpp"

#include <string>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);

  std::string encoded;
  primitives::percentEncode(encoded, input);
  auto decoded = DidResolver::percentDecode(encoded);
  KELVARIN_FUZZ_CHECK(decoded && *decoded == input);
  if (input.find('%') == std::string_view::npos) {
    auto same = DidResolver::percentDecode(input);
    KELVARIN_FUZZ_CHECK(same && *same == input);
  }

  auto did = Did::parse(input);
  if (!did || did->method() != Did::Method::web) return 0;
  auto url = DidResolver::buildDidWebDocumentUrl(*did);
  if (!url) {
    KELVARIN_FUZZ_CHECK(url.error() == identity::errors::UnsupportedDidMethod ||
                        url.error() == identity::errors::InvalidPercentEncoding);
    return 0;
  }
  KELVARIN_FUZZ_CHECK(url->ends_with("/.well-known/did.json"));
  const bool plain = url->starts_with("http://");
  KELVARIN_FUZZ_CHECK(plain || url->starts_with("https://"));
  if (!plain) return 0;
  auto host = network_safety::hostFromUrl(*url);
  KELVARIN_FUZZ_CHECK(!host || !network_safety::checkIdentityHost(*host));
  return 0;
}
