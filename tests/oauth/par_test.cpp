/*
 * Runs par against a scripted server: it pushes the authorization parameters as a form POST with a
 * DPoP proof and takes a request_uri from the JSON answer. One test pins the form body byte for
 * byte; the other goes through answers and states which give a request_uri and which give an
 * error. A nonce challenge is met inside par, so the caller sees just the final outcome and the
 * newest nonce.
 */
#include "src/engine/oauth_par.hpp"

#include "oauth_fixture.hpp"
#include "platform/json/reader.hpp"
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

// nested(2) is "[[]]": valid JSON of a known depth, but with no object that could hold a
// request_uri.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class ParTest : public OAuthServerTest {
 protected:
  // The client_id already contains escapes, so the form has to encode it a second time: its %3A
  // must arrive as %253A.
  ParParams params(std::string_view endpoint, std::string_view login_hint) const {
    return {.par_endpoint = endpoint,
            .client_id = "http://localhost?redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb&scope=atproto",
            .redirect_uri = "http://127.0.0.1/cb",
            .scope = "atproto transition:generic",
            .state = "st-1",
            .code_challenge = "ch_1",
            .login_hint = login_hint};
  }
};

TEST_F(ParTest, PostsTheAuthorizationParametersAsAForm) {
  struct FormCase {
    std::string_view login_hint;
    std::string_view body;
  };
  // An empty login_hint drops the field altogether instead of sending it without a value, so the
  // second body ends with the scope. Whole bodies are compared, which fixes the order of the
  // fields as well.
  const FormCase cases[] = {
      {"alice.example",
       "response_type=code&code_challenge=ch_1&code_challenge_method=S256"
       "&client_id=http%3A%2F%2Flocalhost%3Fredirect_uri%3Dhttp%253A%252F%252F127.0.0.1%252Fcb%26scope%3Datproto"
       "&state=st-1&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb&scope=atproto%20transition%3Ageneric"
       "&login_hint=alice.example"},
      {"",
       "response_type=code&code_challenge=ch_1&code_challenge_method=S256"
       "&client_id=http%3A%2F%2Flocalhost%3Fredirect_uri%3Dhttp%253A%252F%252F127.0.0.1%252Fcb%26scope%3Datproto"
       "&state=st-1&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb&scope=atproto%20transition%3Ageneric"},
  };
  const std::string endpoint = server.url("/oauth/par");
  for (size_t i = 0; i < std::size(cases); ++i) {
    server.script({Answer::withStatus(201, R"({"request_uri":"urn:ietf:params:oauth:request_uri:r1","expires_in":60})")});
    auto result = par(client, keypair, params(endpoint, cases[i].login_hint));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->request_uri, "urn:ietf:params:oauth:request_uri:r1");
    auto requests = server.requests();
    // Both turns share the fixture's server, whose list of requests keeps growing, so turn i finds
    // its own request at index i.
    ASSERT_EQ(requests.size(), i + 1);
    const auto& request = requests[i];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, cases[i].body);
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.count("Authorization"), 0u);
    // The first request of a sign-in knows no nonce yet.
    EXPECT_TRUE(isProof(request.header("DPoP").value_or(""), keypair, {.htm = "POST", .htu = endpoint}));
  }
}

TEST_F(ParTest, ChecksTheAnswer) {
  struct AnswerCase {
    std::string_view name;
    std::vector<Answer> answers;
    std::optional<std::string_view> request_uri;  // none: `error`
    std::optional<std::string_view> nonce;
    Error error{};
  };
  // Only 200 and 201 are accepted; the 400 and 202 rows carry a good request_uri and fail all the
  // same. The two nested rows mark the depth limit: 64 levels are parsed and then fail for lack of
  // a request_uri, while 65 give ParFailed. One challenge is answered, a second ends in ParFailed,
  // and a challenge without a nonce gives MissingDpopNonce because there is nothing new to sign.
  const AnswerCase cases[] = {
      {"200", {Answer::ok(R"({"request_uri":"urn:r"})")}, "urn:r", std::nullopt},
      {"201 with a nonce", {Answer::withStatus(201, R"({"request_uri":"urn:r"})").header("DPoP-Nonce", "as-1")},
       "urn:r", "as-1"},
      {"nonce challenge answered",
       {Answer::withStatus(400, R"({"error":"use_dpop_nonce"})").header("DPoP-Nonce", "as-1"),
        Answer::withStatus(201, R"({"request_uri":"urn:r"})")},
       "urn:r", "as-1"},
      {"challenge twice", {Answer::withStatus(400, R"({"error":"use_dpop_nonce"})").header("DPoP-Nonce", "as-1"),
                           Answer::withStatus(400, R"({"error":"use_dpop_nonce"})").header("DPoP-Nonce", "as-2")},
       std::nullopt, std::nullopt, errors::ParFailed},
      {"400", {Answer::withStatus(400, R"({"request_uri":"urn:r"})")}, std::nullopt, std::nullopt, errors::ParFailed},
      {"202", {Answer::withStatus(202, R"({"request_uri":"urn:r"})")}, std::nullopt, std::nullopt, errors::ParFailed},
      {"nested 65 levels", {Answer::ok(nested(65))}, std::nullopt, std::nullopt, errors::ParFailed},
      {"nested 64 levels is read", {Answer::ok(nested(64))}, std::nullopt, std::nullopt, errors::MissingRequestUri},
      {"no request_uri", {Answer::ok(R"({"expires_in":60})")}, std::nullopt, std::nullopt, errors::MissingRequestUri},
      {"request_uri not a string", {Answer::ok(R"({"request_uri":5})")}, std::nullopt, std::nullopt,
       errors::MissingRequestUri},
      {"not JSON", {Answer::ok("<html>")}, std::nullopt, std::nullopt, json::errors::SyntaxError},
      {"repeated member", {Answer::ok(R"({"request_uri":"a","request_uri":"b"})")}, std::nullopt, std::nullopt,
       json::errors::DuplicateField},
      {"challenge without a nonce", {Answer::withStatus(400, R"({"error":"use_dpop_nonce"})")}, std::nullopt,
       std::nullopt, errors::MissingDpopNonce},
      {"redirect", {Answer::redirect(307, "/elsewhere")}, std::nullopt, std::nullopt,
       transport::errors::RedirectRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's server, so the request count below belongs to this case alone.
    HttpServer server;
    server.script(c.answers);
    auto result = par(client, keypair, params(server.url("/oauth/par"), ""));
    // As many requests as scripted answers: the challenged cases must send a second one, and the
    // redirect and the plain failures must not.
    EXPECT_EQ(server.requests().size(), c.answers.size());
    if (!c.request_uri) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->request_uri, *c.request_uri);
    // The call passes no nonce, so without a DPoP-Nonce header in an answer the result must have
    // none either.
    EXPECT_EQ(result->nonce, c.nonce);
  }
}

}  // namespace
}  // namespace kelvarin::oauth
