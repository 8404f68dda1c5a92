// The did:web document URL on any DID text, and the percent-decoding behind it. Whatever the
// identifier decodes to, the URL may fall back to plain http only when the host it really names
// (as the screen and the fetch will read it) is localhost; percent-decoding undoes the encoder.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "protocol/internal/identity/did_resolver.hpp"
#include "protocol/internal/identity/errors.hpp"
#include "protocol/internal/oauth/percent_encoding.hpp"

#include <boost/url/parse.hpp>

#include <string>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);

  auto decoded = DidResolver::percentDecode(primitives::percentEncode(input));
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
  auto parsed = boost::urls::parse_uri(*url);
  if (!parsed) return 0;  // refused by the screen as InvalidUrl before any request
  KELVARIN_FUZZ_CHECK(parsed->host() == "localhost");
  return 0;
}
