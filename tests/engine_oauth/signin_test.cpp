// OAuth sign-in through the engine against a loopback account and authorization server: what
// begin sends and keeps, what completion checks, and the session it installs and stores.
#include "tests/engine_oauth/oauth_flow_fixture.hpp"

#include "protocol/internal/oauth/primitives.hpp"
#include "src/jobs/operations.hpp"
#include "src/engine/oauth_discovery.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace oauth_flow_test {
namespace {

using kelvarin::oauth::testing::isProof;
using ::testing::ElementsAre;
using ::testing::Pair;

std::string proofOf(const ReceivedRequest& r) { return r.header("DPoP").value_or(""); }

struct BeginCase {
  std::string_view name;
  std::string_view identifier;
  std::string_view client_id;
  std::string_view scope;
  std::string expected_client_id;
  std::string_view expected_scope;
  std::string_view expected_hint;
};

TEST_F(OAuthFlowTest, BeginSendsTrimmedHintDefaultsAndTheUrlCarriesStateAndRequestUri) {
  const std::string loopback_id =
      "http://localhost?redirect_uri=http%3A%2F%2F127.0.0.1%2Fcallback&scope=atproto%20transition%3Ageneric";
  const BeginCase cases[] = {
      {"blanks and @ trimmed, defaults", " \t@alice.test\r\n", "", "", loopback_id, "atproto transition:generic",
       "alice.test"},
      {"given client id and scope as they are", "alice.test", " https://game.example/client.json", "atproto",
       " https://game.example/client.json", "atproto", "alice.test"},
      {"a DID is its own hint", kDid, "", "atproto", kelvarin::oauth::loopbackClientId(kRedirect, "atproto"),
       "atproto", kDid},
  };
  for (const BeginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = as.at(kParPath).size();
    std::string url = begin(c.identifier, c.client_id, c.scope);
    auto pars = as.at(kParPath);
    ASSERT_EQ(pars.size(), before + 1);
    Form form = decodeForm(pars.back().body);
    ASSERT_EQ(form.size(), 8u);
    EXPECT_EQ(field(form, "client_id"), c.expected_client_id);
    EXPECT_EQ(field(form, "scope"), std::string(c.expected_scope));
    EXPECT_EQ(field(form, "login_hint"), std::string(c.expected_hint));
    EXPECT_EQ(field(form, "redirect_uri"), std::string(kRedirect));
    EXPECT_EQ(field(form, "code_challenge_method"), "S256");
    EXPECT_EQ(field(form, "state")->size(), 22u);

    EXPECT_TRUE(url.starts_with(as.url("/oauth/authorize?"))) << url;
    EXPECT_EQ(queryParam(url, "request_uri"), std::string(kRequestUri));
    EXPECT_EQ(queryParam(url, "client_id"), c.expected_client_id);
    EXPECT_EQ(queryParam(url, "state"), field(form, "state"));
  }
}

// The whole round trip: the nonce learned on the pushed request opens the token request, the
// verifier matches the challenge, both requests are signed by the key the session stores.
TEST_F(OAuthFlowTest, CompletionRedeemsWithVerifierAndPendingKeyAndStoresTheOAuthSession) {
  as.once(kParPath, {nonceChallenge("par-nonce")});
  const std::string url = begin();
  auto pars = as.at(kParPath);
  ASSERT_EQ(pars.size(), 2u);
  const std::string challenge = *field(decodeForm(pars[1].body), "code_challenge");

  as.set(kTokenPath, tokens({.expires_in = 7200, .nonce = "token-nonce"}));
  const int64_t earliest = engine_test::now();
  Outcome o = complete(url, "the-code");
  const int64_t latest = engine_test::now();
  auto* auth = std::get_if<kelvarin::outcome::Authenticated>(&o);
  ASSERT_NE(auth, nullptr) << failureText(o);
  EXPECT_EQ(auth->info.did, kDid);
  EXPECT_EQ(auth->info.handle, kHandle);
  EXPECT_EQ(auth->info.pds_host, as.base());
  EXPECT_GE(auth->info.expires_at, earliest + 7200);
  EXPECT_LE(auth->info.expires_at, latest + 7200);
  EXPECT_TRUE(engine->isAuthenticated());

  auto token_requests = as.at(kTokenPath);
  ASSERT_EQ(token_requests.size(), 1u);
  Form form = decodeForm(token_requests[0].body);
  ASSERT_EQ(form.size(), 5u);
  EXPECT_THAT(form, ElementsAre(Pair("grant_type", "authorization_code"), Pair("code", "the-code"),
                                Pair("redirect_uri", std::string(kRedirect)), Pair("code_verifier", ::testing::_),
                                Pair("client_id", *field(decodeForm(pars[1].body), "client_id"))));
  EXPECT_EQ(form[3].second.size(), 43u);
  EXPECT_EQ(kelvarin::primitives::generatePkceChallenge(form[3].second), challenge);

  auto stored = storedSession();
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->oauth.has_value());
  EXPECT_EQ(stored->kind, kelvarin::session::Kind::oauth);
  EXPECT_EQ(stored->access_jwt.view(), "oauth-access-1");
  EXPECT_EQ(stored->refresh_jwt.view(), "oauth-refresh-1");
  EXPECT_EQ(stored->expires_at, auth->info.expires_at);
  const kelvarin::OAuthState& o_state = *stored->oauth;
  EXPECT_EQ(o_state.dpop_key.size(), 43u);
  EXPECT_EQ(o_state.pds_nonce, "");
  EXPECT_EQ(o_state.as_nonce, "token-nonce");
  EXPECT_EQ(o_state.issuer, as.base());
  EXPECT_EQ(o_state.token_endpoint, as.url(kTokenPath));
  EXPECT_EQ(o_state.revocation_endpoint, as.url(kRevokePath));
  EXPECT_EQ(o_state.client_id, form[4].second);
  EXPECT_EQ(o_state.scope, "atproto transition:generic");

