// Refresh of the installed session: single flight, and what a refresh that ends after the session
// changed may and may not touch. These also run under ThreadSanitizer to check the lock order.
#include "tests/engine/engine_fixture.hpp"

#include "src/engine/xrpc.hpp"

#include <future>
#include <thread>

namespace engine_test {
namespace {

using kelvarin::Failure;
using kelvarin::kActiveAccount;
using Kind = Engine::RefreshResult::Kind;
namespace outcome = kelvarin::outcome;

// The answers below are held back for 200 ms at most unless a test releases them itself, so a wait
// that reaches this limit means that something hangs.
constexpr auto kBoundedWait = std::chrono::seconds(10);

// With no session installed there is no refresh token to send, so the call ends at once, whatever
// token the caller names.
TEST_F(EngineTest, RefreshWhileSignedOutIsTerminal) {
  auto r = engine->refreshShared(io, "any");
  EXPECT_EQ(r.kind, Kind::terminal);
  EXPECT_EQ(r.failure, (Failure{"AuthenticationRequired", "not signed in", 401}));
  EXPECT_TRUE(server.requests().empty());
}

// The argument is the access token the caller found to be stale. When it is not the installed one,
// somebody has already replaced it, and the caller is told ok so that it tries again with the new
// token.
TEST_F(EngineTest, RefreshOfATokenAlreadyReplacedSendsNothing) {
  signIn();
  EXPECT_TRUE(engine->refreshShared(io, "an-older-token").isOk());
  EXPECT_EQ(server.requests().size(), 1u);  // the sign-in only
}

TEST_F(EngineTest, RefreshInstallsAndStoresTheNewSession) {
  std::string stale = signIn(now() + 20);
  int64_t exp = now() + 7200;
  std::string fresh = token(exp);
  server.script({json(200, sessionBody(fresh, "refresh-new"))});

  EXPECT_TRUE(engine->refreshShared(io, stale).isOk());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/xrpc/com.atproto.server.refreshSession");
  // The whole stored text is compared. passwordSession() reads expires_at from the token, so this
  // also checks that the engine took the new expiry, now() + 7200, and not that of the old token.
  EXPECT_EQ(stored(kDid), kelvarin::session::toJson(passwordSession(host(), fresh, "refresh-new")).view());
  // The new token is the installed one: a caller holding it would refresh again, one with the
  // old token is told it has been done.
  EXPECT_TRUE(engine->refreshShared(io, stale).isOk());
  EXPECT_EQ(server.requests().size(), 2u);
}

// A refusal by the server is final, since the refresh token will not work again. The session entry
// and the active account entry both go, so the next restore finds nothing to try.
TEST_F(EngineTest, RefreshRefusedSignsOutAndDeletesTheEntries) {
  std::string stale = signIn();
  server.script({envelope(400, "ExpiredToken", "Token has been revoked")});

  auto r = engine->refreshShared(io, stale);

  EXPECT_EQ(r.kind, Kind::terminal);
  EXPECT_EQ(r.failure, (Failure{"ExpiredToken", "Token has been revoked", 400}));
  EXPECT_FALSE(engine->isAuthenticated());
  EXPECT_FALSE(stored(kDid));
  EXPECT_FALSE(stored(kActiveAccount));
}

TEST_F(EngineTest, RefreshThatMayWorkLaterKeepsTheSession) {
  // A server error, a dropped connection and a 200 whose body is an array instead of a session:
  // none of them says that the refresh token is bad, so none may sign the player out.
  const Answer kAnswers[] = {envelope(503, "UpstreamFailure", ""), Answer::reset(),
                             json(200, "[]")};
  for (const auto& answer : kAnswers) {
    std::string stale = signIn();
    // Taken after the sign-in of this round, because each sign-in stores new tokens.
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
    callers.push_back(std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); }));
  }
  for (auto& c : callers) {
    ASSERT_EQ(c.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_TRUE(c.get().isOk());
  }

  // A caller that starts only after the answer finds its token already replaced and also gets ok
  // without sending, so the count is 2 however the threads are scheduled.
  auto requests = server.requests();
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
    // What the refresh reports to its own caller. It follows the server's answer even though the
    // installed session is left alone.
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
    // Shared, because the handler keeps a copy of the future and may wait on it in more than one
    // request.
    auto go = signed_in_again.get_future().share();
    server.setHandler([&, go](const kelvarin::testing::ReceivedRequest&) {
      go.wait_for(kBoundedWait);
      return c.answer;
    });

    size_t before = server.requests().size();
    auto refresh = std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); });
    // The refresh has to be in flight before bob is installed. Started later, it would find that
    // its token is not the installed one and send nothing, and the late answer would never be
    // tested.
    ASSERT_TRUE(server.waitForRequests(before + 1, kBoundedWait));
    std::string bob_token = token(kFarFuture);
    auto bob = passwordSession(host(), bob_token, "refresh-bob", kBob);
    // Taken before the session is moved into adopt().
    std::string bob_json(kelvarin::session::toJson(bob).view());
    ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->adopt(std::move(bob))));
    // Released only now that adopt() has returned, so the answer surely meets bob's session. The
    // test of a sign-in during a refresh answer releases it before adopt() to make the two
    // overlap.
    signed_in_again.set_value();

    ASSERT_EQ(refresh.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_EQ(refresh.get().kind, c.kind);
    EXPECT_TRUE(engine->isAuthenticated());
    EXPECT_EQ(stored(kActiveAccount), kBob);
    EXPECT_EQ(stored(kBob), bob_json);
    // Bob's token is still the installed one: a refresh for any other token sends nothing.
    size_t sent = server.requests().size();
    // The handler no longer waits and would answer a request at once, so ok alone proves little.
    // The unchanged request count is what shows that nothing was sent.
    EXPECT_TRUE(engine->refreshShared(io, stale).isOk());
    EXPECT_EQ(server.requests().size(), sent);
    // The handler refers to locals of this round, so it is taken out before they go out of scope.
    server.setHandler({});
  }
}

