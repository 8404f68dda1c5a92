// Refresh of the installed session: single flight, and what a refresh that ends after the session
// changed may and may not touch. These also run under ThreadSanitizer to check the lock order.
#include "tests/core_engine/engine_fixture.hpp"

#include "src/core/xrpc.hpp"

#include <future>
#include <thread>

namespace engine_test {
namespace {

using kelvarin::Failure;
using kelvarin::kActiveAccount;
using Kind = Engine::RefreshResult::Kind;
namespace outcome = kelvarin::outcome;

// An upper limit, not a delay: a wait ends as soon as the other thread is done, and only a stuck
// one uses up the ten seconds and fails its check.
constexpr auto kBoundedWait = std::chrono::seconds(10);

TEST_F(EngineTest, RefreshWhileSignedOutIsTerminal) {
  // With no session there is no token to compare, so any string gives the same result. The 401 is
  // made up locally: the server's request list stays empty.
  auto r = engine->refreshShared(io, "any");
  EXPECT_EQ(r.kind, Kind::terminal);
  EXPECT_EQ(r.failure, (Failure{"AuthenticationRequired", "not signed in", 401}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EngineTest, RefreshOfATokenAlreadyReplacedSendsNothing) {
  signIn();
  // The caller passes the token it used. When that is not the installed one, the refresh counts as
  // already done and the result is ok, with no request sent.
  EXPECT_TRUE(engine->refreshShared(io, "an-older-token").isOk());
  EXPECT_EQ(server.requests().size(), 1u);  // the sign-in only
}

TEST_F(EngineTest, RefreshInstallsAndStoresTheNewSession) {
  // The stale token must be exactly the one signIn installed. With any other, refreshShared would
  // return ok without a request and the count of two below would fail.
  std::string stale = signIn(now() + 20);
  int64_t exp = now() + 7200;
  std::string fresh = token(exp);
  server.script({json(200, sessionBody(fresh, "refresh-new"))});

  EXPECT_TRUE(engine->refreshShared(io, stale).isOk());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/xrpc/com.atproto.server.refreshSession");
  // The stored entry is compared as text with the expected session run through the same
  // serializer, so a field that is wrong or left behind from the old session shows up.
  EXPECT_EQ(stored(kDid), kelvarin::session::toJson(passwordSession(host(), fresh, "refresh-new")).view());
  // The new token is the installed one: a caller holding it would refresh again, one with the
  // old token is told it has been done.
  EXPECT_TRUE(engine->refreshShared(io, stale).isOk());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(EngineTest, RefreshRefusedSignsOutAndDeletesTheEntries) {
  std::string stale = signIn();
  server.script({envelope(400, "ExpiredToken", "Token has been revoked")});

  auto r = engine->refreshShared(io, stale);

  EXPECT_EQ(r.kind, Kind::terminal);
  EXPECT_EQ(r.failure, (Failure{"ExpiredToken", "Token has been revoked", 400}));
  // A refusal clears three things together: the installed session, the entry under the account's
  // DID and the active-account entry that names it. Leaving either entry would let a later restore
  // find something of the revoked session.
  EXPECT_FALSE(engine->isAuthenticated());
  EXPECT_FALSE(stored(kDid));
  EXPECT_FALSE(stored(kActiveAccount));
}

TEST_F(EngineTest, RefreshThatMayWorkLaterKeepsTheSession) {
  // Three kinds of failure that say nothing final about the token: a server error, a dropped
  // connection, and a 200 whose body is an array where a session object is needed. The last shows
  // that a success status alone is not enough to replace the session.
  const Answer kAnswers[] = {envelope(503, "UpstreamFailure", ""), Answer::reset(),
                             json(200, "[]")};
  for (const auto& answer : kAnswers) {
    std::string stale = signIn();
    // Read after signIn, which writes the entry. The text must be unchanged afterwards, so a
    // failed refresh may not rewrite the entry either.
    std::string before = *stored(kDid);
    server.script({answer});

    auto r = engine->refreshShared(io, stale);

    EXPECT_EQ(r.kind, Kind::transient) << r.failure.code;
    EXPECT_TRUE(engine->isAuthenticated());
    EXPECT_EQ(stored(kDid), before);
    EXPECT_EQ(stored(kActiveAccount), kDid);
  }
}

TEST_F(EngineTest, ConcurrentRefreshesOfTheSameTokenSendOneRequest) {
  std::string stale = signIn();
  constexpr int kCallers = 4;
  // The answer waits so that every caller finds the same stale token while it is in flight.
  server.script({json(200, sessionBody(token(kFarFuture), "refresh-new"))
                     .delayHead(std::chrono::milliseconds(200))});

  std::vector<std::future<Engine::RefreshResult>> callers;
  for (int i = 0; i < kCallers; ++i) {
    // The lambdas borrow `stale` and `engine`. That holds even when an ASSERT below returns early,
    // because a future from std::async waits for its task when destroyed, and `callers` is
    // destroyed before `stale`.
    callers.push_back(std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); }));
  }
  for (auto& c : callers) {
    ASSERT_EQ(c.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_TRUE(c.get().isOk());
  }

  auto requests = server.requests();
  // The count does not depend on timing. A caller that comes while the request is in flight shares
  // its answer, and one that comes after it holds a token that is no longer installed, so neither
  // sends a second request.
  ASSERT_EQ(requests.size(), 2u);  // sign-in and one refresh
  EXPECT_EQ(requests[1].target, "/xrpc/com.atproto.server.refreshSession");
  EXPECT_TRUE(engine->isAuthenticated());
}

// A refresh whose answer arrives after the player has signed in again must leave the new
// session alone, whatever the answer.
TEST_F(EngineTest, RefreshEndingAfterANewSignInLeavesTheNewSessionInstalledAndStored) {
  struct Case {
    const char* name;
    Answer answer;
    Kind kind;
  };
  const Case kCases[] = {
      {"refused", envelope(401, "AuthenticationRequired", "Token has been revoked"), Kind::terminal},
      {"refreshed", json(200, sessionBody(token(kFarFuture), "refresh-late")), Kind::ok},
  };
  constexpr std::string_view kBob = "did:plc:bob";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string stale = signIn();
    std::promise<void> signed_in_again;
    auto go = signed_in_again.get_future().share();
    // Installed after signIn so that the sign-in is not held back. The wait has a limit because an
    // ASSERT that returns early destroys `refresh` first, which blocks until its task ends; the
    // held answer must then go out without the signal.
    server.setHandler([&, go](const kelvarin::testing::ReceivedRequest&) {
      go.wait_for(kBoundedWait);
      return c.answer;
    });

    size_t before = server.requests().size();
    auto refresh = std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); });
    // Bob may be adopted only once the server has the refresh request. Adopted earlier, he would
    // make `stale` an outdated token, and the refresh would return ok without ever being in
    // flight.
    ASSERT_TRUE(server.waitForRequests(before + 1, kBoundedWait));
    std::string bob_token = token(kFarFuture);
    auto bob = passwordSession(host(), bob_token, "refresh-bob", kBob);
    // The expected text has to be taken here, since the next line moves `bob` into the engine.
    std::string bob_json(kelvarin::session::toJson(bob).view());
    ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->adopt(std::move(bob))));
    signed_in_again.set_value();

    ASSERT_EQ(refresh.wait_for(kBoundedWait), std::future_status::ready);
    // The caller still learns what the server said about its own token. In the "refused" case that
    // is terminal, although the engine stays signed in as Bob.
    EXPECT_EQ(refresh.get().kind, c.kind);
    EXPECT_TRUE(engine->isAuthenticated());
    EXPECT_EQ(stored(kActiveAccount), kBob);
    EXPECT_EQ(stored(kBob), bob_json);
    // Bob's token is still the installed one: a refresh for any other token sends nothing.
    size_t sent = server.requests().size();
    EXPECT_TRUE(engine->refreshShared(io, stale).isOk());
    EXPECT_EQ(server.requests().size(), sent);
    // The handler refers to this round's locals, and the next round's signIn would otherwise still
    // reach it.
    server.setHandler({});
  }
}