  auto key = kelvarin::oauth::keypairFromStored(o_state.dpop_key.view());
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(isProof(proofOf(pars[1]), *key, {.htm = "POST", .htu = as.url(kParPath), .nonce = "par-nonce"}));
  EXPECT_TRUE(isProof(proofOf(token_requests[0]), *key,
                      {.htm = "POST", .htu = as.url(kTokenPath), .nonce = "par-nonce"}));
}

TEST_F(OAuthFlowTest, TokenAnswerWithoutNonceKeepsTheNonceOfThePushedRequestAndDefaultExpiry) {
  as.once(kParPath, {nonceChallenge("par-nonce")});
  const std::string url = begin();
  as.set(kTokenPath, tokens({.expires_in = std::nullopt}));
  const int64_t earliest = engine_test::now();
  Outcome o = complete(url);
  ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o)) << failureText(o);
  auto stored = storedSession();
  ASSERT_TRUE(stored && stored->oauth);
  EXPECT_EQ(stored->oauth->as_nonce, "par-nonce");
  EXPECT_GE(stored->expires_at, earliest + kelvarin::oauth::kDefaultExpiresIn);
  EXPECT_LE(stored->expires_at, engine_test::now() + kelvarin::oauth::kDefaultExpiresIn);
}

struct BeginFailure {
  std::string_view name;
  std::string_view identifier;
  std::string_view redirect;
  std::string_view path;  // replaced answer, none when empty
  Answer answer;
  std::string_view code;
  std::string_view message;  // empty: not checked
};

// A begin that fails leaves the engine as it was: the earlier sign-in can still be completed.
TEST_F(OAuthFlowTest, FailedBeginReportsItsStepAndLeavesTheEarlierSignInPending) {
  const BeginFailure cases[] = {
      {"blank identifier", " @\t@ ", kRedirect, "", Answer::ok(), "InvalidRequest", "a handle or DID is required"},
      {"no redirect", kHandle, "", "", Answer::ok(), "InvalidRequest", "redirect_uri is required"},
      {"unknown DID", "did:plc:nobody000000000000000000", kRedirect, "", Answer::ok(), "DidResolutionFailed", ""},
      {"no protected-resource document", kHandle, kRedirect, kResourcePath, Answer::withStatus(404),
       "OAuthDiscoveryFailed", "NoAuthorizationServers"},
      {"metadata of another issuer", kHandle, kRedirect, kMetadataPath,
       json(200, R"({"issuer":"http://127.0.0.1:1","authorization_endpoint":"a",)"
                 R"("pushed_authorization_request_endpoint":"b","token_endpoint":"c"})"),
       "OAuthDiscoveryFailed", "IssuerMismatch"},
      {"pushed request refused", kHandle, kRedirect, kParPath, json(500, "{}"), "OAuthParFailed", "ParFailed"},
      {"pushed request without request_uri", kHandle, kRedirect, kParPath, json(201, R"({"expires_in":60})"),
       "OAuthParFailed", "MissingRequestUri"},
      {"nonce challenge naming no nonce", kHandle, kRedirect, kParPath,
       json(400, R"({"error":"use_dpop_nonce"})"), "OAuthParFailed", "MissingDpopNonce"},
  };
  for (const BeginFailure& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServer fresh_as;
    engine = makeEngine();
    engine->setPlcDirectory(fresh_as.base());
    Outcome first = engine->oauthBegin(kHandle, "", kRedirect, "");
    auto* url = std::get_if<kelvarin::outcome::OAuthUrl>(&first);
    ASSERT_NE(url, nullptr);
    if (!c.path.empty()) fresh_as.set(c.path, c.answer);
    const size_t sent = fresh_as.server.requests().size();

    Outcome failed = engine->oauthBegin(c.identifier, "", c.redirect, "");
    const Failure* f = authFailure(failed);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(f->message, c.message);
    }
    if (c.code == "InvalidRequest") {
      EXPECT_EQ(fresh_as.server.requests().size(), sent);
    }

    Outcome o = engine->oauthComplete("code-1", queryParam(url->url, "state").value_or(""), fresh_as.base());
    EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o)) << failureText(o);
  }
}