TEST_F(EngineTest, SignOutDuringARefreshStaysSignedOut) {
  std::string stale = signIn();
  std::promise<void> signed_out;
  auto go = signed_out.get_future().share();
  server.setHandler([go](const kelvarin::testing::ReceivedRequest& r) {
    // Only the refresh is held. The sign-out may send a request of its own through the same
    // handler, and holding that too would stall logout(), which has to return before the promise
    // is set.
    if (r.target.ends_with("refreshSession")) go.wait_for(kBoundedWait);
    return json(200, sessionBody(token(kFarFuture), "refresh-late"));
  });

  auto refresh = std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); });
  ASSERT_TRUE(server.waitForRequests(2, kBoundedWait));
  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));
  signed_out.set_value();

  ASSERT_EQ(refresh.wait_for(kBoundedWait), std::future_status::ready);
  // The server did refresh the session, so the caller gets ok, but the result is neither installed
  // nor stored because the player has signed out.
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
  // A handler and not a script, since the number and order of the requests depend on how the
  // threads run.
  server.setHandler([](const kelvarin::testing::ReceivedRequest& r) {
    if (r.target.ends_with("createSession")) {
      return json(200, sessionBody(token(kFarFuture), "refresh-again"));
    }
    return json(200, sessionBody(token(kFarFuture), "refresh-new"));
  });
  // Three rounds of three jobs and one sign-out make ten threads. Which of them ends last is open,
  // so the test says nothing about the final session, only that all of them finish.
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
    engine->isAuthenticated();
    EXPECT_TRUE(engine->hasSecureStorage());
  }
  // Two locks taken in opposite orders would show here as a job that is not ready in time.
  for (auto& j : jobs) EXPECT_EQ(j.wait_for(kBoundedWait), std::future_status::ready);
  server.setHandler({});
}

