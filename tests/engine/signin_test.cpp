// Password sign-in, restore and sign-out against a scripted loopback server and the real
// Secret Service.
#include "tests/engine/engine_fixture.hpp"

#include "src/engine/failure.hpp"

namespace engine_test {
namespace {

using kelvarin::Failure;
using kelvarin::kActiveAccount;
namespace outcome = kelvarin::outcome;

// Drives an engine through password sign-in, restore and sign-out, and checks the outcome it
// returns, the requests the loopback server received and the entries left in the Secret Service.
// Answers are scripted before the call that uses them, and server.requests() is then read as the
// log of what was sent. A stored session takes two entries: kActiveAccount holds a DID, and that
// DID names the entry with the session's JSON. Restore and sign-out follow this pointer, so the
// tests often check both entries together. The host check comes first, as a table run against a
// plain function.
constexpr std::string_view kMustStart =
    "pds_host must start with https:// (or http://127.0.0.1 for local testing)";
constexpr std::string_view kPlaintext = "refusing plaintext http:// to a non-loopback host";

struct HostCase {
  std::string_view host;
  // No value means the host is accepted; otherwise this is the exact message expected.
  std::optional<std::string_view> problem;
};
const HostCase kHosts[] = {
    {"https://pds.example", std::nullopt},
    {"https://", std::nullopt},
    {"http://127.0.0.1", std::nullopt},
    {"http://127.0.0.1:2583/", std::nullopt},
    {"http://localhost:2583", std::nullopt},
    {"http://localhost/", std::nullopt},
    {"http://[::1]", std::nullopt},
    {"http://[::1]:8080", std::nullopt},
    {"http://localhost.example.com", kPlaintext},
    {"http://localhostx", kPlaintext},
    {"http://127.0.0.10", kPlaintext},
    {"http://127.0.0.2", kPlaintext},
    {"http://192.168.1.10", kPlaintext},
    {"http://10.0.0.1:80", kPlaintext},
    {"http://[::2]", kPlaintext},
    {"http://", kPlaintext},
    // User info before another host must not pass as loopback.
    {"http://localhost:80@pds.example", kPlaintext},
    {"http://127.0.0.1:@pds.example/", kPlaintext},
    {"HTTP://127.0.0.1", kMustStart},
    {"Https://pds.example", kMustStart},
    {"ftp://127.0.0.1", kMustStart},
    {"127.0.0.1:2583", kMustStart},
    {"", kMustStart},
};

TEST(HostCheck, AcceptsHttpsAndOnlyTheThreeLoopbackFormsOfHttp) {
  // Comparing the optionals tests acceptance and the exact message in one step, and the streamed
  // host names the failing row.
  for (const auto& c : kHosts) EXPECT_EQ(kelvarin::hostProblem(c.host), c.problem) << c.host;
}

TEST_F(EngineTest, ConfigureTrimsBlanksAndLineFeedsButKeepsATrailingSlash) {
  // Spaces, tabs, CR and LF go from both ends. The slash before them is part of the host text and
  // has to survive.
  engine->configure(" \t http://127.0.0.1:2583/ \r\n", "");
  EXPECT_EQ(engine->hostCopy(), "http://127.0.0.1:2583/");
  engine->configure("https://pds.example", "");
  EXPECT_EQ(engine->hostCopy(), "https://pds.example");
}

TEST_F(EngineTest, FreshEngineUsesThePublicServiceAndIsSignedOut) {
  // A second engine is needed because the fixture's own is already configured with the loopback
  // server's address.
  Engine fresh(io);
  EXPECT_EQ(fresh.hostCopy(), kelvarin::kDefaultPdsHost);
  EXPECT_FALSE(fresh.isAuthenticated());
}

TEST_F(EngineTest, SignInRefusesAnUnsafeHostBeforeSendingAnything) {
  // A private network address is still not loopback, so plain http to it gets the kPlaintext
  // message. The status is 0 because there was no answer to take one from.
  engine->configure("http://192.168.1.10:" + std::to_string(server.port()), "");
  Outcome o = engine->login(kHandle, "app-password");
  ASSERT_NE(authFailure(o), nullptr);
  EXPECT_EQ(*authFailure(o), (Failure{"InvalidConfiguration", std::string(kPlaintext), 0}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EngineTest, SignInWithoutIdentifierOrPasswordSendsNothing) {
  // Each pair leaves one half empty. Only emptiness counts: a password of three blanks is accepted
  // in the next test.
  const std::pair<std::string_view, std::string_view> kMissing[] = {{"alice.test", ""}, {"", "pw"}};
  for (auto [identifier, password] : kMissing) {
    Outcome o = engine->login(identifier, password);
    ASSERT_NE(authFailure(o), nullptr);
    EXPECT_EQ(*authFailure(o),
              (Failure{"InvalidRequest", "identifier and password are required", 0}));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EngineTest, SignInInstallsAndStoresTheSession) {
  // The expiry is put only inside the access token, so finding exp in the session info below
  // proves that it was read from the token.
  int64_t exp = now() + 7200;
  std::string access = token(exp);
  server.script({json(200, sessionBody(access, "refresh-1"))});

  Outcome o = engine->login(kHandle, "   ");  // blanks are a password like any other

  auto* ok = std::get_if<outcome::Authenticated>(&o);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->info, (kelvarin::SessionInfo{std::string(kDid), std::string(kHandle), host(), exp}));
  EXPECT_TRUE(engine->isAuthenticated());

  auto requests = server.requests();
  // This has to be an ASSERT, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/xrpc/com.atproto.server.createSession");
  // The blanks arrive untrimmed, unlike those around a configured host.
  EXPECT_EQ(requests[0].body, R"({"identifier":"alice.test","password":"   "})");
  EXPECT_FALSE(requests[0].header("Authorization"));

  EXPECT_EQ(stored(kActiveAccount), kDid);
  // The entry must match the serializer's text byte for byte, so a change in the stored format has
  // to go through session::toJson.
  EXPECT_EQ(stored(kDid), kelvarin::session::toJson(passwordSession(host(), access, "refresh-1")).view());
}

TEST_F(EngineTest, SessionKeepsTheHostAsConfiguredWhileRequestsDropItsTrailingSlash) {
  // Joined as it stands to a path that begins with a slash, this host would give "///xrpc/...".
  // The request must drop both slashes while the session info keeps them.
  std::string with_slash = host() + "//";
  engine->configure(with_slash, "");
  server.script({json(200, sessionBody(token(kFarFuture), "refresh-1"))});

  Outcome o = engine->login(kHandle, "app-password");

  auto* ok = std::get_if<outcome::Authenticated>(&o);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->info.pds_host, with_slash);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/xrpc/com.atproto.server.createSession");
}

TEST_F(EngineTest, SignInPassesTheServersRefusalThrough) {
  server.script({envelope(401, "AuthenticationRequired", "Invalid identifier or password")});
  Outcome o = engine->login(kHandle, "wrong");
  ASSERT_NE(authFailure(o), nullptr);
  // Code, message and status all come from the server's envelope, unlike the engine's own
  // failures, which carry status 0.
  EXPECT_EQ(*authFailure(o),
            (Failure{"AuthenticationRequired", "Invalid identifier or password", 401}));
  EXPECT_FALSE(engine->isAuthenticated());
  // Without an active entry, the next run has nothing to restore from a refused sign-in.
  EXPECT_FALSE(stored(kActiveAccount));
}

TEST_F(EngineTest, SignInAnswerWithoutRefreshTokenIsAnUnexpectedBody) {
  // The status is 200 and the JSON is valid, but refreshJwt is absent. The failure reports status
  // 0 rather than 200, because the server refused nothing.
  server.script({json(200, R"({"did":"did:plc:x","handle":"x.test","accessJwt":"a"})")});
  Outcome o = engine->login(kHandle, "app-password");
  ASSERT_NE(authFailure(o), nullptr);
  EXPECT_EQ(*authFailure(o),
            (Failure{"InvalidResponse", "createSession returned an unexpected body", 0}));
  EXPECT_FALSE(engine->isAuthenticated());
}

TEST_F(EngineTest, SignInThatCannotReachTheServerIsANetworkError) {
  server.script({Answer::reset()});
  Outcome o = engine->login(kHandle, "app-password");
  ASSERT_NE(authFailure(o), nullptr);
  EXPECT_EQ(authFailure(o)->code, "NetworkError");
  // The text comes from the transport, so the test asks only that there is some.
  EXPECT_FALSE(authFailure(o)->message.empty());
  EXPECT_EQ(authFailure(o)->status, 0);
}

TEST_F(EngineTest, SecondSignInReplacesTheFirstSession) {
  signIn();
  std::string second = token(kFarFuture);
  server.script({json(200, sessionBody(second, "refresh-2", "did:plc:bob", "bob.test"))});
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->login("bob.test", "pw")));
  EXPECT_EQ(stored(kActiveAccount), "did:plc:bob");
  // Only a refresh for bob's token reaches the server: his session is the installed one.
  server.script({json(200, sessionBody(token(kFarFuture), "refresh-3", "did:plc:bob", "bob.test"))});
  EXPECT_TRUE(engine->refreshShared(io, second).isOk());
  // One request from signIn, one for bob's sign-in and one for the refresh.
  EXPECT_EQ(server.requests().size(), 3u);
}

// Restore

TEST_F(EngineTest, RestoreWithoutAStoredSessionSaysSo) {
  Outcome nothing = engine->restore();
  ASSERT_NE(authFailure(nothing), nullptr);
  EXPECT_EQ(*authFailure(nothing), (Failure{"NoStoredSession", "no stored session", 0}));

  seed(kActiveAccount, kDid);  // names an account whose entry is gone
  // A pointer to a missing entry gives the same failure as no pointer at all, so callers need not
  // tell the two apart.
  Outcome dangling = engine->restore();
  ASSERT_NE(authFailure(dangling), nullptr);
  EXPECT_EQ(*authFailure(dangling), (Failure{"NoStoredSession", "no stored session", 0}));
  EXPECT_FALSE(engine->isAuthenticated());
}

TEST_F(EngineTest, RestoreLeavesADamagedEntryInPlace) {
  // The JSON breaks off after a key, so it cannot be parsed.
  constexpr std::string_view kDamaged = R"({"did":"did:plc:alice","handle":)";
  seed(kActiveAccount, kDid);
  seed(kDid, kDamaged);
  Outcome o = engine->restore();
  ASSERT_NE(authFailure(o), nullptr);
  EXPECT_EQ(*authFailure(o), (Failure{"NoStoredSession", "stored session is corrupt", 0}));
  // A damaged entry shares its code with a missing one and differs only in the message. Both
  // entries stay, in contrast to a refresh the server refuses, which deletes them.
  EXPECT_EQ(stored(kDid), kDamaged);
  EXPECT_EQ(stored(kActiveAccount), kDid);
}

TEST_F(EngineTest, RestoreOfAFreshSessionSendsNothing) {
  // An hour left is well outside the one-minute margin that triggers a refresh during restore.
  int64_t exp = now() + 3600;
  seedSession(passwordSession(host(), token(exp), "refresh-1"));
  Outcome o = engine->restore();
  auto* ok = std::get_if<outcome::Authenticated>(&o);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->info, (kelvarin::SessionInfo{std::string(kDid), std::string(kHandle), host(), exp}));
  EXPECT_TRUE(engine->isAuthenticated());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EngineTest, RestoredSessionWithoutHostTakesTheConfiguredOne) {
  seed(kActiveAccount, kDid);
  // The two literals join into one JSON object that holds no host, so restore has to fall back on
  // the configured one.
  seed(kDid, R"({"did":"did:plc:alice0000000000000000000","handle":"alice.test",)"
             R"("accessJwt":"opaque","refreshJwt":"r"})");
  Outcome o = engine->restore();
  auto* ok = std::get_if<outcome::Authenticated>(&o);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->info.pds_host, host());
  EXPECT_EQ(ok->info.expires_at, 0);  // an unreadable token is never refreshed ahead of time
}

