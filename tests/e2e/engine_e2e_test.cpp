// The engine against the reference PDS and PLC directory on loopback, with sessions kept in the
// real Secret Service.
#include "platform/io/io.hpp"
#include "src/engine/engine.hpp"
#include "src/engine/session.hpp"
#include "src/engine/store.hpp"
#include "tests/engine/stored.hpp"
#include "tests/peers/peers_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using kelvarin::Engine;
using kelvarin::Failure;
using kelvarin::kActiveAccount;
using kelvarin::Outcome;
using kelvarin::Session;
using kelvarin::Store;
using kelvarin::testing::PeerAccount;
namespace outcome = kelvarin::outcome;

// The server's access tokens live two hours.
constexpr int64_t kAccessLifetimeS = 2 * 3600;
// Allowed difference in either direction between an expiry and now() plus the lifetime. For a
// token issued at T the check passes while the test's clock reads from T - 120 to T + 120, which
// covers the time the test itself takes.
constexpr int64_t kClockSlackS = 120;

// Unix seconds from the wall clock, since the values are compared with token expiry times; a
// steady clock has no such epoch.
int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each test gets a fresh fixture, with an engine configured for the peers' PDS and a storage
// service named after name_. The helpers read the store and the server directly, so a test can
// compare what the engine reports with what was really kept or revoked.
class EngineAgainstPds : public kelvarin::testing::WithPeers<> {
 protected:
  EngineAgainstPds() { engine_ = makeEngine(); }

  // A second engine shares only io_ and the service name with the first, not its in-memory
  // session. What it can restore therefore comes from the store, as after a restart.
  std::unique_ptr<Engine> makeEngine() {
    auto e = std::make_unique<Engine>(io_);
    e->configure(peers_->pdsUrl(), service_);
    return e;
  }

  std::optional<std::string> stored(std::string_view account) { return kelvarin::testing::stored(service_, account); }
  std::optional<Session> storedSession(std::string_view did) {
    return kelvarin::testing::storedSession(service_, did);
  }

  // What the server says to a refresh with this token: revoked tokens are refused.
  kelvarin::testing::PostAnswer refreshWith(std::string_view refresh_jwt) {
    return kelvarin::testing::postJson(peers_->pdsAddressUrl() + "/xrpc/com.atproto.server.refreshSession",
                                        "", refresh_jwt);
  }

  kelvarin::io::Io io_;
  // name_ comes from the base class, which is constructed first, so it is ready when this
  // initializer runs.
  const std::string service_ = "dev.kelvarin.e2e." + name_;
  // Declared last so that it is destroyed first, before the io_ it was built on.
  std::unique_ptr<Engine> engine_;
};

// An ASSERT in here leaves only this helper; the calling test runs on after the failure is
// recorded.
void expectFreshInfo(const Outcome& o, const PeerAccount& a, const std::string& host) {
  auto* ok = std::get_if<outcome::Authenticated>(&o);
  ASSERT_NE(ok, nullptr) << "auth_failed: " << std::get<outcome::AuthFailed>(o).failure.code
                         << " " << std::get<outcome::AuthFailed>(o).failure.message;
  EXPECT_EQ(ok->info.did, a.did);
  EXPECT_EQ(ok->info.handle, a.handle);
  EXPECT_EQ(ok->info.pds_host, host);
  // Shows that the token is new: one with an hour left would be 3600 seconds off, far beyond the
  // 120 allowed.
  EXPECT_NEAR(ok->info.expires_at, now() + kAccessLifetimeS, kClockSlackS);
}

TEST_F(EngineAgainstPds, SignInByHandleIsStoredRestoredAndSignedOut) {
  PeerAccount alice = account();

  Outcome signed_in = engine_->login(alice.handle, alice.app_password);
  expectFreshInfo(signed_in, alice, peers_->pdsUrl());
  EXPECT_TRUE(engine_->isAuthenticated());
  EXPECT_TRUE(engine_->hasSecureStorage());
  // The active account entry holds the DID, which is also the key of the session's own entry.
  EXPECT_EQ(stored(kActiveAccount), alice.did);
  // Read before the sign-out, which deletes the entry; the refresh token is needed afterwards to
  // ask the server about it.
  auto kept = storedSession(alice.did);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->handle, alice.handle);
  EXPECT_EQ(kept->pds_host, peers_->pdsUrl());

  // The next run of the game.
  auto next = makeEngine();
  expectFreshInfo(next->restore(), alice, peers_->pdsUrl());
  EXPECT_TRUE(next->isAuthenticated());

  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(next->logout()));
  EXPECT_FALSE(next->isAuthenticated());
  EXPECT_FALSE(stored(alice.did));
  EXPECT_FALSE(stored(kActiveAccount));
  // deleteSession reached the server: the refresh token no longer works.
  auto after = refreshWith(kept->refresh_jwt.view());
  EXPECT_EQ(after.status, 400) << after.body;
  EXPECT_NE(after.body.find("ExpiredToken"), std::string::npos) << after.body;
}