// Counts by the end of the path, so sign-ins and other requests do not matter. The server keeps
// its list through a whole test, so callers take a count before and compare the difference.
size_t refreshRequests(const HttpServer& server) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.target.ends_with("refreshSession") ? 1 : 0;
  return n;
}

// A sign-in whose store calls overlap a refresh answer for the session it replaces: whatever the
// answer, the new session is the one installed and the one stored. The answer is let go at a
// different moment of the sign-in's store calls in each round.
TEST_F(EngineTest, SignInDuringARefreshAnswerKeepsTheNewSessionInstalledAndStored) {
  struct Case {
    const char* name;
    Answer answer;
  };
  const Case kCases[] = {
      {"refreshed", json(200, sessionBody(token(kFarFuture), "refresh-late"))},
      {"refused", envelope(400, "ExpiredToken", "Token has been revoked")},
  };
  constexpr int kRounds = 8;
  for (const auto& c : kCases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      std::string stale = signIn();
      std::promise<void> adopting;
      auto go = adopting.get_future().share();
      server.setHandler([&, go, round](const kelvarin::testing::ReceivedRequest&) {
        go.wait_for(kBoundedWait);
        // Moves the answer along the sign-in's store calls: round 0 answers at once, round 1 after
        // 0.5 ms and round 7 after 3.5 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        return c.answer;
      });
      size_t before = server.requests().size();
      auto refresh = std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); });
      ASSERT_TRUE(server.waitForRequests(before + 1, kBoundedWait));

      // The same account signs in again: the refreshed or refused session is the one it replaces.
      auto again = passwordSession(host(), token(kFarFuture), "refresh-again-" + std::to_string(round));
      // The account is the same as before, so the DID cannot tell the sessions apart. Each token()
      // is different and each round has its own refresh token, which makes this text unlike the
      // stale session and the late one.
      std::string again_json(kelvarin::session::toJson(again).view());
      std::string again_access(again.access_jwt.view());
      // Set before adopt() so that the answer is handled while the sign-in is storing its session.
      adopting.set_value();
      ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->adopt(std::move(again))));
      ASSERT_EQ(refresh.wait_for(kBoundedWait), std::future_status::ready);
      // The result depends on the case and is not compared. What counts is the state left behind.
      refresh.get();

      EXPECT_TRUE(engine->isAuthenticated());
      EXPECT_EQ(stored(kActiveAccount), kDid);
      EXPECT_EQ(stored(kDid), again_json);
      // The new session is installed: a caller holding its token would have to refresh it.
      size_t sent = server.requests().size();
      EXPECT_TRUE(engine->refreshShared(io, stale).isOk());
      EXPECT_EQ(server.requests().size(), sent);
      server.setHandler({});
    }
  }
}

