// Sign-in identifier and read-target resolution against the reference PDS and PLC directory on
// loopback, in loopback test mode. The reference directory serves DID documents only, so a small
// front stands in for a test directory that also answers resolveHandle: it passes that query to
// the PDS and everything else to the PLC directory.
#include "platform/io/io.hpp"
#include "src/core/engine.hpp"
#include "tests/peers/peers.hpp"
#include "tests/support/http_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

namespace {

using kelvarin::Engine;
using kelvarin::Failure;
using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;
using kelvarin::testing::PeerAccount;
using kelvarin::testing::Peers;
using kelvarin::testing::ReceivedRequest;

constexpr std::string_view kResolveHandle = "/xrpc/com.atproto.identity.resolveHandle";
constexpr long kForwardTimeoutS = 10;

size_t collect(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// One GET to a loopback peer; a failed transfer answers 502.
Answer forward(const std::string& url) {
  std::string body;
  long status = 502;
  CURL* curl = curl_easy_init();
  if (!curl) return Answer::withStatus(502);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kForwardTimeoutS);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return Answer::withStatus(static_cast<int>(status), std::move(body)).header("Content-Type", "application/json");
}

class IdentityAgainstPds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers_ = Peers::start().release();
    front_ = new HttpServer();
    front_->setHandler([](const ReceivedRequest& request) {
      const std::string& base = request.target.starts_with(kResolveHandle) ? peers_->pdsAddressUrl() : peers_->plcUrl();
      return forward(base + request.target);
    });
  }
  static void TearDownTestSuite() {
    delete front_;
    front_ = nullptr;
    delete peers_;
    peers_ = nullptr;
  }

  IdentityAgainstPds() {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    engine_.configure(peers_->pdsUrl(), "dev.kelvarin.e2e.identity." + name_);
  }

  // A fresh account per test; handles are at most 18 characters before ".test".
  PeerAccount account() { return peers_->createAccount(name_.substr(0, 18)); }

  // The front's requests so far whose target starts with `prefix`.
  static size_t frontRequests(std::string_view prefix) {
    size_t n = 0;
    for (const ReceivedRequest& r : front_->requests()) n += r.target.starts_with(prefix) ? 1 : 0;
    return n;
  }

  static Peers* peers_;
  static HttpServer* front_;
  kelvarin::io::Io io_;
  Engine engine_{io_};
  std::string name_;
};

Peers* IdentityAgainstPds::peers_ = nullptr;
HttpServer* IdentityAgainstPds::front_ = nullptr;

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
  size_t asked = frontRequests(kResolveHandle);

  expectIdentity(engine_.lookupIdentity(alice.handle), alice, peers_->pdsUrl());
  EXPECT_EQ(frontRequests(kResolveHandle), asked + 1);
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
  size_t asked = frontRequests(kResolveHandle);
  expectIdentity(engine_.lookupIdentity(carol.handle), carol, peers_->pdsUrl());
  EXPECT_EQ(frontRequests(kResolveHandle), asked + 1);
  EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::LoggedOut>(engine_.logout()));
}

}  // namespace
