/*
 * Checks how an HTTP status and a response body become an ApiError of code, message and status,
 * with no server involved. A table of bodies drives parseEnvelope, and statusCode is pinned on its
 * own because its names are what the table expects wherever a body gives no usable code. The other
 * tests cover the exact match behind isExpiredToken, the status 0 that marks a transport failure,
 * and the trimming of host text.
 */
#include "src/engine/xrpc.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::xrpc {
namespace {

// An empty inner still gives valid JSON, as nested(2, "") is [[]], so depth alone decides how such
// a body is treated.
std::string nested(size_t levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

struct EnvelopeCase {
  std::string name;
  uint16_t status;
  std::string body;
  ApiError expected;
};

TEST(ErrorEnvelope, TakesStringMembersOnlyAndFallsBackToTheStatus) {
  // A member of the wrong type loses only itself: the numeric code falls back to the status while
  // "m" survives. A repeated key or too much depth discards the whole body, message included. The
  // outer object counts as a level, so nested(63, "") makes 64 and passes, while nested(64, "")
  // makes 65 and does not.
  const EnvelopeCase cases[] = {
      {"HTML body", 404, "<html><body>Not Found</body></html>", {"NotFound", "", 404}},
      {"empty body", 500, "", {"UpstreamFailure", "", 500}},
      {"only a message", 502, "{\"message\":\"bad gateway\"}", {"UpstreamFailure", "bad gateway", 502}},
      {"code and message", 400, "{\"error\":\"ExpiredToken\",\"message\":\"Token has expired\"}",
       {"ExpiredToken", "Token has expired", 400}},
      {"numeric code", 401, "{\"error\":42,\"message\":\"m\"}", {"AuthenticationRequired", "m", 401}},
      {"null code, object message", 403, "{\"error\":null,\"message\":{\"a\":1}}", {"Forbidden", "", 403}},
      {"empty code is kept", 400, "{\"error\":\"\",\"message\":\"x\"}", {"", "x", 400}},
      {"other members ignored", 429, "{\"retry\":1,\"error\":\"Slow\",\"extra\":[1,2]}", {"Slow", "", 429}},
      {"repeated code", 400, "{\"error\":\"A\",\"error\":\"B\",\"message\":\"m\"}", {"InvalidRequest", "", 400}},
      {"top-level array", 400, "[{\"error\":\"A\"}]", {"InvalidRequest", "", 400}},
      {"64 levels", 400, "{\"error\":\"Deep\",\"x\":" + nested(63, "") + "}", {"Deep", "", 400}},
      {"65 levels", 400, "{\"error\":\"Deep\",\"x\":" + nested(64, "") + "}", {"InvalidRequest", "", 400}},
      {"escapes are decoded", 400, "{\"error\":\"A\\\"B\",\"message\":\"caf\\u00e9\"}",
       {"A\"B", "caf\xc3\xa9", 400}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseEnvelope(c.status, c.body), c.expected) << c.name;
}

TEST(ErrorEnvelope, OnlyTheExactCodeIsAnExpiredToken) {
  EXPECT_TRUE((ApiError{"ExpiredToken", "", 400}).isExpiredToken());
  for (std::string_view code : {"expiredtoken", "ExpiredToken ", "InvalidToken", ""})
    EXPECT_FALSE((ApiError{std::string(code), "", 400}).isExpiredToken()) << code;
}

TEST(ErrorEnvelope, StatusCodesFollowTheTable) {
  struct Case { uint16_t status; std::string_view code; };
  // 500 and 599 are the ends of the upstream range; 499 and 600, just outside it, get the generic
  // name.
  constexpr Case cases[] = {
      {400, "InvalidRequest"}, {401, "AuthenticationRequired"}, {403, "Forbidden"},
      {404, "NotFound"},       {429, "RateLimitExceeded"},      {500, "UpstreamFailure"},
      {599, "UpstreamFailure"}, {503, "UpstreamFailure"},       {402, "RequestFailed"},
      {405, "RequestFailed"},  {499, "RequestFailed"},          {600, "RequestFailed"},
      {301, "RequestFailed"},  {304, "RequestFailed"},          {0, "RequestFailed"},
  };
  for (auto [status, code] : cases) EXPECT_EQ(statusCode(status), code) << status;
}

TEST(ErrorEnvelope, TransportFailuresHaveNoStatus) {
  EXPECT_EQ(transportErr("NetworkError", "ConnectionRefused"),
            Result(ApiError{"NetworkError", "ConnectionRefused", 0}));
}

TEST(HostText, LosesEveryTrailingSlash) {
  struct Case { std::string_view host, trimmed; };
  // Slashes inside the text stay, as after the scheme or before "base", yet a text of nothing but
  // slashes ends up empty.
  constexpr Case cases[] = {
      {"https://pds.example", "https://pds.example"}, {"https://pds.example//", "https://pds.example"},
      {"https://pds.example/base/", "https://pds.example/base"}, {"///", ""}, {"", ""},
  };
  for (auto [host, trimmed] : cases) EXPECT_EQ(trimSlash(host), trimmed) << host;
}

}  // namespace
}  // namespace kelvarin::xrpc
