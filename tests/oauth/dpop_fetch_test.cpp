/*
 * Runs dpopFetch against a scripted loopback HTTP server and checks both ends of the exchange: the
 * requests the server recorded and the result handed back. isProof verifies recorded DPoP headers
 * against the fixture's key, so a test states just the claims it expects. A large table covers
 * nonces, challenges and refused responses; the other tests cover the request's own fields, access
 * tokens and a broken connection.
 */
#include "src/engine/oauth_dpop.hpp"

#include "oauth_fixture.hpp"
#include "proof_check.hpp"
#include "transport/errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvarin::oauth {
namespace {

using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;
using testing::Expected;
using testing::isProof;
using testing::OAuthServerTest;
using testing::referenceAth;

// A challenge may come in a header or in a JSON body. The table pairs both with several statuses:
// a 401 counts with either, a 400 counts with the body but not with the header alone, and a 403
// with the body does not count.
constexpr std::string_view kChallengeHeader = R"(DPoP error="use_dpop_nonce", error_description="nonce required")";
constexpr std::string_view kChallengeBody = R"({"error":"use_dpop_nonce","error_description":"nonce required"})";

// The body says invalid_token, so the header alone must set off the retry. With std::nullopt the
// DPoP-Nonce header is left out, which differs from sending it empty.
Answer challenge401(std::optional<std::string> nonce) {
  Answer a = Answer::withStatus(401, R"({"error":"invalid_token"})").header("WWW-Authenticate", std::string(kChallengeHeader));
  if (nonce) a.headers.emplace_back("DPoP-Nonce", *nonce);
  return a;
}

Answer withNonce(Answer a, std::string nonce) { return std::move(a).header("DPoP-Nonce", std::move(nonce)); }

// A default error means success is expected, and status, body and result_nonce are compared. With
// an error set those three are ignored, but the requests and their proofs are still checked.
struct ExchangeCase {
  std::string_view name;
  std::optional<std::string_view> nonce;  // what the caller knows
  std::vector<Answer> answers;
  std::vector<std::optional<std::string_view>> proof_nonces;  // one per request expected
  uint16_t status = 200;
  // The last nonce a response carried, or else the one sent. Sending old, then getting n2 with the
  // challenge and n3 with the final answer, leaves n3.
  std::optional<std::string_view> result_nonce;
  std::string_view body = "{}";
  Error error{};
};

class DpopFetchTest : public OAuthServerTest {};

TEST_F(DpopFetchTest, AnswersOneNonceChallengeAndHandsBackTheNewestNonce) {
  // An empty nonce differs by direction: from the caller it yields a proof without the claim and a
  // result without a nonce, while from the server it replaces n1 and is returned as an empty
  // string. The oversized body is one byte above kMaxDpopResponseSize, the smallest size past the
  // limit.
  const ExchangeCase cases[] = {
      {"nothing known, none given", std::nullopt, {Answer::ok("{}")}, {std::nullopt}, 200, std::nullopt},
      {"empty nonce is no nonce", "", {Answer::ok("{}")}, {std::nullopt}, 200, std::nullopt},
      {"sent nonce handed back", "n1", {Answer::ok("{}")}, {"n1"}, 200, "n1"},
      {"header nonce equal to the sent one", "n1", {withNonce(Answer::ok("{}"), "n1")}, {"n1"}, 200, "n1"},
      {"header nonce replaces the sent one", "n1", {withNonce(Answer::ok("{}"), "n2")}, {"n1"}, 200, "n2"},
      {"empty header nonce is still a nonce", "n1", {withNonce(Answer::ok("{}"), "")}, {"n1"}, 200, ""},
      {"401 challenge in WWW-Authenticate", std::nullopt, {challenge401("n2"), Answer::ok("{}")}, {std::nullopt, "n2"},
       200, "n2"},
      {"400 challenge in the body, stale nonce replaced", "old",
       {withNonce(Answer::withStatus(400, std::string(kChallengeBody)), "n2"), withNonce(Answer::ok("{}"), "n3")},
       {"old", "n2"}, 200, "n3"},
      {"401 challenge in the body", std::nullopt,
       {withNonce(Answer::withStatus(401, std::string(kChallengeBody)), "n2"), Answer::ok("{}")}, {std::nullopt, "n2"},
       200, "n2"},
      {"second challenge is returned as it is", std::nullopt, {challenge401("n2"), challenge401("n3")},
       {std::nullopt, "n2"}, 401, "n3", R"({"error":"invalid_token"})"},
      {"challenge without a nonce", "n1", {challenge401(std::nullopt)}, {"n1"}, 0, std::nullopt, {},
       errors::MissingDpopNonce},
      {"400 with the marker only in the header is no challenge", std::nullopt,
       {withNonce(Answer::withStatus(400, "{}").header("WWW-Authenticate", std::string(kChallengeHeader)), "n2")},
       {std::nullopt}, 400, "n2"},
      {"403 with the marker in the body is no challenge", std::nullopt,
       {withNonce(Answer::withStatus(403, std::string(kChallengeBody)), "n2")}, {std::nullopt}, 403, "n2",
       kChallengeBody},
      {"marker in another case is no challenge", std::nullopt,
       {withNonce(Answer::withStatus(401, R"({"error":"USE_DPOP_NONCE"})"), "n2")}, {std::nullopt}, 401, "n2",
       R"({"error":"USE_DPOP_NONCE"})"},
      {"redirect is refused", std::nullopt, {Answer::redirect(302, "/elsewhere")}, {std::nullopt}, 0, std::nullopt, {},
       transport::errors::RedirectRefused},
      {"body over 256 KiB", std::nullopt, {Answer::ok(std::string(kMaxDpopResponseSize + 1, 'x'))}, {std::nullopt}, 0,
       std::nullopt, {}, transport::errors::ResponseTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;  // one per case: an answer left unused must not reach the next case
    server.script(c.answers);
    const std::string url = server.url("/token");
    auto result = dpopFetch(client, keypair, {.url = url, .nonce = c.nonce});

    auto requests = server.requests();
    // The loop below indexes proof_nonces by request, so a differing count must end the test here
    // or the index could run past the vector.
    ASSERT_EQ(requests.size(), c.proof_nonces.size());
    std::set<std::string> jtis;
    for (size_t i = 0; i < requests.size(); ++i) {
      testing::Proof proof;
      ASSERT_EQ(requests[i].count("DPoP"), 1u);
      EXPECT_TRUE(isProof(requests[i].header("DPoP").value_or(""), keypair,
                          {.htm = "GET", .htu = url, .nonce = c.proof_nonces[i]}, &proof))
          << "request " << i;
      // isProof fills proof only when it succeeds. After a failed EXPECT the claims are still
      // unfilled, hence the guard before jti is read.
      if (auto jti = proof.claims.find("jti")) jtis.emplace(*jti->getString());
    }
    // A retry that reused the first jti would leave one entry in the set against two requests.
    EXPECT_EQ(jtis.size(), requests.size()) << "every attempt signs a new proof";

    if (c.error != Error{}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->nonce, c.result_nonce);
  }
}

// The escapes in the query must reach the server as written, neither decoded nor encoded again,
// since the target is compared byte for byte.
TEST_F(DpopFetchTest, SendsTheRequestAsGiven) {
  server.script({Answer::ok("{}")});
  const std::string url = server.url("/xrpc/com.example.put?repo=did%3Aplc%3Aabc&x=1");
  auto result = dpopFetch(client, keypair,
                          {.url = url,
                           .payload = R"({"a":1})",
                           .content_type = "application/json",
                           .method = Client::Method::POST});
  ASSERT_TRUE(result) << result.error();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/xrpc/com.example.put?repo=did%3Aplc%3Aabc&x=1");
  EXPECT_EQ(request.body, R"({"a":1})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "godot-kelvarin/0.0.1");
  EXPECT_EQ(request.count("Authorization"), 0u);
  // The proof names the URL without its query.
  EXPECT_TRUE(isProof(request.header("DPoP").value_or(""), keypair,
                      {.htm = "POST", .htu = server.url("/xrpc/com.example.put")}));
}

// The retry must repeat the Authorization header and the ath claim; between the two attempts the
// expected claims differ in the nonce alone. The expected ath is hashed by OpenSSL, not by the
// code under test.
TEST_F(DpopFetchTest, BindsTheAccessTokenToEveryAttempt) {
  const std::string token = "eyJ0eXAiOiJhdCtqd3QifQ.payload.signature";
  server.script({challenge401("n2"), Answer::ok("{}")});
  const std::string url = server.url("/xrpc/com.example.get");
  auto result = dpopFetch(client, keypair, {.url = url, .access_token = token});
  ASSERT_TRUE(result) << result.error();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::optional<std::string_view> nonces[] = {std::nullopt, "n2"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Authorization"), "DPoP " + token);
    EXPECT_TRUE(isProof(requests[i].header("DPoP").value_or(""), keypair,
                        {.htm = "GET", .htu = url, .nonce = nonces[i], .ath = referenceAth(token)}));
  }
}

TEST_F(DpopFetchTest, AuthorizationValueFitsItsBufferOrNothingIsSent) {
  // The prefix takes 5 bytes, so this token fills the buffer to its last byte, with no room kept
  // for a terminator. One character more must be refused.
  constexpr size_t kLongest = kAuthorizationBufferSize - 5;  // after "DPoP "
  // A handler answers any number of requests, so a second one sent by mistake would be answered
  // and show up in the count.
  server.setHandler([](const kelvarin::testing::ReceivedRequest&) { return Answer::ok("{}"); });
  const std::string url = server.url("/xrpc/com.example.get");

  const std::string fits(kLongest, 'a');
  auto sent = dpopFetch(client, keypair, {.url = url, .access_token = fits});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "DPoP " + fits);

  const std::string too_long(kLongest + 1, 'a');
  auto refused = dpopFetch(client, keypair, {.url = url, .access_token = too_long});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::NoSpaceLeft);
  // The count stays at 1: an oversized token is refused before anything goes out, and is not cut
  // to fit.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A lost connection is the error of the Result itself, whereas an HTTP refusal such as 403 is a
// successful Result carrying that status.
TEST_F(DpopFetchTest, TransportFailureIsReturnedAsItsName) {
  server.script({Answer::reset()});
  auto result = dpopFetch(client, keypair,
                          {.url = server.url("/token"), .payload = "a=1",
                           .content_type = "application/x-www-form-urlencoded", .method = Client::Method::POST});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), transport::errors::ConnectionResetByPeer);
}

}  // namespace
}  // namespace kelvarin::oauth
