// A whole OAuth life against the reference PDS on loopback, in loopback test mode: sign-in
// through its real sign-in page in headless Chromium (sign-in.js), a record written and read
// with DPoP-bound tokens, a refresh, and sign-out revoking the refresh token. The directory sits
// behind a front that also answers resolveHandle.
#include "platform/io/io.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/engine.hpp"
#include "src/engine/session.hpp"
#include "tests/engine/stored.hpp"
#include "tests/peers/directory_front.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using kelvarin::Engine;
using kelvarin::Failure;
using kelvarin::Outcome;
using kelvarin::Session;
using kelvarin::testing::PeerAccount;
using kelvarin::testing::WithDirectoryFront;
namespace outcome = kelvarin::outcome;
using Kind = Engine::RefreshResult::Kind;

// Without a port: the server then accepts the loopback redirect on any port.
constexpr std::string_view kRedirect = "http://127.0.0.1/callback";
constexpr std::string_view kCollection = "dev.kelvarin.note";
// The driver ends itself sooner; this only guards against one that hangs.
constexpr auto kDriverDeadline = std::chrono::seconds(120);

// Runs the browser driver and answers what it printed, or empty (with a test failure).
std::string runDriver(const std::vector<std::string>& args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("NODE_PATH=")) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string("NODE_PATH=") + KELVARIN_PEERS_MODULES);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text = {"node", KELVARIN_SIGNIN_DRIVER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start node";
    return {};
  }

  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + kDriverDeadline;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timed_out) kill(pid, SIGKILL);  // the one process this test started
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(timed_out) << "the browser driver did not finish";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the browser driver failed (see its stderr)";
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
  return printed;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// A query parameter of `url`, decoded; empty when absent.
std::string queryParam(std::string_view url, std::string_view name) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = url.substr(q + 1, url.find('#') - q - 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    query = pair.size() == query.size() ? std::string_view{} : query.substr(pair.size() + 1);
  }
  return {};
}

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

  const std::string back = runDriver({url->url, std::string(kRedirect), alice.handle, alice.password});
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