// At most one request per refresh token: restores take part in the single flight, and the ones
// that queued behind a refresh take its result.
TEST_F(EngineTest, ConcurrentRestoresAndRefreshesSendTheStoredRefreshTokenOnce) {
  // What runs beside the second restore: another restore on the same engine, a refresh on it, or a
  // restore on a second engine with the same service id. In the last case the two engines share
  // the stored session but no Engine object.
  enum class Beside { restore, refresh, other_node };
  const std::pair<Beside, const char*> kCases[] = {
      {Beside::restore, "two restores"},
      {Beside::refresh, "a restore beside a refresh"},
      {Beside::other_node, "a restore by another node of the same game"},
  };
  for (auto [beside, name] : kCases) {
    SCOPED_TRACE(name);
    engine = makeEngine();
    std::unique_ptr<Engine> other = beside == Beside::other_node ? makeEngine() : nullptr;
    Engine& second_engine = other ? *other : *engine;
    // Ten seconds from expiry, so a restore finds the session due and refreshes it before
    // answering.
    std::string stale = token(now() + 10);
    Session due = passwordSession(host(), stale, std::string("refresh-") + name);
    seedSession(due);
    if (beside == Beside::refresh) {
      // refreshShared() compares its argument with the installed session, and with none installed
      // it would end as terminal. The restore cases need only the seeded entries.
      ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->adopt(due.clone())));
    }
    size_t before = refreshRequests(server);
    size_t sent = server.requests().size();
    // The first refresh takes this one scripted answer, and later requests fall through to the
    // handler below. The delay keeps the first call in flight while the second one starts.
    server.script(
        {json(200, sessionBody(token(kFarFuture), "refresh-rotated")).delayHead(std::chrono::milliseconds(200))});
    // What a replay of the rotated token gets.
    server.setHandler([](const kelvarin::testing::ReceivedRequest&) {
      return envelope(400, "ExpiredToken", "Token has been revoked");
    });

    auto first = std::async(std::launch::async, [&, beside = beside] {
      if (beside == Beside::refresh) return engine->refreshShared(io, stale).isOk();
      Outcome o = engine->restore();
      // The streamed text is evaluated only when the check fails, and then authFailure(o) is not
      // null.
      EXPECT_EQ(authFailure(o), nullptr) << authFailure(o)->code << " " << authFailure(o)->message;
      return std::holds_alternative<outcome::Authenticated>(o);
    });
    // Once the request has arrived, the first call is surely the one in flight, and the second has
    // to queue behind it.
    ASSERT_TRUE(server.waitForRequests(sent + 1, kBoundedWait));
    auto second = std::async(std::launch::async, [&] { return second_engine.restore(); });

    ASSERT_EQ(first.wait_for(kBoundedWait), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(std::holds_alternative<outcome::Authenticated>(second.get()));
    EXPECT_EQ(refreshRequests(server) - before, 1u);
    auto kept = kelvarin::testing::storedSession(service, kDid);
    ASSERT_TRUE(kept);
    // A second send of the old token would have been refused, and a refused refresh deletes the
    // stored session. Finding the rotated token here shows that the entry survived both calls.
    EXPECT_EQ(kept->refresh_jwt.view(), "refresh-rotated");
    server.setHandler({});
  }
}

TEST_F(EngineTest, CallersQueuedBehindAFailedRefreshShareItsFailure) {
  struct Case {
    const char* name;
    Answer answer;
    Kind kind;
  };
  const Case kCases[] = {
      {"unavailable", envelope(503, "UpstreamFailure", "try later"), Kind::transient},
      {"refused", envelope(400, "ExpiredToken", "Token has been revoked"), Kind::terminal},
  };
  constexpr int kCallers = 4;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string stale = signIn();
    size_t before = refreshRequests(server);
    Answer slow = c.answer;
    server.setHandler([slow](const kelvarin::testing::ReceivedRequest&) {
      Answer a = slow;
      // The delay lets all four callers queue behind one request. After a 503 the stale token is
      // still the installed one, so a caller that came after the answer would rightly send a
      // request of its own. The answer is copied because a lambda that is not mutable cannot
      // change what it captured by value.
      a.head_delay = std::chrono::milliseconds(200);
      return a;
    });
    std::vector<std::future<Engine::RefreshResult>> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.push_back(std::async(std::launch::async, [&] { return engine->refreshShared(io, stale); }));
    }
    std::vector<Engine::RefreshResult> results;
    for (auto& f : callers) {
      ASSERT_EQ(f.wait_for(kBoundedWait), std::future_status::ready);
      results.push_back(f.get());
    }
    EXPECT_EQ(refreshRequests(server) - before, 1u);
    for (const auto& r : results) {
      EXPECT_EQ(r.kind, c.kind);
      // The code, message and status are all compared, so a queued caller gets the server's own
      // failure and not a general one.
      EXPECT_EQ(r.failure, results.front().failure);
    }
    // The 503 keeps the player signed in and the refusal signs them out, the same as for a single
    // caller.
    EXPECT_EQ(engine->isAuthenticated(), c.kind == Kind::transient);
    server.setHandler({});
  }
}