struct CompletionMismatch {
  std::string_view name;
  bool right_state;
  std::string_view iss;  // "issuer": the server's
  std::string_view code;
  std::string_view expected_code;
  std::string_view expected_message;
};

// Checked before anything is sent, and the pending sign-in is gone afterwards either way.
TEST_F(OAuthFlowTest, CompletionChecksStateIssuerAndCodeAndConsumesThePendingSignIn) {
  const CompletionMismatch cases[] = {
      {"other state", false, "issuer", "code-1", "StateMismatch", "OAuth state did not match"},
      {"empty iss", true, "", "code-1", "IssuerMismatch", "authorization response came from an unexpected issuer"},
      {"other iss", true, "http://127.0.0.1:1", "code-1", "IssuerMismatch",
       "authorization response came from an unexpected issuer"},
      {"iss with a trailing slash", true, "issuer/", "code-1", "IssuerMismatch",
       "authorization response came from an unexpected issuer"},
      {"empty code", true, "issuer", "", "InvalidRequest", "missing authorization code"},
  };
  for (const CompletionMismatch& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = begin();
    const std::string state = c.right_state ? *queryParam(url, "state") : "AAAAAAAAAAAAAAAAAAAAAA";
    std::string iss(c.iss);
    if (iss.starts_with("issuer")) iss = as.base() + iss.substr(6);
    Outcome o = engine->oauthComplete(c.code, state, iss);
    const Failure* f = authFailure(o);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, c.expected_code);
    EXPECT_EQ(f->message, c.expected_message);
    EXPECT_EQ(f->status, 0);
    EXPECT_TRUE(as.at(kTokenPath).empty());

    std::optional<Failure> again = failureOf(complete(url));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->code, "NoPendingAuthorization");
    EXPECT_EQ(again->message, "no OAuth sign-in is in progress");
  }
  EXPECT_FALSE(engine->isAuthenticated());
}

struct TokenCase {
  std::string_view name;
  Answer answer;
  std::string_view code;  // empty: authenticated
  std::string_view message;
  uint16_t status;
};

TEST_F(OAuthFlowTest, CompletionJudgesTheTokenAnswer) {
  const TokenCase cases[] = {
      {"another account's token", tokens({.sub = kOtherDid}), "SubjectMismatch",
       "token subject does not match the requested account", 0},
      {"no subject", tokens({.sub = std::nullopt}), "SubjectMismatch",
       "token subject does not match the requested account", 0},
      {"scope without atproto", tokens({.scope = "transition:generic"}), "InvalidScope",
       "granted scope lacks 'atproto'", 0},
      {"refused code", json(400, R"({"error":"invalid_grant","error_description":"code expired"})"), "invalid_grant",
       "code expired", 400},
      {"refusal without a code", json(503, "{}"), "token_request_failed", "", 503},
      {"malformed answer", json(200, "<html>"), "invalid_response", "token endpoint returned malformed JSON", 200},
      // Last: it stores a session, which the cases above check is absent.
      {"atproto after another word", tokens({.scope = "transition:generic atproto"}), "", "", 0},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine = makeEngine();
    engine->setPlcDirectory(as.base());
    const std::string url = begin();
    as.set(kTokenPath, c.answer);
    Outcome o = complete(url);
    if (c.code.empty()) {
      EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o)) << failureText(o);
      continue;
    }
    const Failure* f = authFailure(o);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, c.code);
    EXPECT_EQ(f->message, c.message);
    EXPECT_EQ(f->status, c.status);
    EXPECT_FALSE(engine->isAuthenticated());
    EXPECT_FALSE(stored(kDid).has_value());
  }
}

TEST_F(OAuthFlowTest, TokenRequestCutOffIsANetworkError) {
  const std::string url = begin();
  as.once(kTokenPath, {Answer::reset(), Answer::reset(), Answer::reset(), Answer::reset()});
  std::optional<Failure> f = failureOf(complete(url));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->code, "NetworkError");
  EXPECT_FALSE(f->message.empty());
  EXPECT_EQ(f->status, 0);
}