TEST_F(EngineTest, SignOutDuringARefreshStaysSignedOut) {
  std::string stale = signIn();
  std::promise<void> signed_out;
  auto go = signed_out.get_future().share();
  server.setHandler([go](const kelvarin::testing::ReceivedRequest& r) {
    // Only the refresh is held. Any other request, such as one made by the sign-out itself, is
    // answered at once; holding it too would stall logout before `signed_out` is set.
    if (r.target.ends_with("refreshSession")) go.wait_for(kBoundedWait);
    return json(200, sessionBody(token(kFarFuture), "refresh-late"));
  });

  auto refresh = std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); });
  // Two requests: the sign-in and the refresh that is now waiting for its answer.
  ASSERT_TRUE(server.waitForRequests(2, kBoundedWait));
  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));
  signed_out.set_value();

  ASSERT_EQ(refresh.wait_for(kBoundedWait), std::future_status::ready);
  // The server granted the refresh, so the caller sees ok, but the tokens it brought are neither
  // installed nor stored: the sign-out came first.
  EXPECT_TRUE(refresh.get().isOk());
  EXPECT_FALSE(engine->isAuthenticated());
  EXPECT_FALSE(stored(kDid));
  EXPECT_FALSE(stored(kActiveAccount));
  server.setHandler({});
}

