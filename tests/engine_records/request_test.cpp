// The authenticated request pipeline against a scripted loopback PDS: what a write and a read
// send, when they refresh and resend, and what reaches the caller.
#include "tests/engine_records/records_fixture.hpp"

#include <atomic>
#include <future>
#include <vector>

namespace records_test {
namespace {

// The tests call Engine::write and Engine::read directly, many of them running both through the
// same cases with an is_read loop. Answers are scripted in the order the engine should ask for
// them: the refused request, the refresh, then the resend. A session comes from signIn, which adds
// one request to the server's log, or from adopt, which sends nothing and lets a test choose the
// host, token and expiry. Counts are therefore taken against a saved size wherever a session is
// set up repeatedly. The last test uses a handler instead of a script because its threads arrive
// in no fixed order.
constexpr std::string_view kProcedure = "com.atproto.repo.createRecord";
constexpr std::string_view kQuery = "com.atproto.repo.getRecord";
constexpr std::string_view kRefreshTarget = "/xrpc/com.atproto.server.refreshSession";
constexpr std::string_view kPayload = R"({"repo":"x"})";
constexpr std::string_view kRecordAnswer = R"({"uri":"at://x","cid":"bafy"})";

// The order counts: the read test compares the full query string, with repo before collection.
const kelvarin::XrpcClient::QueryParam kParams[] = {{"repo", kDid}, {"collection", "app.test.item"}};

using Pipeline = EngineTest;

Outcome writeOnce(Engine& engine) { return engine.write(kProcedure, kPayload, "application/json"); }
// The target names the own DID and no host, so the engine picks one: the session's host when
// signed in, the configured one when signed out.
Outcome readOwn(Engine& engine) { return engine.read(kQuery, Engine::Target{std::string(kDid), std::nullopt}, kParams); }

TEST_F(Pipeline, WriteWhileSignedOutSendsNothing) {
  Outcome o = writeOnce(*engine);
  ASSERT_NE(requestFailure(o), nullptr);
  EXPECT_EQ(*requestFailure(o), (Failure{"AuthenticationRequired", "sign in before writing", 0}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Pipeline, WritePostsTheBodyWithTheBearerToTheSessionsHost) {
  std::string access = token(kFarFuture);
  // Trailing slashes on the host leave exactly one "/" before "xrpc"; the configured host plays
  // no part in a write.
  engine->adopt(passwordSession(host() + "///", access, "refresh-1"));
  // Set after the session is adopted: if a write used this host, the request would not reach the
  // loopback server and the count below would be wrong.
  engine->configure("https://elsewhere.example", "");
  server.script({json(200, std::string(kRecordAnswer))});

  // An unusual content type shows that the caller's value is passed through and not replaced by a
  // JSON default.
  Outcome o = engine->write(kProcedure, kPayload, "text/x-test");

  EXPECT_EQ(recordBody(o), kRecordAnswer);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/xrpc/com.atproto.repo.createRecord");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + access);
  EXPECT_EQ(requests[0].header("Content-Type"), "text/x-test");
  EXPECT_EQ(requests[0].header("User-Agent"), "godot-kelvarin/0.0.1");
  EXPECT_EQ(requests[0].body, kPayload);
}

TEST_F(Pipeline, ReadOfTheOwnAccountCarriesTheBearerAndTheParametersInOrder) {
  std::string access = signIn();
  server.script({json(200, "{}")});
  EXPECT_EQ(recordBody(readOwn(*engine)), "{}");
  auto requests = server.requests();
  // Index 0 is the sign-in and index 1 the read; the assertion guards the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target,
            "/xrpc/com.atproto.repo.getRecord?repo=did%3Aplc%3Aalice0000000000000000000&collection=app.test.item");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + access);
}

struct ExpiryCase {
  int64_t seconds_left;  // relative to now; 0 stands for "no expiry recorded"
  bool refreshed_first;
};
// With 120 seconds left the session is used as it is, with 60 it is refreshed first, so the
// threshold lies between these rows. An expiry already past also refreshes, but a recorded 0 does
// not, although it is smaller than the current time.
constexpr ExpiryCase kExpiries[] = {{0, false}, {120, false}, {60, true}, {1, true}, {-3600, true}};

TEST_F(Pipeline, ASessionIsRefreshedBeforeSendingOnlyWhenItsExpiryIsNear) {
  for (auto [seconds_left, refreshed_first] : kExpiries) {
    for (bool is_read : {false, true}) {
      // A refresh token of its own each time: one already refreshed is never sent again.
      Session s = passwordSession(host(), token(kFarFuture), "refresh-" + std::to_string(seconds_left) +
                                                                 (is_read ? "-read" : "-write"));
      // Overwrites the expiry after the session is built with a far-future token, so the recorded
      // field decides and not the token's own claim.
      s.expires_at = seconds_left == 0 ? 0 : now() + seconds_left;
      engine->adopt(std::move(s));
      size_t before = server.requests().size();
      std::string fresh = token(now() + 7200);
      // The refresh is the first request on the wire in these cases, so its answer has to be
      // scripted ahead of the "{}" for the actual call.
      if (refreshed_first) server.script({json(200, sessionBody(fresh, "refresh-2"))});
      server.script({json(200, "{}")});

      Outcome o = is_read ? readOwn(*engine) : writeOnce(*engine);

      EXPECT_EQ(recordBody(o), "{}") << seconds_left;
      auto requests = server.requests();
      // A near expiry adds two requests, refresh and call; otherwise the call is the one addition.
      ASSERT_EQ(requests.size(), before + (refreshed_first ? 2 : 1)) << seconds_left;
      if (refreshed_first) {
        EXPECT_EQ(requests[before].target, kRefreshTarget);
        EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + fresh);
      }
    }
  }
}

TEST_F(Pipeline, ExpiredTokenAnswerIsRefreshedAndResentOnce) {
  for (bool is_read : {false, true}) {
    signIn();
    size_t before = server.requests().size();
    std::string fresh = token(kFarFuture);
    // Three answers for three requests: the refusal, the new tokens, and the success of the
    // resend. The caller sees just the last.
    server.script({envelope(400, "ExpiredToken", "Token has expired"), json(200, sessionBody(fresh, "refresh-2")),
                   json(200, "{}")});

    EXPECT_EQ(recordBody(is_read ? readOwn(*engine) : writeOnce(*engine)), "{}");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before + 1].target, kRefreshTarget);
    EXPECT_EQ(requests[before + 2].header("Authorization"), "Bearer " + fresh);
  }
}