TEST_F(EngineTest, RestoreRefreshesASessionThatExpiresWithinAMinuteAndStoresTheNewOne) {
  // With 30 seconds left the token still works but falls inside the margin, so restore must
  // refresh before it reports success.
  seedSession(passwordSession(host(), token(now() + 30), "refresh-old"));
  int64_t exp = now() + 7200;
  std::string fresh = token(exp);
  server.script({json(200, sessionBody(fresh, "refresh-new"))});

  Outcome o = engine->restore();

  auto* ok = std::get_if<outcome::Authenticated>(&o);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->info.expires_at, exp);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/xrpc/com.atproto.server.refreshSession");
  // The refresh token goes in the header, not the access token that is about to expire.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer refresh-old");
  EXPECT_EQ(requests[0].body, "");  // no input: see engine_internal.hpp
  // The store must hold both new tokens; if refresh-old stayed there, the next run would send a
  // token that has already been exchanged.
  EXPECT_EQ(stored(kDid), kelvarin::session::toJson(passwordSession(host(), fresh, "refresh-new")).view());
}

struct RestoreRefreshCase {
  const char* name;
  Answer answer;
  Failure failure;  // empty message: any (the transport's error name)
  // True when both the session and the active entry must survive the failure.
  bool entries_kept;
};

TEST_F(EngineTest, RestoreRefreshFailureKeepsTheEntriesUnlessTheServerRefused) {
  // A 400 or 401 means the refresh token is no longer accepted, so the entries go. A 502, a reset
  // or a malformed 200 says nothing about the token, so the entries stay and a later restore can
  // try again.
  const RestoreRefreshCase kCases[] = {
      {"401 refusal", envelope(401, "AuthenticationRequired", "Token has been revoked"),
       {"AuthenticationRequired", "Token has been revoked", 401}, false},
      {"400 refusal", envelope(400, "ExpiredToken", "Token has expired"),
       {"ExpiredToken", "Token has expired", 400}, false},
      {"server failure", envelope(502, "UpstreamFailure", "try later"),
       {"UpstreamFailure", "try later", 502}, true},
      {"network failure", Answer::reset(), {"NetworkError", "", 0}, true},
      {"unexpected body", json(200, R"({"did":"x"})"),
       {"InvalidResponse", "refreshSession returned an unexpected body", 0}, true},
  };
  // One engine serves all the rows, so what it remembers of a refused token carries over from row
  // to row.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A refresh token of its own per case: one the server has refused is never sent again.
    Session s = passwordSession(host(), token(now() + 10), std::string("refresh-") + c.name);
    std::string json_text(kelvarin::session::toJson(s).view());
    // Seeded anew in each round, because a refusal in the row before has deleted both entries.
    seedSession(s);
    server.script({c.answer});

    Outcome o = engine->restore();

    ASSERT_NE(authFailure(o), nullptr);
    EXPECT_EQ(authFailure(o)->code, c.failure.code);
    if (!c.failure.message.empty()) {
      EXPECT_EQ(authFailure(o)->message, c.failure.message);
    }
    EXPECT_EQ(authFailure(o)->status, c.failure.status);
    // This holds for kept entries too: a restore that fails installs no session, even when a later
    // one could succeed.
    EXPECT_FALSE(engine->isAuthenticated());
    if (c.entries_kept) {
      EXPECT_EQ(stored(kDid), json_text);
      EXPECT_EQ(stored(kActiveAccount), kDid);
    } else {
      EXPECT_FALSE(stored(kDid));
      EXPECT_FALSE(stored(kActiveAccount));
    }
  }
}