TEST_F(EngineTest, ARefreshAnswerForAnotherAccountIsRefusedAndTheSessionKept) {
  std::string stale = signIn();
  std::string before = *stored(kDid);
  server.script({json(200, sessionBody(token(kFarFuture), "refresh-bob", "did:plc:bob"))});

  auto r = engine->refreshShared(io, stale);

  // Transient although the server answered 200: an answer for another DID says nothing about this
  // refresh token, so the session stays. Status 0 goes with a failure the engine found itself.
  EXPECT_EQ(r.kind, Kind::transient);
  EXPECT_EQ(r.failure.code, "InvalidResponse");
  EXPECT_EQ(r.failure.status, 0);
  EXPECT_EQ(stored(kDid), before);
  EXPECT_FALSE(stored("did:plc:bob"));
  // Still the installed session: its own token is the stale one.
  server.script({json(200, sessionBody(token(kFarFuture), "refresh-new"))});
  EXPECT_TRUE(engine->refreshShared(io, stale).isOk());
  // The ok above could also come from a call that sent nothing. The changed entry shows that the
  // stale token was still installed and that a real refresh took place.
  EXPECT_NE(stored(kDid), before);
}

struct CodeCase {
  std::string_view code;
  bool refreshable;
};
// The match is exact: another letter case or one trailing space is enough to make a code not
// refreshable. Both spellings, "InvalidToken" and "invalid_token", count.
constexpr CodeCase kCodes[] = {
    {"ExpiredToken", true},       {"InvalidToken", true},  {"invalid_token", true},
    {"expiredtoken", false},      {"ExpiredToken ", false}, {"AuthenticationRequired", false},
    {"AuthMissing", false},       {"", false},
};

TEST(RefreshableCodes, AreExactlyTheThreeExpiredOrInvalidTokenCodes) {
  for (auto [code, refreshable] : kCodes) {
    // The status is 400 for every row, so only the code can make the difference.
    kelvarin::xrpc::ApiError e{std::string(code), "", 400};
    EXPECT_EQ(Engine::isRefreshable(e), refreshable) << code;
  }
}

// OAuth sessions can only come from the store so far.
std::string storedOauthSession(std::string_view host, std::string_view dpop_key, int64_t expires_at) {
  // Writes the stored form of a session by hand, with the OAuth part as a nested object. The
  // access token here is not a JWT and carries no expiry, so expiresAt alone decides whether a
  // restore has to refresh. Both endpoints point at the test's server, so a call to either would
  // show up in its requests.
  std::string out;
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
  const std::string_view kBadKeys[] = {"not base64!", "AAAA", "", std::string_view(
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")};  // the last decodes to 32 zero bytes
  for (std::string_view key : kBadKeys) {
    // Both entries are seeded in every round, because giving up the session deletes them.
    seed(kActiveAccount, kDid);
    // Expired a second ago, so the restore cannot simply install the session. The key is still
    // read before anything is sent, as the empty request list at the end shows.
    seed(kDid, storedOauthSession(host(), key, now() - 1));
    Outcome o = engine->restore();
    ASSERT_NE(authFailure(o), nullptr) << key;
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
  // Far from expiry, so the restore installs the session without needing a refresh that the server
  // has no answer for.
  seed(kDid, storedOauthSession(host(), kKey, kFarFuture));
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->restore()));

  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));

  // deleteSession belongs to password sessions. Other requests are allowed, such as one to the
  // revocation endpoint, and whatever becomes of them the sign-out still ends as LoggedOut with
  // both entries deleted.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.target.ends_with("deleteSession"));
  EXPECT_FALSE(engine->isAuthenticated());
  EXPECT_FALSE(stored(kDid));
  EXPECT_FALSE(stored(kActiveAccount));
}

}  // namespace
}  // namespace engine_test