TEST_F(Pipeline, ASecondExpiredTokenReachesTheCallerWithoutAnotherRefresh) {
  // Once after a refresh on the refused first send, once after a refresh before the first send.
  for (bool refreshed_before : {false, true}) {
    for (bool is_read : {false, true}) {
      // Ten seconds left is near enough to force a refresh before the first send, which uses up
      // the request's one refresh.
      signIn(refreshed_before ? now() + 10 : kFarFuture);
      size_t before = server.requests().size();
      std::vector<Answer> answers;
      if (!refreshed_before) answers.push_back(envelope(400, "ExpiredToken", "first"));
      answers.push_back(json(200, sessionBody(token(kFarFuture), "refresh-2")));
      answers.push_back(envelope(400, "ExpiredToken", "again"));
      // Read before the vector is moved from. It is 3 for refusal, refresh and second refusal, or
      // 2 when the refresh came first.
      size_t sent = answers.size();
      server.script(std::move(answers));

      Outcome o = is_read ? readOwn(*engine) : writeOnce(*engine);

      ASSERT_NE(requestFailure(o), nullptr);
      EXPECT_EQ(*requestFailure(o), (Failure{"ExpiredToken", "again", 400}));
      EXPECT_EQ(server.requests().size(), before + sent);
      // A second refusal fails the request but does not sign the account out; that takes a refused
      // refresh.
      EXPECT_TRUE(engine->isAuthenticated());
    }
  }
}

struct CodeCase {
  std::string_view code;
  bool refreshes;
};
// Codes match exactly, case included: "ExpiredToken" refreshes and "expiredtoken" does not. All
// rows are answered with status 401, so the code and not the status makes the difference.
constexpr CodeCase kCodes[] = {{"ExpiredToken", true},   {"InvalidToken", true},
                               {"invalid_token", true},  {"expiredtoken", false},
                               {"EXPIREDTOKEN", false},  {"AuthenticationRequired", false}};

TEST_F(Pipeline, OnlyTheTokenCodesTriggerARefresh) {
  for (auto [code, refreshes] : kCodes) {
    signIn();
    size_t before = server.requests().size();
    if (refreshes) {
      server.script({envelope(401, code, "m"), json(200, sessionBody(token(kFarFuture), "r2")), json(200, "{}")});
    } else {
      // Without a refresh there is one request, so one answer is enough, and the server's code,
      // message and status reach the caller as sent.
      server.script({envelope(401, code, "m")});
    }
    Outcome o = writeOnce(*engine);
    if (refreshes) {
      EXPECT_EQ(recordBody(o), "{}") << code;
      EXPECT_EQ(server.requests().size(), before + 3) << code;
    } else {
      ASSERT_NE(requestFailure(o), nullptr) << code;
      EXPECT_EQ(*requestFailure(o), (Failure{std::string(code), "m", 401}));
      EXPECT_EQ(server.requests().size(), before + 1) << code;
    }
  }
}

