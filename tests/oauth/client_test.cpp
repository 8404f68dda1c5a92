/*
 * Checks two OAuth helpers without any network: the test whether an answer demands a DPoP nonce,
 * and the building of the authorization URL. Each has a table of inputs with the expected result,
 * and one test that walks it. Rows do not depend on each other, and a failed row does not stop the
 * rest. A new case needs only a new row.
 */
#include "protocol/internal/oauth/client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvarin::client {
namespace {

// An absent www_authenticate means that the answer had no such header, which is not the same as an
// empty one.
struct ChallengeCase {
  uint16_t status;
  std::string_view body;
  std::optional<std::string_view> www_authenticate;
  bool challenge;
};
// The body counts for 400 and 401, the header for 401 alone, and either is enough. Other statuses
// are not challenges, even when both name the error.
constexpr ChallengeCase kChallenges[] = {
    {400, R"({"error":"use_dpop_nonce"})", std::nullopt, true},
    {401, R"({"error":"use_dpop_nonce"})", std::nullopt, true},
    {401, "{}", R"(DPoP error="use_dpop_nonce")", true},
    {401, "", R"(DPoP algs="ES256", error="use_dpop_nonce", error_description="x")", true},
    // Only a 401 is read for the header.
    {400, "{}", R"(DPoP error="use_dpop_nonce")", false},
    {403, R"({"error":"use_dpop_nonce"})", R"(DPoP error="use_dpop_nonce")", false},
    {200, R"({"error":"use_dpop_nonce"})", std::nullopt, false},
    {500, R"({"error":"use_dpop_nonce"})", std::nullopt, false},
    // An exact, case-sensitive search.
    {401, R"({"error":"USE_DPOP_NONCE"})", R"(DPoP error="Use_DPoP_Nonce")", false},
    {400, R"({"error":"use_dpop_nonc"})", std::nullopt, false},
    {401, R"({"error":"invalid_token"})", R"(DPoP error="invalid_token")", false},
    {401, R"({"error":"invalid_token"})", std::nullopt, false},
};

TEST(NonceChallenge, IsA400Or401NamingUseDpopNonce) {
  for (const auto& c : kChallenges) {
    EXPECT_EQ(isDpopNonceChallenge(c.status, c.body, c.www_authenticate), c.challenge)
        << c.status << " " << c.body << " " << c.www_authenticate.value_or("(none)");
  }
}

struct UrlCase {
  std::string_view endpoint;
  std::string_view url;
};
// Reserved characters are percent-encoded, so r+1 becomes r%2B1 and a space becomes %20, not a
// plus sign. The state s~1_-. stays as it is, being made of unreserved characters. An endpoint
// that already contains a question mark is continued with an ampersand, even if its query is
// empty.
constexpr UrlCase kUrls[] = {
    {"https://auth.example/oauth/authorize",
     "https://auth.example/oauth/authorize?request_uri=urn%3Aietf%3Aparams%3Aoauth%3Arequest_uri%3Ar%2B1"
     "&client_id=http%3A%2F%2Flocalhost%3Fscope%3Datproto%20x&state=s~1_-."},
    // The endpoint's own query is kept and continued.
    {"https://auth.example/authorize?prompt=login",
     "https://auth.example/authorize?prompt=login&request_uri=urn%3Aietf%3Aparams%3Aoauth%3Arequest_uri%3Ar%2B1"
     "&client_id=http%3A%2F%2Flocalhost%3Fscope%3Datproto%20x&state=s~1_-."},
    {"https://auth.example/authorize?",
     "https://auth.example/authorize?&request_uri=urn%3Aietf%3Aparams%3Aoauth%3Arequest_uri%3Ar%2B1"
     "&client_id=http%3A%2F%2Flocalhost%3Fscope%3Datproto%20x&state=s~1_-."},
};

TEST(AuthorizationUrl, AppendsTheThreeEncodedParameters) {
  for (auto [endpoint, url] : kUrls) {
    EXPECT_EQ(authorizationUrl(endpoint, "urn:ietf:params:oauth:request_uri:r+1", "http://localhost?scope=atproto x",
                               "s~1_-."),
              url);
  }
}

}  // namespace
}  // namespace kelvarin::client