TEST_F(OAuthFlowTest, SecondBeginWinsAndItsSignInIsConsumedByTheStaleCompletion) {
  const std::string first = begin();
  const std::string second = begin();
  ASSERT_NE(queryParam(first, "state"), queryParam(second, "state"));
  std::optional<Failure> f = failureOf(complete(first));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->code, "StateMismatch");
  f = failureOf(complete(second));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->code, "NoPendingAuthorization");
  EXPECT_TRUE(as.at(kTokenPath).empty());
}

TEST_F(OAuthFlowTest, CompletingTwiceAnswersNoPendingAuthorizationTheSecondTime) {
  const std::string url = begin();
  ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(complete(url)));
  std::optional<Failure> f = failureOf(complete(url));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->code, "NoPendingAuthorization");
  EXPECT_EQ(as.at(kTokenPath).size(), 1u);
}

// The first completion to take the pending sign-in redeems it; the other finds none.
TEST_F(OAuthFlowTest, RacingCompletionsRedeemTheCodeOnce) {
  const std::string url = begin();
  Outcome results[2];
  {
    std::jthread a([&] { results[0] = complete(url); });
    std::jthread b([&] { results[1] = complete(url); });
  }
  int authenticated = 0;
  int none_pending = 0;
  for (const Outcome& o : results) {
    authenticated += std::holds_alternative<kelvarin::outcome::Authenticated>(o) ? 1 : 0;
    const Failure* f = authFailure(o);
    none_pending += f && f->code == "NoPendingAuthorization" ? 1 : 0;
  }
  EXPECT_EQ(authenticated, 1);
  EXPECT_EQ(none_pending, 1);
  EXPECT_EQ(as.at(kTokenPath).size(), 1u);
}

// The jobs of oauth_begin and oauth_complete hand their fields to the engine in order.
TEST_F(OAuthFlowTest, NodeJobsRunTheOAuthOperations) {
  using kelvarin::Core;
  Core::Job begin_job;
  begin_job.op = Core::Op::oauth_begin;
  begin_job.a = Secret(kHandle);
  begin_job.b = Secret("");
  begin_job.c = Secret(kRedirect);
  begin_job.d = Secret("atproto");
  Outcome url = kelvarin::operations::run(*engine, begin_job);
  auto* u = std::get_if<kelvarin::outcome::OAuthUrl>(&url);
  ASSERT_NE(u, nullptr) << failureText(url);
  Form par = decodeForm(as.at(kParPath).back().body);
  EXPECT_EQ(field(par, "scope"), "atproto");
  EXPECT_EQ(field(par, "redirect_uri"), std::string(kRedirect));

  Core::Job complete_job;
  complete_job.op = Core::Op::oauth_complete;
  complete_job.a = Secret("job-code");
  complete_job.b = Secret(*queryParam(u->url, "state"));
  complete_job.c = Secret(as.base());
  Outcome o = kelvarin::operations::run(*engine, complete_job);
  EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o)) << failureText(o);
  EXPECT_EQ(field(decodeForm(as.at(kTokenPath).back().body), "code"), "job-code");
}

}  // namespace
}  // namespace oauth_flow_test

namespace strict_discovery_test {
namespace {

using target_test::didDocument;
using target_test::TableServer;
using StrictDiscovery = target_test::ResolutionTest;

// Outside loopback test mode the authorization server is held to the full profile, even when it
// is a loopback https server whose minimal documents the relaxed mode would take.
TEST_F(StrictDiscovery, OutsideTestModeDiscoveryIsStrict) {
  TableServer https_directory{kelvarin::testing::sharedCa().issueLocalhost()};
  TableServer pds{kelvarin::testing::sharedCa().issueLocalhost()};
  engine->setPlcDirectory(https_directory.server.url("", "127.0.0.1"));
  ASSERT_FALSE(engine->loopbackTestMode());
  const std::string origin = pds.server.url("", "localhost");
  https_directory.setDocument("did:plc:bob", didDocument("did:plc:bob", origin));
  pds.set("/.well-known/oauth-protected-resource",
          engine_test::json(200, R"({"authorization_servers":[")" + origin + "\"]}"));
  pds.set("/.well-known/oauth-authorization-server",
          engine_test::json(200, R"({"issuer":")" + origin + R"(","authorization_endpoint":")" + origin +
                                     R"(/authorize","pushed_authorization_request_endpoint":")" + origin +
                                     R"(/par","token_endpoint":")" + origin + R"(/token"})"));
  // What the relaxed mode makes of the same documents.
  ASSERT_TRUE(kelvarin::oauth::discover(io, origin, /*relaxed=*/true));

  kelvarin::Outcome o = engine->oauthBegin("did:plc:bob", "", oauth_flow_test::kRedirect, "");

  const kelvarin::Failure* f = engine_test::authFailure(o);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, "OAuthDiscoveryFailed");
  for (const std::string& target : pds.targets()) EXPECT_NE(target, "/par");
}

}  // namespace
}  // namespace strict_discovery_test