TEST_F(Pipeline, RefusedRefreshExpiresTheSessionAndAFailedOneKeepsIt) {
  signIn();
  // Both answers carry the same code, but they mean different things by position: the first
  // refuses the write and starts a refresh, the second refuses the refresh itself and ends the
  // session.
  server.script({envelope(400, "ExpiredToken", "expired"), envelope(400, "ExpiredToken", "Token has been revoked")});
  EXPECT_TRUE(std::holds_alternative<outcome::SessionExpired>(writeOnce(*engine)));
  EXPECT_FALSE(engine->isAuthenticated());

  signIn();
  // Here the refresh gets no answer because the connection is reset. That says nothing about the
  // refresh token, so the session stays and the caller gets a network error with status 0.
  server.script({envelope(400, "ExpiredToken", "expired"), Answer::reset()});
  Outcome o = readOwn(*engine);
  ASSERT_NE(requestFailure(o), nullptr);
  EXPECT_EQ(requestFailure(o)->code, "NetworkError");
  EXPECT_EQ(requestFailure(o)->status, 0);
  EXPECT_TRUE(engine->isAuthenticated());
}

// The body was built for the signed-in DID: a refresh that answers for another account must not
// be installed, and nothing is resent with it.
TEST_F(Pipeline, ARefreshAnsweredForAnotherAccountFailsTheRequestAndKeepsTheSession) {
  std::string access = signIn();
  size_t before = server.requests().size();
  // The third answer should stay unused. It is there so that a wrongful resend would succeed and
  // show up in the count of two: the refused write and the refresh.
  server.script({envelope(400, "ExpiredToken", "expired"),
                 json(200, sessionBody(token(kFarFuture), "refresh-bob", "did:plc:bob")), json(200, "{}")});

  Outcome o = writeOnce(*engine);

  ASSERT_NE(requestFailure(o), nullptr);
  EXPECT_EQ(requestFailure(o)->code, "InvalidResponse");
  EXPECT_EQ(requestFailure(o)->status, 0);
  ASSERT_EQ(server.requests().size(), before + 2);
  EXPECT_EQ(server.requests().back().target, kRefreshTarget);
  EXPECT_TRUE(engine->isAuthenticated());
  EXPECT_EQ(engine->ownDidForWrite(), kDid);
  server.script({json(200, "{}")});
  EXPECT_EQ(recordBody(writeOnce(*engine)), "{}");
  // The old bearer goes out again, which proves that nothing from the other account's answer was
  // installed.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + access);
}

TEST_F(Pipeline, ReadOfAnotherAccountIsAnonymousAndNeverResent) {
  signIn();
  HttpServer other;
  other.script({envelope(400, "ExpiredToken", "not yours")});
  // Names another DID and its own host. The parameters still hold the own DID, so it is the
  // target, not the query, that decides whether credentials are sent.
  Engine::Target target{"did:plc:bob", other.url("")};

  Outcome o = engine->read(kQuery, target, kParams);

  ASSERT_NE(requestFailure(o), nullptr);
  EXPECT_EQ(*requestFailure(o), (Failure{"ExpiredToken", "not yours", 400}));
  auto requests = other.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The session's bearer must not reach a foreign host. With no token sent, an ExpiredToken answer
  // gives no reason to refresh, so it goes straight to the caller.
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(server.requests().size(), 1u);  // the sign-in only: no refresh
}

// There is no signIn, so the read is the first logged request and index 0 refers to it.
TEST_F(Pipeline, SignedOutReadOfTheOwnAccountGoesToTheConfiguredHostWithoutCredentials) {
  server.script({json(200, "{}")});
  EXPECT_EQ(recordBody(readOwn(*engine)), "{}");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("Authorization"));
}