// Sign-out

TEST_F(EngineTest, SignOutDeletesTheServerSessionAndBothEntries) {
  signIn();
  server.script({json(200, "")});

  Outcome o = engine->logout();

  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(o));
  EXPECT_FALSE(engine->isAuthenticated());
  auto requests = server.requests();
  // Request 0 is the sign-in and request 1 the deletion.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/xrpc/com.atproto.server.deleteSession");
  EXPECT_EQ(requests[1].body, "");
  // Must be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(requests[1].header("Authorization"));
  // The prefix is enough to show that the refresh token was sent and not the access token.
  EXPECT_TRUE(requests[1].header("Authorization")->starts_with("Bearer refresh-"));
  EXPECT_FALSE(stored(kDid));
  EXPECT_FALSE(stored(kActiveAccount));
}

TEST_F(EngineTest, SignOutSucceedsWhateverTheServerSays) {
  const Answer kAnswers[] = {envelope(500, "InternalServerError", "boom"), Answer::reset()};
  for (const auto& answer : kAnswers) {
    // Each round needs its own sign-in, since the logout before it left the engine signed out.
    signIn();
    server.script({answer});
    EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));
    EXPECT_FALSE(engine->isAuthenticated());
    EXPECT_FALSE(stored(kDid));
    EXPECT_FALSE(stored(kActiveAccount));
  }
}

