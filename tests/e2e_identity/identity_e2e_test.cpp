// Sign-in identifier and read-target resolution against the reference PDS and PLC directory on
// loopback, in loopback test mode, with the directory behind a front that also answers
// resolveHandle.
#include "platform/io/io.hpp"
#include "src/engine/engine.hpp"
#include "tests/peers/directory_front.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using kelvarin::Engine;
using kelvarin::Failure;
using kelvarin::testing::DirectoryFront;
using kelvarin::testing::PeerAccount;
using kelvarin::testing::WithDirectoryFront;

constexpr std::string_view kResolveHandle = DirectoryFront::kResolveHandle;

class IdentityAgainstPds : public WithDirectoryFront {
 protected:
  IdentityAgainstPds() { engine_.configure(peers_->pdsUrl(), "dev.kelvarin.e2e.identity." + name_); }

  kelvarin::io::Io io_;
  Engine engine_{io_};
};

void expectIdentity(const Engine::IdentityResult& r, const PeerAccount& a, const std::string& pds) {
  auto* id = std::get_if<Engine::Identity>(&r);
  ASSERT_NE(id, nullptr) << std::get<Failure>(r).code << " " << std::get<Failure>(r).message;
  EXPECT_EQ(id->did, a.did);
  EXPECT_EQ(id->handle, a.handle);
  EXPECT_EQ(id->pds, pds);
}

TEST_F(IdentityAgainstPds, HandleIsResolvedThroughTheTestDirectory) {
  PeerAccount alice = account();
  engine_.setPlcDirectory(front_->url("/"));
  ASSERT_TRUE(engine_.loopbackTestMode());
  size_t asked = front_->requests(kResolveHandle);

  expectIdentity(engine_.lookupIdentity(alice.handle), alice, peers_->pdsUrl());
  EXPECT_EQ(front_->requests(kResolveHandle), asked + 1);
  // Host names ignore case: typed in capitals, the result's handle is still lower case.
  std::string shouted = alice.handle;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expectIdentity(engine_.lookupIdentity(shouted), alice, peers_->pdsUrl());
}

TEST_F(IdentityAgainstPds, DidTakesItsHandleAndPdsFromThePlcDocument) {
  PeerAccount bob = account();
  engine_.setPlcDirectory(peers_->plcUrl() + "/");
  expectIdentity(engine_.lookupIdentity(bob.did), bob, peers_->pdsUrl());

  // Read while signed out, the same account is another account's repository on its own PDS.
  auto other = engine_.resolveTarget(bob.did);
  auto* target = std::get_if<Engine::Target>(&other);
  ASSERT_NE(target, nullptr) << std::get<Failure>(other).code << " " << std::get<Failure>(other).message;
  EXPECT_EQ(target->repo, bob.did);
  EXPECT_EQ(target->foreign_host, peers_->pdsUrl());
}

TEST_F(IdentityAgainstPds, SignedInAccountsOwnHandleIsReadThroughItsSession) {
  PeerAccount carol = account();
  engine_.setPlcDirectory(peers_->plcUrl());
  auto signed_in = engine_.login(carol.handle, carol.app_password);
  ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(signed_in));

  std::string typed = " " + carol.handle + "\n";
  typed[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[1])));
  auto own = engine_.resolveTarget(typed);
  auto* target = std::get_if<Engine::Target>(&own);
  ASSERT_NE(target, nullptr) << std::get<Failure>(own).code;
  EXPECT_EQ(target->repo, carol.did);
  EXPECT_EQ(target->foreign_host, std::nullopt);

  // The sign-in identifier resolution has no such shortcut: the own handle is asked of the directory.
  engine_.setPlcDirectory(front_->url("/"));
  size_t asked = front_->requests(kResolveHandle);
  expectIdentity(engine_.lookupIdentity(carol.handle), carol, peers_->pdsUrl());
  EXPECT_EQ(front_->requests(kResolveHandle), asked + 1);
  EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::LoggedOut>(engine_.logout()));
}

}  // namespace
