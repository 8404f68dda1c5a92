// The engine while its keychain daemon is killed, stopped or locked, by pid, on the test's own
// bus: what a sign-out leaves, whether a restarted daemon is reached again, and that the main
// thread's calls never wait on a keychain call.
#include "tests/engine/engine_fixture.hpp"
#include "tests/support/keyring_daemon.hpp"

#include <cstdio>
#include <future>
#include <thread>

namespace engine_test {
namespace {

using kelvarin::kActiveAccount;
using kelvarin::testing::KeyringDaemon;
namespace outcome = kelvarin::outcome;

constexpr auto kBoundedWait = std::chrono::seconds(30);

// One daemon for the whole binary: a test that faults it leaves a fresh, unlocked one behind.
KeyringDaemon& daemon() {
  static KeyringDaemon d;
  return d;
}

// What the next run of the game would find: read by another process, past everything this one
// remembers.
bool inKeychainForTheNextRun(std::string_view service, std::string_view account) {
  std::string command = "secret-tool lookup service '" + std::string(service) + "' account '" +
                        std::string(account) + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class KeychainFault : public EngineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon().available()) << "run inside tests/keyring/with-secret-service"; }
  void TearDown() override { EXPECT_TRUE(daemon().restart()); }
};

TEST_F(KeychainFault, SignOutThatCannotDeleteLeavesNothingToRestore) {
  struct Case {
    const char* name;
    bool (*fault)();
  };
  const Case kCases[] = {
      {"daemon killed", [] { return daemon().kill(); }},
      // A locked collection answers the delete without an error and keeps the item.
      {"collection locked", [] { return daemon().lockCollection(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    engine = makeEngine();
    signIn();
    ASSERT_TRUE(inKeychainForTheNextRun(service, kDid));
    ASSERT_TRUE(c.fault());

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(std::holds_alternative<outcome::LoggedOut>(engine->logout()));
    std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("sign-out could not delete the stored session of " + std::string(kDid)),
              std::string::npos) << warnings;
    EXPECT_FALSE(engine->isAuthenticated());

    ASSERT_TRUE(daemon().restart());
    // The keychain answers again: the first call of this process deletes what was left, and
    // nothing restores it.
    auto next = makeEngine();
    Outcome o = next->restore();
    ASSERT_NE(authFailure(o), nullptr);
    EXPECT_EQ(authFailure(o)->code, "NoStoredSession");
    EXPECT_FALSE(inKeychainForTheNextRun(service, kDid));
    EXPECT_FALSE(inKeychainForTheNextRun(service, kActiveAccount));
  }
}

TEST_F(KeychainFault, ARestartedDaemonIsReachedAgain) {
  signIn();
  ASSERT_TRUE(daemon().restart());

  auto next = makeEngine();
  EXPECT_TRUE(std::holds_alternative<outcome::Authenticated>(next->restore()));
  EXPECT_TRUE(next->hasSecureStorage());
  // The engine from before the restart stores through the new connection as well.
  signIn();
  EXPECT_TRUE(engine->hasSecureStorage());
  EXPECT_TRUE(inKeychainForTheNextRun(service, kDid));
}

TEST_F(KeychainFault, ALockedCollectionReadsAsDegradedNotAsNothingStored) {
  signIn();
  ASSERT_TRUE(daemon().lockCollection());

  auto next = makeEngine();
  Outcome o = next->restore();
  EXPECT_NE(authFailure(o), nullptr);
  EXPECT_FALSE(next->hasSecureStorage());
}

// Each job is caught inside a keychain call by a stopped daemon while the main thread calls in.
TEST_F(KeychainFault, MainThreadCallsDoNotWaitForAHungKeychain) {
  struct Case {
    const char* name;
    std::function<void(Engine&, kelvarin::io::Io&, const std::string& host, const std::string& stale)> job;
  };
  const Case kCases[] = {
      {"restore", [](Engine& e, kelvarin::io::Io&, const std::string&, const std::string&) { e.restore(); }},
      {"refresh",
       [](Engine& e, kelvarin::io::Io& io, const std::string&, const std::string& stale) {
         e.refreshShared(io, stale);
       }},
      {"sign-in",
       [](Engine& e, kelvarin::io::Io&, const std::string& host, const std::string&) {
         e.adopt(passwordSession(host, token(kFarFuture), "refresh-hung"));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    engine = makeEngine();
    std::string stale = signIn();
    server.setHandler([](const kelvarin::testing::ReceivedRequest&) {
      return json(200, sessionBody(token(kFarFuture), "refresh-new"));
    });
    daemon().stop();
    std::atomic<bool> done{false};
    auto job = std::async(std::launch::async, [&] {
      c.job(*engine, io, host(), stale);
      done = true;
    });
    // Long enough for the job to reach the daemon; the stopped daemon keeps it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_TRUE(engine->hasSecureStorage());
    engine->configure(host(), service);
    engine->isAuthenticated();
    EXPECT_FALSE(done) << "the main thread's calls returned only after the keychain call";

    daemon().resume();
    ASSERT_EQ(job.wait_for(kBoundedWait), std::future_status::ready);
    server.setHandler({});
  }
}

}  // namespace
}  // namespace engine_test
