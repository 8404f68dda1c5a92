// The DPoP senders of OAuth sessions against a scripted loopback PDS: the proof and authorization
// they send, the query string they build, and where a nonce the server hands out is kept.
#include "tests/engine_records/records_fixture.hpp"

namespace records_test {
namespace {

constexpr std::string_view kQuery = "com.atproto.repo.getRecord";
constexpr std::string_view kProcedure = "com.atproto.repo.createRecord";

using DpopPipeline = EngineTest;

Engine::Target own() { return Engine::Target{std::string(kDid), std::nullopt}; }

// The nonce the next request's proof carries: what the installed session holds now.
std::optional<std::string> nonceOfNextProof(Engine& engine, HttpServer& server) {
  server.script({json(200, "{}")});
  engine.read(kQuery, own(), {});
  return claim(*proofClaims(server.requests().back().header("DPoP")), "nonce");
}

TEST_F(DpopPipeline, WriteAndReadSendABoundProofWithTheDpopAuthorization) {
  std::string access = token(kFarFuture);
  engine->adopt(oauthSession(host() + "/", access));
  server.script({json(200, "{\"ok\":1}"), json(200, "{}")});

  EXPECT_EQ(recordBody(engine->write(kProcedure, "{}", "application/json")), "{\"ok\":1}");
  EXPECT_EQ(recordBody(engine->read(kQuery, own(), {})), "{}");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const struct {
    std::string_view method, target;
  } kSent[] = {{"POST", "/xrpc/com.atproto.repo.createRecord"}, {"GET", "/xrpc/com.atproto.repo.getRecord"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, kSent[i].method);
    EXPECT_EQ(requests[i].target, kSent[i].target);  // no parameters: no "?"
    EXPECT_EQ(requests[i].header("Authorization"), "DPoP " + access);
    EXPECT_EQ(requests[i].header("Accept"), "application/json");
    auto claims = proofClaims(requests[i].header("DPoP"));
    ASSERT_TRUE(claims);
    EXPECT_EQ(claim(*claims, "htm"), kSent[i].method);
    EXPECT_EQ(claim(*claims, "htu"), server.url(kSent[i].target));
    EXPECT_EQ(claim(*claims, "nonce"), kFirstNonce);
    EXPECT_TRUE(claim(*claims, "ath"));
  }
  EXPECT_EQ(requests[0].body, "{}");
}

TEST_F(DpopPipeline, QueryNamesAndValuesArePercentEncoded) {
  engine->adopt(oauthSession(host(), token(kFarFuture)));
  server.script({json(200, "{}")});
  const kelvarin::XrpcClient::QueryParam params[] = {{"repo", kDid}, {"a b", "x y&z=1"}};

  EXPECT_EQ(recordBody(engine->read(kQuery, own(), params)), "{}");

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target,
            "/xrpc/com.atproto.repo.getRecord?repo=did%3Aplc%3Aalice0000000000000000000&a%20b=x%20y%26z%3D1");
}

TEST_F(DpopPipeline, AnUnreadableStoredKeySendsNothing) {
  const std::string_view kKeys[] = {"", "not-base64!", "AQEB"};
  for (std::string_view key : kKeys) {
    Session s = oauthSession(host(), token(kFarFuture));
    s.oauth->dpop_key = kelvarin::Secret(key);
    engine->adopt(std::move(s));
    for (const Outcome& o : {engine->read(kQuery, own(), {}), engine->write(kProcedure, "{}", "application/json")}) {
      ASSERT_NE(requestFailure(o), nullptr) << key;
      EXPECT_EQ(*requestFailure(o), (Failure{"InvalidSession", "stored DPoP key is unreadable", 0}));
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DpopPipeline, ANonceFromAnyAnswerIsKeptForTheNextRequest) {
  engine->adopt(oauthSession(host(), token(kFarFuture)));
  // An error answer's nonce counts as well.
  server.script({envelope(404, "RecordNotFound", "no").header("DPoP-Nonce", "nonce-1")});
  Outcome o = engine->read(kQuery, own(), {});
  ASSERT_NE(requestFailure(o), nullptr);
  EXPECT_EQ(*requestFailure(o), (Failure{"RecordNotFound", "no", 404}));

  EXPECT_EQ(nonceOfNextProof(*engine, server), "nonce-1");
}

TEST_F(DpopPipeline, ANonceLearnedWithAReplacedTokenStaysWithTheSnapshot) {
  std::string current = token(kFarFuture);
  const struct {
    std::string_view snapshot_token;
    std::string_view installed_nonce_after;
  } kCases[] = {{current, "nonce-new"}, {"an-older-token", kFirstNonce}};
  for (const auto& c : kCases) {
    engine->adopt(oauthSession(host(), current));
    Session snapshot = oauthSession(host(), c.snapshot_token);
    server.script({json(200, "{}").header("DPoP-Nonce", "nonce-new")});

    auto r = engine->callDpop(io, snapshot, kQuery, {});

    EXPECT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(snapshot.oauth->pds_nonce, "nonce-new");
    EXPECT_EQ(nonceOfNextProof(*engine, server), c.installed_nonce_after) << c.snapshot_token;
  }
}

TEST_F(DpopPipeline, ANonceChallengeIsAnsweredOnceByTheSender) {
  engine->adopt(oauthSession(host(), token(kFarFuture)));
  server.script({envelope(401, "use_dpop_nonce", "").header("DPoP-Nonce", "nonce-2")
                     .header("WWW-Authenticate", R"(DPoP error="use_dpop_nonce")"),
                 json(200, "{}")});

  EXPECT_EQ(recordBody(engine->write(kProcedure, "{}", "application/json")), "{}");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(claim(*proofClaims(requests[1].header("DPoP")), "nonce"), "nonce-2");
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(nonceOfNextProof(*engine, server), "nonce-2");
}

}  // namespace
}  // namespace records_test
