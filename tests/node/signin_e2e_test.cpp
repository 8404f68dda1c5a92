// The node as a game drives it, through the test host, against the reference PDS on loopback and
// a throw-away Secret Service: sign-in, restore in a fresh node, sign-out, signals and ids.
#include "tests/host/host.hpp"
#include "tests/peers/peers_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kelvarin::host {
namespace {

using kelvarin::testing::PeerAccount;
using kelvarin::testing::WithPeers;

// The peers and the account are shared by the suite across all versions, while the host, the nodes
// and the keychain service belong to one test. What one test stores is therefore not seen by a
// test on another version.
class SignIn : public WithPeers<::testing::TestWithParam<EngineVersion>> {
 protected:
  static void SetUpTestSuite() {
    // The base must run first: it provides peers_, which the account is created on.
    WithPeers::SetUpTestSuite();
    alice_ = new PeerAccount(peers_->createAccount("nodealice"));
  }
  static void TearDownTestSuite() {
    // Reverse order of the setup: the account goes before the peers.
    delete alice_;
    WithPeers::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_TRUE(host.load());
    host.initialize();
  }
  void TearDown() override {
    // Nodes are freed before the library is deinitialized. The alive() check lets a test free a
    // node itself.
    for (Object* o : nodes)
      if (host.alive(o)) host.free(o);
    host.deinitializeAll();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
  }

  // A node configured for the test PDS, under a keychain service of this run's own.
  Object* node() {
    Object* o = host.create();
    // Recorded so that TearDown can free it. Tests need not clean up, even when an assertion ends
    // them early.
    nodes.push_back(o);
    host.call(o, "configure", {Value::string(peers_->pdsUrl()), Value::string(service)});
    return o;
  }
  // The next signal of `o`, pumping every 16 ms for at most 30 s.
  const Signal* next(Object* o) {
    // Counts from the signals already delivered, so older ones are not returned again: with two in
    // the list, want is 3 and the result is signals[2]. A null result means that the wait ran out.
    const size_t want = host.signals.size() + 1;
    return host.pumpUntil(o, want, 30 * 1000 / 10) ? &host.signals[want - 1] : nullptr;
  }

  static PeerAccount* alice_;
  Host host{GetParam()};
  std::vector<Object*> nodes;
  // The process id keeps parallel runs apart, and the version label keeps apart the instantiations
  // within one run.
  std::string service = "org.kelvarin.nodetest." + std::to_string(getpid()) + "." + GetParam().label();
};
PeerAccount* SignIn::alice_ = nullptr;

// Three nodes share one keychain service, so whatever the later ones know can only come from
// storage. The first signs in, the second restores that session and signs out, and the third finds
// nothing left.
TEST_P(SignIn, SignsInRestoresInAFreshNodeAndSignsOut) {
  Object* first = node();
  host.call(first, "login", {Value::string(alice_->handle), Value::string(alice_->app_password)});
  const Signal* s = next(first);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->name, "authenticated") << (s->args.empty() ? "" : s->args[0].describe());
  const Value& session = s->args.at(0);
  // The exact list, in order: any further key, such as a token, would fail here.
  EXPECT_EQ(session.keys(), (std::vector<std::string>{"did", "handle", "pds_host", "expires_at"}));
  EXPECT_EQ(session.get("did")->utf8(), alice_->did);
  EXPECT_EQ(session.get("handle")->utf8(), alice_->handle);
  EXPECT_EQ(session.get("pds_host")->utf8(), peers_->pdsUrl());
  EXPECT_GT(session.get("expires_at")->i, 0);
  EXPECT_TRUE(host.call(first, "is_authenticated").value.b);
  // The same method is checked through the engine's typed call path as well, where the boolean
  // arrives in the first return slot.
  EXPECT_EQ(host.ptrcall(first, "is_authenticated", {}).slot[0], 1);
  EXPECT_TRUE(host.call(first, "has_secure_storage").value.b);

  Object* second = node();
  // A fresh node does not pick up the stored session by itself; it stays signed out until
  // restore() has been answered.
  EXPECT_FALSE(host.call(second, "is_authenticated").value.b);
  host.call(second, "restore");
  s = next(second);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->name, "authenticated");
  EXPECT_EQ(s->args.at(0).get("did")->utf8(), alice_->did);
  EXPECT_TRUE(host.call(second, "is_authenticated").value.b);

  // Signing out must also erase the stored session, not just this node's state. The third node's
  // NoStoredSession proves it.
  host.call(second, "logout");
  s = next(second);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "logged_out");
  EXPECT_TRUE(s->args.empty());
  EXPECT_FALSE(host.call(second, "is_authenticated").value.b);

  Object* third = node();
  host.call(third, "restore");
  s = next(third);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->name, "authentication_failed");
  EXPECT_EQ(s->args.at(0).utf8(), "NoStoredSession");
  EXPECT_EQ(s->args.at(1).utf8(), "no stored session");
}

// The handle exists and only the password is wrong, so the code in the signal is the server's
// answer to a real account.
TEST_P(SignIn, AWrongPasswordIsReportedWithTheServersCode) {
  Object* o = node();
  host.call(o, "login", {Value::string(alice_->handle), Value::string("not-the-password")});
  const Signal* s = next(o);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "authentication_failed");
  ASSERT_EQ(s->args.size(), 2u) << "the HTTP status must not reach script";
  EXPECT_EQ(s->args[0].utf8(), "AuthenticationRequired");
  EXPECT_FALSE(host.call(o, "is_authenticated").value.b);
}

TEST_P(SignIn, AReloadLeavesTheNodeSignedOutWithIdsFromOne) {
  Object* o = node();
  // Asked before signing in and with no repo, so the request uses up id 1 and has its own signal,
  // apart from the login's.
  EXPECT_EQ(host.call(o, "request_get_record", {Value::string(""), Value::string("c"), Value::string("k")}).value.i, 1);
  host.call(o, "login", {Value::string(alice_->handle), Value::string(alice_->app_password)});
  const Signal* s = nullptr;
  for (int k = 0; k < 2 && (!s || s->name != "authenticated"); ++k) s = next(o);  // the request's answer may come first
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->name, "authenticated");
  ASSERT_TRUE(host.call(o, "is_authenticated").value.b);
  host.reload();
  // Although the login stored a session, the new instance must not restore it unasked.
  EXPECT_FALSE(host.call(o, "is_authenticated").value.b);
  EXPECT_EQ(host.call(o, "request_get_record", {Value::string(""), Value::string("c"), Value::string("k")}).value.i, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, SignIn,
                         ::testing::Values(EngineVersion{4, 2, 1}, EngineVersion{4, 4, 1}, EngineVersion{4, 7, 0}),
                         [](const auto& info) { return "v4_" + std::to_string(info.param.minor); });

}  // namespace
}  // namespace kelvarin::host