TEST_F(EngineTest, SignOutWhileSignedOutDeletesWhatActiveNames) {
  // This fills only the store; the engine itself holds no session, so logout sends no request and
  // works from the active entry alone.
  seedSession(passwordSession(host(), token(kFarFuture), "refresh-1"));
  // An entry that the active one does not name must be left alone.
  seed("did:plc:other", "kept");

  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));

  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(stored(kDid));
  EXPECT_FALSE(stored(kActiveAccount));
  EXPECT_EQ(stored("did:plc:other"), "kept");
  // Nothing stored at all is no failure either.
  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));
}

TEST_F(EngineTest, ReleasingTheEngineKeepsTheStoredSessionForTheNextRun) {
  signIn();
  // The first engine is gone before the second starts, so the store is the only way for the
  // session to pass between them.
  engine.reset();
  auto next = makeEngine();
  EXPECT_TRUE(std::holds_alternative<outcome::Authenticated>(next->restore()));
  EXPECT_EQ(server.requests().size(), 1u);  // only the sign-in: nothing revoked
}

TEST_F(EngineTest, StaysSignedInAfterTheTokensHaveExpired) {
  Session s = passwordSession(host(), token(now() - 3600), "refresh-1");
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine->adopt(std::move(s))));
  // Being authenticated means that a session is installed, not that its access token is still
  // valid. Here the token expired an hour ago, and adopting the session did not trigger a refresh.
  EXPECT_TRUE(engine->isAuthenticated());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace engine_test