// The main thread's calls take the engine lock or the store lock while job threads sign in,
// refresh and sign out; under ThreadSanitizer this shows the locks are taken in one order.
TEST_F(EngineTest, MainThreadCallsWhileJobsRunNeitherBlockForeverNorRace) {
  std::string stale = signIn();
  server.setHandler([](const kelvarin::testing::ReceivedRequest& r) {
    if (r.target.ends_with("createSession")) {
      return json(200, sessionBody(token(kFarFuture), "refresh-again"));
    }
    return json(200, sessionBody(token(kFarFuture), "refresh-new"));
  });
  // Ten jobs: three each of refresh, login and restore, and one logout. Their results are dropped
  // because the order in which they run decides them; the test asks only that they finish.
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(std::async(std::launch::async, [&] { engine->refreshShared(io, stale); }));
    jobs.push_back(std::async(std::launch::async, [&] { engine->login(kHandle, "pw"); }));
    jobs.push_back(std::async(std::launch::async, [&] { engine->restore(); }));
  }
  jobs.push_back(std::async(std::launch::async, [&] { engine->logout(); }));
  constexpr int kMainThreadRounds = 200;
  for (int i = 0; i < kMainThreadRounds; ++i) {
    engine->configure(host(), service);
    // The answer changes with the progress of the jobs, so it is not checked. The call is here for
    // the lock it takes.
    engine->isAuthenticated();
    EXPECT_TRUE(engine->hasSecureStorage());
  }
  for (auto& j : jobs) EXPECT_EQ(j.wait_for(kBoundedWait), std::future_status::ready);
  server.setHandler({});
}

struct CodeCase {
  std::string_view code;
  bool refreshable;
};
// The match is exact: another case or a trailing space makes a code not refreshable.
// "AuthenticationRequired" is not refreshable either, as a new token would not cure it.
constexpr CodeCase kCodes[] = {
    {"ExpiredToken", true},       {"InvalidToken", true},  {"invalid_token", true},
    {"expiredtoken", false},      {"ExpiredToken ", false}, {"AuthenticationRequired", false},
    {"AuthMissing", false},       {"", false},
};

TEST(RefreshableCodes, AreExactlyTheThreeExpiredOrInvalidTokenCodes) {
  for (auto [code, refreshable] : kCodes) {
    // The status is the same 400 for every row, so the code alone decides.
    kelvarin::xrpc::ApiError e{std::string(code), "", 400};
    EXPECT_EQ(Engine::isRefreshable(e), refreshable) << code;
  }
}

// OAuth sessions can only come from the store so far.
std::string storedOauthSession(std::string_view host, std::string_view dpop_key, int64_t expires_at) {
  std::string out;
  // The issuer and both endpoints are built on `host`, so a call that follows them goes to the
  // host the caller chose.
  kelvarin::json::Writer<std::string>(out)
      .beginObject()
      .member("kind", "oauth")
      .member("did", kDid)
      .member("handle", kHandle)
      .member("accessJwt", "access")
      .member("refreshJwt", "refresh")
      .member("pdsHost", host)
      .memberInt("expiresAt", expires_at)
      .key("oauth")
      .beginObject()
      .member("dpopKey", dpop_key)
      .member("issuer", host)
      .member("tokenEndpoint", std::string(host) + "/oauth/token")
      .member("revocationEndpoint", std::string(host) + "/oauth/revoke")
      .member("clientId", "http://localhost")
      .endObject()
      .endObject();
  return out;
}

TEST_F(EngineTest, RestoreOfAnOauthSessionWithAnUnreadableKeyGivesItUp) {
  // The keys fail at different steps. The first is not base64 at all, while "AAAA" decodes cleanly
  // but to 3 bytes, where a P-256 secret has 32.
  const std::string_view kBadKeys[] = {"not base64!", "AAAA", "", std::string_view(
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")};  // the last decodes to 32 zero bytes
  for (std::string_view key : kBadKeys) {
    seed(kActiveAccount, kDid);
    // The session has already expired, so using it would call for a refresh. The empty request
    // list at the end shows that the key is rejected before anything is sent.
    seed(kDid, storedOauthSession(host(), key, now() - 1));
    Outcome o = engine->restore();
    ASSERT_NE(authFailure(o), nullptr) << key;
    // Status 0 marks a failure that came from no HTTP answer.
    EXPECT_EQ(*authFailure(o), (Failure{"InvalidSession", "stored DPoP key is unreadable", 0})) << key;
    EXPECT_FALSE(stored(kDid)) << key;
    EXPECT_FALSE(stored(kActiveAccount)) << key;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EngineTest, SignOutOfAnOauthSessionSendsNoPasswordSessionCall) {
  // A usable P-256 secret: 31 zero bytes and a 1.
  constexpr std::string_view kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE";
  seed(kActiveAccount, kDid);
  seed(kDid, storedOauthSession(host(), kKey, kFarFuture));
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->restore()));

  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));

  // Only the password session's call is ruled out. A request to another target, such as the
  // revocation endpoint, would pass.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.target.ends_with("deleteSession"));
  EXPECT_FALSE(engine->isAuthenticated());
  EXPECT_FALSE(stored(kDid));
  EXPECT_FALSE(stored(kActiveAccount));
}

}  // namespace
}  // namespace engine_test
