// A whole OAuth life against the reference PDS on loopback, in loopback test mode: sign-in
// through its real sign-in page in headless Chromium (sign-in.js), a record written and read
// with DPoP-bound tokens, a refresh, and sign-out revoking the refresh token. The directory sits
// behind a front that also answers resolveHandle.
#include "platform/io/io.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/engine.hpp"
#include "src/engine/session.hpp"
#include "tests/engine/stored.hpp"
#include "tests/peers/browser_sign_in.hpp"
#include "tests/peers/directory_front.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using kelvarin::Engine;
using kelvarin::Failure;
using kelvarin::Outcome;
using kelvarin::Session;
using kelvarin::testing::PeerAccount;
using kelvarin::testing::queryParam;
using kelvarin::testing::signInInBrowser;
using kelvarin::testing::WithDirectoryFront;
namespace outcome = kelvarin::outcome;
using Kind = Engine::RefreshResult::Kind;

// Without a port: the server then accepts the loopback redirect on any port.
constexpr std::string_view kRedirect = "http://127.0.0.1/callback";
constexpr std::string_view kCollection = "dev.kelvarin.note";

std::string note(std::string_view text) {
  return R"({"$type":"dev.kelvarin.note","text":")" + std::string(text) + R"(","createdAt":"2027-01-01T00:00:00.000Z"})";
}

std::string describe(const Outcome& o) {
  if (auto* f = std::get_if<outcome::AuthFailed>(&o)) return "auth_failed " + f->failure.code + ": " + f->failure.message;
  if (auto* f = std::get_if<outcome::RequestFailed>(&o))
    return "request_failed " + f->failure.code + ": " + f->failure.message + " " + std::to_string(f->failure.status);
  return "outcome " + std::to_string(o.index());
}

class OAuthAgainstPds : public WithDirectoryFront {
 protected:
  OAuthAgainstPds() {
    engine_.configure(peers_->pdsUrl(), service_);
    engine_.setPlcDirectory(front_->url(""));
  }

  std::optional<Session> storedSession(std::string_view did) {
    return kelvarin::testing::storedSession(service_, did);
  }

  kelvarin::io::Io io_;
  std::string service_ = "dev.kelvarin.e2e.oauth." +
                         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  Engine engine_{io_};
};


TEST_F(OAuthAgainstPds, SignInInTheBrowserThenWriteReadRefreshAndRevoke) {
  PeerAccount alice = peers_->createAccount("oauthalice");

  Outcome begun = engine_.oauthBegin("@" + alice.handle, "", kRedirect, "");
  auto* url = std::get_if<outcome::OAuthUrl>(&begun);
  ASSERT_NE(url, nullptr) << describe(begun);
  EXPECT_TRUE(url->url.starts_with(peers_->pdsUrl())) << url->url;

  std::string problem;
  const std::string back = signInInBrowser(url->url, std::string(kRedirect), alice.handle, alice.password, problem);
  ASSERT_FALSE(back.empty()) << problem;
  ASSERT_TRUE(back.starts_with(kRedirect)) << back;
  EXPECT_EQ(queryParam(back, "state"), queryParam(url->url, "state"));
  Outcome signed_in = engine_.oauthComplete(queryParam(back, "code"), queryParam(back, "state"), queryParam(back, "iss"));
  auto* auth = std::get_if<outcome::Authenticated>(&signed_in);
  ASSERT_NE(auth, nullptr) << describe(signed_in);
  EXPECT_EQ(auth->info.did, alice.did);
  EXPECT_EQ(auth->info.handle, alice.handle);
  EXPECT_EQ(auth->info.pds_host, peers_->pdsUrl());

  auto first = storedSession(alice.did);
  ASSERT_TRUE(first && first->oauth);
  EXPECT_EQ(first->kind, kelvarin::session::Kind::oauth);
  EXPECT_EQ(first->oauth->issuer, peers_->pdsUrl());
  EXPECT_NE(first->oauth->scope.find("atproto"), std::string::npos);
  EXPECT_FALSE(first->oauth->revocation_endpoint.empty());

  Outcome created = engine_.createRecord(kCollection, "first", "", note("signed in with OAuth"));
  ASSERT_TRUE(std::holds_alternative<outcome::Record>(created)) << describe(created);
  Outcome read = engine_.getRecord("", kCollection, "first");
  ASSERT_TRUE(std::holds_alternative<outcome::Record>(read)) << describe(read);
  EXPECT_NE(std::get<outcome::Record>(read).json.find("signed in with OAuth"), std::string::npos);

  // The installed session's refresh: new tokens, stored for the next run.
  Engine::RefreshResult refreshed = engine_.refreshShared(io_, first->access_jwt.view());
  ASSERT_EQ(refreshed.kind, Kind::ok) << refreshed.failure.code << ": " << refreshed.failure.message;
  auto second = storedSession(alice.did);
  ASSERT_TRUE(second && second->oauth);
  EXPECT_NE(second->access_jwt.view(), first->access_jwt.view());
  EXPECT_NE(second->refresh_jwt.view(), first->refresh_jwt.view());
  EXPECT_EQ(second->oauth->dpop_key, first->oauth->dpop_key);
  Outcome after_refresh = engine_.getRecord("", kCollection, "first");
  EXPECT_TRUE(std::holds_alternative<outcome::Record>(after_refresh)) << describe(after_refresh);

  // The next run of the game restores the stored OAuth session and reads with it.
  {
    Engine next(io_);
    next.configure(peers_->pdsUrl(), service_);
    next.setPlcDirectory(front_->url(""));
    Outcome restored = next.restore();
    ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(restored)) << describe(restored);
    Outcome again = next.getRecord("", kCollection, "first");
    EXPECT_TRUE(std::holds_alternative<outcome::Record>(again)) << describe(again);
  }

  // Sign-out revokes the refresh token: a refresh with it is refused for good afterwards.
  EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine_.logout()));
  EXPECT_FALSE(engine_.isAuthenticated());
  Session copy = second->clone();
  Engine::RefreshResult revoked = engine_.refreshOauth(io_, copy);
  EXPECT_EQ(revoked.kind, Kind::terminal) << revoked.failure.code << ": " << revoked.failure.message;
}

}  // namespace