TEST_F(Pipeline, AnUnacceptableHostSendsNothing) {
  // Plain http is accepted for loopback, which the other tests rely on, and refused for this name
  // before a request is made.
  engine->configure("http://pds.example", "");
  Outcome o = readOwn(*engine);
  ASSERT_NE(requestFailure(o), nullptr);
  EXPECT_EQ(*requestFailure(o),
            (Failure{"InvalidConfiguration", "refusing plaintext http:// to a non-loopback host", 0}));

  // The session's host goes through the same kind of check as the configured one, for reads and
  // for writes.
  engine->adopt(passwordSession("ftp://pds.example", token(kFarFuture), "r"));
  for (const Outcome& answer : {readOwn(*engine), writeOnce(*engine)}) {
    ASSERT_NE(requestFailure(answer), nullptr);
    EXPECT_EQ(requestFailure(answer)->code, "InvalidConfiguration");
    EXPECT_EQ(requestFailure(answer)->message,
              "pds_host must start with https:// (or http://127.0.0.1 for local testing)");
  }
}

TEST_F(Pipeline, WriteRefusesRedirectsAndOversizedAnswers) {
  signIn();
  // The redirect points back at the same server, so it is refused for being a redirect and not for
  // where it leads. The second answer is one byte past the 262144-byte limit.
  const struct {
    Answer answer;
    std::string_view name;
  } kCases[] = {{Answer::redirect(302, server.url("/elsewhere")), "RedirectRefused"},
                {json(200, std::string(262145, ' ')), "ResponseTooLarge"}};
  for (const auto& c : kCases) {
    server.script({c.answer});
    Outcome o = writeOnce(*engine);
    ASSERT_NE(requestFailure(o), nullptr) << c.name;
    EXPECT_EQ(*requestFailure(o), (Failure{"NetworkError", std::string(c.name), 0}));
  }
  // 262144 bytes still fit.
  server.script({json(200, std::string(262144, ' '))});
  // An answer of nothing but spaces still comes back as a Record, so at this level the body of a
  // successful write is not checked as JSON.
  EXPECT_TRUE(recordBody(writeOnce(*engine)));
}

TEST_F(Pipeline, ABearerOverTheLimitIsRefusedBeforeAnyConnection) {
  for (size_t size : {size_t{1900}, size_t{1901}}) {
    std::string access(size, 'a');
    engine->adopt(passwordSession(host(), access, "r"));
    for (bool is_read : {false, true}) {
      // Connections are counted instead of requests because one that is opened and then dropped
      // would leave no request in the log.
      size_t before = server.connections();
      // 1900 characters is the longest accepted bearer, so an answer is scripted for that size
      // alone; 1901 must fail before connecting.
      if (size == 1900) server.script({json(200, "{}")});
      Outcome o = is_read ? readOwn(*engine) : writeOnce(*engine);
      if (size == 1900) {
        EXPECT_EQ(recordBody(o), "{}");
        EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + access);
      } else {
        ASSERT_NE(requestFailure(o), nullptr);
        EXPECT_EQ(*requestFailure(o), (Failure{"InvalidRequest", "bearer token too long", 0}));
        EXPECT_EQ(server.connections(), before);
      }
    }
  }
}

}  // namespace
}  // namespace records_test

namespace records_test {
namespace {

TEST_F(Pipeline, ConcurrentRequestsRefusedTogetherShareOneRefresh) {
  const std::string stale = signIn();
  const std::string fresh = token(kFarFuture);
  std::atomic<int> refreshes{0};
  // The answer depends on the bearer and not on arrival order: the stale token is refused,
  // anything else succeeds. A request that starts late and already carries the fresh token
  // therefore passes too. The handler captures locals by reference, so they must outlive the
  // requests.
  server.setHandler([&](const kelvarin::testing::ReceivedRequest& r) {
    if (r.target == kRefreshTarget) {
      ++refreshes;
      return json(200, sessionBody(fresh, "refresh-2"));
    }
    if (r.header("Authorization") == "Bearer " + stale) return envelope(400, "ExpiredToken", "expired");
    return json(200, "{}");
  });

  constexpr int kRequests = 6;
  std::vector<std::future<Outcome>> running;
  for (int i = 0; i < kRequests; ++i) {
    // The async policy gives each request its own thread; the default policy could defer them
    // until get() and run them one by one. The index is captured by value because the loop goes on
    // changing it, and it alternates writes with reads.
    running.push_back(std::async(std::launch::async, [&, i] { return i % 2 ? readOwn(*engine) : writeOnce(*engine); }));
  }
  // Waiting for all the results first means that no request is still running when the refresh
  // count is read.
  for (auto& r : running) EXPECT_EQ(recordBody(r.get()), "{}");
  EXPECT_EQ(refreshes.load(), 1);
}

}  // namespace
}  // namespace records_test
