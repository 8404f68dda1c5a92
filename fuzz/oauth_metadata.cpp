// An authorization server's metadata document on any body, read strictly as sign-in discovery
// reads it; the same bytes also serve as an issuer URL and a Content-Type value. Accepted
// metadata passes the profile check on its own and carries the document's endpoints unchanged.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "protocol/internal/oauth/metadata.hpp"
#include "protocol/internal/oauth/protected_resource.hpp"

#include <boost/url/parse.hpp>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);

  (void)client::contentTypeIsJson(input);
  if (client::validateSimpleHttpsOrigin(input)) {
    auto url = boost::urls::parse_uri(input);
    KELVARIN_FUZZ_CHECK(url && url->scheme() == "https" && !url->encoded_host().empty() && !url->has_userinfo());
    KELVARIN_FUZZ_CHECK(!url->has_query() && !url->has_fragment());
  }

  auto document = json::parse(input);
  if (!document) return 0;
  auto metadata = client::parseAuthorizationServerMetadata(*document);
  if (!metadata) return 0;
  KELVARIN_FUZZ_CHECK(client::validateAuthorizationServerMetadata(*metadata).has_value());
  KELVARIN_FUZZ_CHECK(client::validateSimpleHttpsOrigin(metadata->issuer).has_value());
  KELVARIN_FUZZ_CHECK(json::getString(*document, "issuer") == metadata->issuer);
  KELVARIN_FUZZ_CHECK(json::getString(*document, "token_endpoint") == metadata->token_endpoint);
  KELVARIN_FUZZ_CHECK(json::getString(*document, "authorization_endpoint") == metadata->authorization_endpoint);
  KELVARIN_FUZZ_CHECK(json::getString(*document, "pushed_authorization_request_endpoint") ==
                      metadata->pushed_authorization_request_endpoint);
  KELVARIN_FUZZ_CHECK(client::containsString(metadata->dpop_signing_alg_values_supported, "ES256"));
  return 0;
}