TEST_F(EngineAgainstPds, SignInByDid) {
  PeerAccount bob = account();
  expectFreshInfo(engine_->login(bob.did, bob.app_password), bob, peers_->pdsUrl());
  // Signing in by DID leaves the same entry as signing in by handle.
  EXPECT_EQ(stored(kActiveAccount), bob.did);
}

TEST_F(EngineAgainstPds, WrongPasswordPassesTheServersAnswerThrough) {
  PeerAccount carol = account();
  // The prefix makes the password wrong whatever the account's real one is.
  Outcome o = engine_->login(carol.handle, "not-" + carol.app_password);
  auto* failed = std::get_if<outcome::AuthFailed>(&o);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure.code, "AuthenticationRequired");
  EXPECT_EQ(failed->failure.message, "Invalid identifier or password");
  EXPECT_EQ(failed->failure.status, 401);
  EXPECT_FALSE(engine_->isAuthenticated());
  EXPECT_FALSE(stored(kActiveAccount));
}

TEST_F(EngineAgainstPds, ExpiredAccessTokenIsRefreshedAndStoredAgain) {
  PeerAccount dave = account();
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(
      engine_->login(dave.handle, dave.app_password)));
  auto real = storedSession(dave.did);
  ASSERT_TRUE(real);

  // The same session, but with an access token the server itself signed and that has expired.
  std::string expired = peers_->mintAccessToken(dave.did, now() - 60);
  // The clone keeps the real refresh token, which the server still accepts; only the access token
  // and its expiry are replaced.
  Session stale = real->clone();
  stale.access_jwt = kelvarin::Secret(expired);
  stale.expires_at = now() - 60;
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine_->adopt(std::move(stale))));

  // Passes the same access token that was just adopted, as the one to be replaced.
  auto r = engine_->refreshShared(io_, expired);
  ASSERT_TRUE(r.isOk()) << r.failure.code << " " << r.failure.message;

  auto refreshed = storedSession(dave.did);
  ASSERT_TRUE(refreshed);
  EXPECT_NE(refreshed->access_jwt.view(), expired);
  // The refresh token changes as well, so both must be stored again. real was read before the
  // refresh and still holds the old pair.
  EXPECT_NE(refreshed->refresh_jwt.view(), real->refresh_jwt.view());
  EXPECT_NEAR(refreshed->expires_at, now() + kAccessLifetimeS, kClockSlackS);
  EXPECT_TRUE(engine_->isAuthenticated());
}

TEST_F(EngineAgainstPds, RestoreRefreshesAnExpiredStoredSession) {
  PeerAccount erin = account();
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(
      engine_->login(erin.handle, erin.app_password)));
  auto real = storedSession(erin.did);
  ASSERT_TRUE(real);
  Session stale = real->clone();
  // Only the token is changed; stale.expires_at keeps its value from the sign-in, unlike in the
  // test above.
  stale.access_jwt = kelvarin::Secret(peers_->mintAccessToken(erin.did, now() - 60));
  // Overwrites the session behind the engine's back. The active account entry from the sign-in
  // stays and still points to this DID.
  Store(service_).save(erin.did, kelvarin::session::toJson(stale).view());

  auto next = makeEngine();
  expectFreshInfo(next->restore(), erin, peers_->pdsUrl());
  auto refreshed = storedSession(erin.did);
  ASSERT_TRUE(refreshed);
  // A new refresh token proves that restore did refresh, and did not just accept the stored
  // session.
  EXPECT_NE(refreshed->refresh_jwt.view(), real->refresh_jwt.view());
}

TEST_F(EngineAgainstPds, RestoreOfARevokedSessionDeletesIt) {
  PeerAccount frank = account();
  ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(
      engine_->login(frank.handle, frank.app_password)));
  auto real = storedSession(frank.did);
  ASSERT_TRUE(real);
  // Revoked behind the game's back; the stored copy now also needs a refresh.
  auto revoked = kelvarin::testing::postJson(
      peers_->pdsAddressUrl() + "/xrpc/com.atproto.server.deleteSession", "", real->refresh_jwt.view());
  // The rest means nothing unless the server really revoked the session, so the setup is asserted.
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  Session stale = real->clone();
  stale.access_jwt = kelvarin::Secret(peers_->mintAccessToken(frank.did, now() - 60));
  Store(service_).save(frank.did, kelvarin::session::toJson(stale).view());

  // The temporary engine is gone after this line; the outcome is a value of its own and can still
  // be read.
  Outcome o = makeEngine()->restore();
  auto* failed = std::get_if<outcome::AuthFailed>(&o);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure.code, "ExpiredToken");
  EXPECT_EQ(failed->failure.status, 400);
  // A refused refresh token cannot work again, so both the session and the active account entry
  // must go.
  EXPECT_FALSE(stored(frank.did));
  EXPECT_FALSE(stored(kActiveAccount));
}

}  // namespace
