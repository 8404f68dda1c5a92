/*
 * Exercises tokenRequest, which posts a grant with a DPoP proof and reduces the answer to one of
 * two outcomes: Tokens at index 0 or a TokenError at index 1. Both arrive inside a successful
 * Result, while a refused redirect is the error of the Result itself. The tests follow a grant
 * through a nonce challenge, go through good and bad answers, bound the token lifetime and check
 * the badToken helper by itself.
 */
#include "src/engine/oauth_token.hpp"

#include "oauth_fixture.hpp"
#include "proof_check.hpp"
#include "transport/errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvarin::oauth {
namespace {

using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;
using testing::isProof;
using testing::OAuthServerTest;

// A token response with the given members after the two tokens; "token_type":"DPoP" unless the
// extra members are given whole.
std::string tokenBody(std::string_view extra = R"(,"token_type":"DPoP","scope":"atproto","sub":"did:plc:abc")") {
  // The extra text is pasted straight after the last token, so it must be empty or start with a
  // comma.
  return R"({"access_token":"at-1","refresh_token":"rt-1")" + std::string(extra) + "}";
}

// The slash and space in the code show that values are encoded: it must arrive as c%2F1%202. The
// fields are sent in this order.
const primitives::FormField kCodeGrant[] = {
    {"grant_type", "authorization_code"}, {"code", "c/1 2"}, {"code_verifier", "v-1"},
    {"redirect_uri", "http://127.0.0.1/cb"}, {"client_id", "http://localhost?x=1"},
};

class TokenRequestTest : public OAuthServerTest {
 protected:
  // The server is a parameter because the table test uses a new one for each case, while the other
  // tests pass the fixture's.
  Result<TokenOutcome> request(HttpServer& at, std::optional<std::string_view> nonce = std::nullopt) {
    return tokenRequest(client, keypair, at.url("/oauth/token"), nonce, kCodeGrant);
  }
};

TEST_F(TokenRequestTest, PostsTheGrantAndKeepsTheNonce) {
  // The caller knows as-1 and the challenge brings as-2. The 200 carries no nonce header, so as-2
  // must survive from the first answer into the tokens.
  server.script({Answer::withStatus(400, R"({"error":"use_dpop_nonce"})").header("DPoP-Nonce", "as-2"),
                 Answer::ok(tokenBody(R"(,"token_type":"DPoP","expires_in":3600)"))});
  auto result = request(server, "as-1");
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->index(), 0u);
  const auto& tokens = std::get<Tokens>(*result);
  EXPECT_EQ(tokens.access_token.view(), "at-1");
  EXPECT_EQ(tokens.refresh_token.view(), "rt-1");
  EXPECT_EQ(tokens.expires_in, 3600);
  EXPECT_EQ(tokens.nonce, "as-2");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string_view nonces[] = {"as-1", "as-2"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    // The retry must send the whole grant again, not an empty body.
    EXPECT_EQ(requests[i].body,
              "grant_type=authorization_code&code=c%2F1%202&code_verifier=v-1"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb&client_id=http%3A%2F%2Flocalhost%3Fx%3D1");
    EXPECT_EQ(requests[i].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[i].count("Authorization"), 0u);
    EXPECT_TRUE(isProof(requests[i].header("DPoP").value_or(""), keypair,
                        {.htm = "POST", .htu = server.url("/oauth/token"), .nonce = nonces[i]}));
  }
}

TEST_F(TokenRequestTest, ReducesTheAnswerToTokensOrAnError) {
  struct OutcomeCase {
    std::string_view name;
    Answer answer;
    std::optional<TokenError> err;  // none: ok with at-1 / rt-1
    std::string_view scope = "";
    std::string_view sub = "";
    bool answer_twice = false;
  };
  // The status is that of the HTTP answer, so an unusable body sent with 200 is reported as
  // invalid_response with status 200.
  const auto bad = [](uint16_t status, std::string_view why) {
    return TokenError{"invalid_response", std::string(why), status};
  };
  // The token type is matched without regard to case, and anything else, or none, is refused even
  // when both tokens are there. A complete body with 201 still fails. A refusal keeps the server's
  // error code, or becomes token_request_failed when that code is not a string. Unreadable JSON is
  // an invalid_response whatever the status, so the 502 page does not end up as
  // token_request_failed. A missing scope or sub is left empty.
  const OutcomeCase cases[] = {
      {"complete", Answer::ok(tokenBody()), std::nullopt, "atproto", "did:plc:abc"},
      {"token type in lower case", Answer::ok(tokenBody(R"(,"token_type":"dpop")")), std::nullopt},
      {"token type in upper case", Answer::ok(tokenBody(R"(,"token_type":"DPOP")")), std::nullopt},
      {"no sub or scope", Answer::ok(tokenBody(R"(,"token_type":"DPoP")")), std::nullopt},
      {"bearer", Answer::ok(tokenBody(R"(,"token_type":"Bearer")")), bad(200, "token_type is not DPoP")},
      {"no token type", Answer::ok(tokenBody("")), bad(200, "token_type is not DPoP")},
      {"token type not a string", Answer::ok(tokenBody(R"(,"token_type":1)")), bad(200, "token_type is not DPoP")},
      {"no access token", Answer::ok(R"({"refresh_token":"rt-1","token_type":"DPoP"})"),
       bad(200, "missing access_token")},
      {"access token not a string", Answer::ok(R"({"access_token":7,"refresh_token":"rt-1","token_type":"DPoP"})"),
       bad(200, "missing access_token")},
      {"no refresh token", Answer::ok(R"({"access_token":"at-1","token_type":"DPoP"})"),
       bad(200, "missing refresh_token")},
      {"refused with a code", Answer::withStatus(400, R"({"error":"invalid_grant"})"),
       TokenError{"invalid_grant", "", 400}},
      {"refused with a description", Answer::withStatus(401, R"({"error":"invalid_client","error_description":"no"})"),
       TokenError{"invalid_client", "no", 401}},
      {"refused without a code", Answer::withStatus(400, R"({"error":5})"), TokenError{"token_request_failed", "", 400}},
      {"201 is not accepted", Answer::withStatus(201, tokenBody()), TokenError{"token_request_failed", "", 201}},
      {"HTML error page", Answer::withStatus(502, "<html>Bad Gateway</html>"),
       bad(502, "token endpoint returned malformed JSON")},
      {"repeated member", Answer::ok(R"({"access_token":"a","access_token":"b"})"),
       bad(200, "token endpoint returned malformed JSON")},
      {"nested 65 levels", Answer::withStatus(400, std::string(65, '[') + std::string(65, ']')),
       bad(400, "token endpoint returned malformed JSON")},
      {"second challenge is an ordinary refusal",
       Answer::withStatus(400, R"({"error":"use_dpop_nonce"})").header("DPoP-Nonce", "n"),
       TokenError{"use_dpop_nonce", "", 400}, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.script({c.answer});
    // The marker in a 400 makes the client try once more, so this case needs a second answer
    // ready.
    if (c.answer_twice) server.script({c.answer});
    auto result = request(server, "n0");
    // A refusal by the server is still a successful Result; it is told apart by the index below.
    ASSERT_TRUE(result) << result.error();
    if (c.err) {
      ASSERT_EQ(result->index(), 1u);
      const auto& err = std::get<TokenError>(*result);
      EXPECT_EQ(err.code, c.err->code);
      EXPECT_EQ(err.message, c.err->message);
      EXPECT_EQ(err.status, c.err->status);
      continue;
    }
    ASSERT_EQ(result->index(), 0u);
    const auto& tokens = std::get<Tokens>(*result);
    EXPECT_EQ(tokens.access_token.view(), "at-1");
    EXPECT_EQ(tokens.refresh_token.view(), "rt-1");
    EXPECT_EQ(tokens.scope, c.scope);
    EXPECT_EQ(tokens.sub, c.sub);
    // No row sends expires_in, so the default applies, and no successful answer brings a nonce, so
    // the n0 that was sent is kept.
    EXPECT_EQ(tokens.expires_in, kDefaultExpiresIn);
    EXPECT_EQ(tokens.nonce, "n0");
  }
}

TEST_F(TokenRequestTest, BoundsTheLifetime) {
  struct ExpiryCase {
    std::string_view member;  // the JSON text of "expires_in", empty: no member
    int64_t expires_in;
  };
  // Readable numbers lose their fraction and are held between 0 and 1000000000: 3600.9 gives 3600,
  // -5 gives 0 and 1e19 gives the upper bound. Other types fall back to 300, as a missing member
  // does. So do the 20-digit integer, which does not fit 64 bits, and 1e999, which is beyond a
  // double; neither is clamped.
  constexpr ExpiryCase kCases[] = {
      {"", 300},          {"3600", 3600},           {"0", 0},
      {"-5", 0},          {"2000000000", 1000000000}, {"1000000000", 1000000000},
      {"3600.9", 3600},   {"-0.5", 0},              {"1e19", 1000000000},
      {"3.6e3", 3600},    {"-1e300", 0},            {"\"3600\"", 300},
      {"true", 300},      {"null", 300},            {"99999999999999999999", 300},
      {"1e999", 300},     {"[60]", 300},
  };
  for (auto [member, expires_in] : kCases) {
    SCOPED_TRACE(member);
    std::string extra = R"(,"token_type":"DPoP")";
    // The member is pasted as raw JSON, so the row itself decides the type: with its quotes "3600"
    // stays a string.
    if (!member.empty()) extra += R"(,"expires_in":)" + std::string(member);
    server.script({Answer::ok(tokenBody(extra))});
    auto result = request(server);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->index(), 0u);
    EXPECT_EQ(std::get<Tokens>(*result).expires_in, expires_in);
  }
}

// A redirect yields no TokenOutcome at all, so callers must check the Result before looking at the
// index.
TEST_F(TokenRequestTest, TransportFailureIsAnError) {
  server.script({Answer::redirect(302, "/elsewhere")});
  auto result = request(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), transport::errors::RedirectRefused);
}

// The code is fixed, while the message and status pass through unchanged.
TEST(BadToken, IsAnInvalidResponseWithTheStatus) {
  auto outcome = badToken(503, "missing refresh_token");
  ASSERT_EQ(outcome.index(), 1u);
  const auto& err = std::get<TokenError>(outcome);
  EXPECT_EQ(err.code, "invalid_response");
  EXPECT_EQ(err.message, "missing refresh_token");
  EXPECT_EQ(err.status, 503);
}

}  // namespace
}  // namespace kelvarin::oauth
