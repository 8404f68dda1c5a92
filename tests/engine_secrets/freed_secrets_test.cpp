// Tokens never outlive their use in memory: every block the process frees is searched for a
// marker that only the peer's answers carry (the server runs in a child process, so its own
// copies are not ours). Sign-in, refresh, sign-out, restore and the OAuth token and PAR exchanges
// each run against answers sent plain, chunked, gzip, zstd and over TLS.
#include "platform/base64.hpp"
#include "platform/io/io.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/secret.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "src/engine/engine.hpp"
#include "src/engine/oauth_par.hpp"
#include "src/engine/oauth_token.hpp"
#include "src/engine/session.hpp"
#include "src/engine/store.hpp"
#include "tests/support/freed_marker.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/test_ca.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using kelvarin::Engine;
using kelvarin::Outcome;
using kelvarin::Secret;
using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;
using kelvarin::testing::ReceivedRequest;
namespace freed = kelvarin::testing::freed;

// Only in the peer's answers and in this constant: never on this process's heap unless the code
// under test put it there.
constexpr std::string_view kMarker = "Qm7Zx4Lr9Kt2Wp8Vn3Hs6Jd1Fy5Bc0Xe";
constexpr std::string_view kDid = "did:plc:alice0000000000000000000";
constexpr std::string_view kHandle = "alice.test";
// A claim long past: a restored session is refreshed at once.
constexpr std::string_view kAccessHead = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjEwMDB9.access";
constexpr std::string_view kRefreshHead = "refresh.";

enum class Wire : size_t { plain, chunked, gzip, zstd, tls };
constexpr std::array kWires = {Wire::plain, Wire::chunked, Wire::gzip, Wire::zstd, Wire::tls};
constexpr std::string_view kWireNames[] = {"plain", "chunked", "gzip", "zstd", "tls"};

Secret accessToken() {
  Secret t(kAccessHead);
  t.append(kMarker);
  return t;
}

// ---- the peer, in the child process ----

std::string gzip(std::string_view text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// As a server streams it: no content size in the frame, so the decoder keeps its own window.
std::string zstd(std::string_view text) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer in{text.data(), text.size(), 0};
  ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
  out.resize(o.pos);
  ZSTD_freeCCtx(cctx);
  return out;
}

std::string sessionAnswer() {
  std::string access = std::string(kAccessHead) + std::string(kMarker);
  std::string refresh = std::string(kRefreshHead) + std::string(kMarker);
  std::string body;
  kelvarin::json::Writer<std::string>(body)
      .beginObject()
      .member("did", kDid)
      .member("handle", kHandle)
      .member("accessJwt", access)
      .member("refreshJwt", refresh)
      // After the tokens, enough to make a collecting buffer grow more than once.
      .member("didDoc", std::string(20000, 'd'))
      .endObject();
  return body;
}

std::string answerFor(std::string_view target) {
  if (target.ends_with("createSession") || target.ends_with("refreshSession")) return sessionAnswer();
  if (target.ends_with("deleteSession")) return "";
  std::string secret = "tok." + std::string(kMarker);
  if (target == "/oauth/token") {
    return R"({"access_token":")" + secret + R"(","token_type":"DPoP","refresh_token":")" + secret +
           R"(","scope":"atproto","sub":")" + std::string(kDid) + R"(","expires_in":3600})";
  }
  if (target == "/oauth/par") {
    return R"({"request_uri":"urn:ietf:params:oauth:request_uri:r1","expires_in":60,"code":")" + secret + R"("})";
  }
  return "{}";
}

Answer encoded(Wire wire, std::string body) {
  switch (wire) {
    case Wire::plain:
    case Wire::tls: return Answer::ok(std::move(body)).header("Content-Type", "application/json");
    case Wire::chunked:
      return Answer::ok(std::move(body))
          .header("Content-Type", "application/json")
          .asChunked()
          .inPieces(1000, std::chrono::milliseconds(0));
    case Wire::gzip:
      // As the reference PDS answers: gzip, chunked; in pieces, so that the decoder keeps a window.
      return Answer::ok(gzip(body))
          .header("Content-Type", "application/json")
          .header("Content-Encoding", "gzip")
          .asChunked()
          .inPieces(300, std::chrono::milliseconds(1));
    case Wire::zstd:
      return Answer::ok(zstd(body))
          .header("Content-Type", "application/json")
          .header("Content-Encoding", "zstd")
          .inPieces(300, std::chrono::milliseconds(1));
  }
  return Answer::withStatus(500);
}

[[noreturn]] void servePeers(int ports_fd, int control_fd, const kelvarin::testing::LeafCert& cert) {
  std::vector<std::unique_ptr<HttpServer>> servers;
  std::array<uint16_t, kWires.size()> ports{};
  for (Wire wire : kWires) {
    auto server = wire == Wire::tls ? std::make_unique<HttpServer>(cert) : std::make_unique<HttpServer>();
    server->setHandler([wire](const ReceivedRequest& r) { return encoded(wire, answerFor(r.target)); });
    ports[static_cast<size_t>(wire)] = server->port();
    servers.push_back(std::move(server));
  }
  (void)!write(ports_fd, ports.data(), sizeof ports);
  char byte;
  while (read(control_fd, &byte, 1) > 0) {
  }
  _exit(0);  // no destructors: the test CA's files belong to the parent
}

class Peers : public ::testing::Environment {
 public:
  void SetUp() override {
    auto& ca = kelvarin::testing::sharedCa();
    ca.trustInThisProcess();
    const auto cert = ca.issueLocalhost();
    int ports_pipe[2], control_pipe[2];
    ASSERT_EQ(pipe(ports_pipe), 0);
    ASSERT_EQ(pipe(control_pipe), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(ports_pipe[0]);
      close(control_pipe[1]);
      servePeers(ports_pipe[1], control_pipe[0], cert);
    }
    close(ports_pipe[1]);
    close(control_pipe[0]);
    control_ = control_pipe[1];
    ASSERT_EQ(read(ports_pipe[0], ports_.data(), sizeof ports_), static_cast<ssize_t>(sizeof ports_));
    close(ports_pipe[0]);
    freed::arm(kMarker);
  }

  void TearDown() override {
    freed::disarm();
    if (control_ >= 0) close(control_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  static std::string host(Wire wire) {
    const bool tls = wire == Wire::tls;
    return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") +
           std::to_string(ports_[static_cast<size_t>(wire)]);
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  static inline std::array<uint16_t, kWires.size()> ports_{};
};

const auto* const kPeers = ::testing::AddGlobalTestEnvironment(new Peers);

// ---- the cases ----

class FreedSecrets : public ::testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    service_ = "dev.kelvarin.test.freed." + std::string(kWireNames[static_cast<size_t>(GetParam())]) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : service_)
      if (c == '/') c = '.';
    freed::resetHits();
  }

  std::unique_ptr<Engine> engine() {
    auto e = std::make_unique<Engine>(io_);
    e->configure(host(), service_);
    return e;
  }
  std::string host() const { return Peers::host(GetParam()); }

  void signIn(Engine& e) {
    Outcome o = e.login(kHandle, "app-password");
    ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o));
  }

  // Checked once everything the case made is released.
  void TearDown() override { EXPECT_EQ(freed::hits(), 0u) << "freed blocks held the peer's token"; }

  kelvarin::io::Io io_;
  std::string service_;
};

TEST_P(FreedSecrets, PasswordSignIn) {
  auto e = engine();
  signIn(*e);
}

TEST_P(FreedSecrets, Refresh) {
  auto e = engine();
  signIn(*e);
  const Secret stale = accessToken();
  EXPECT_EQ(e->refreshShared(io_, stale.view()).kind, Engine::RefreshResult::Kind::ok);
}

TEST_P(FreedSecrets, SignOut) {
  auto e = engine();
  signIn(*e);
  EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::LoggedOut>(e->logout()));
}

TEST_P(FreedSecrets, RestoreWithRefresh) {
  signIn(*engine());
  auto e = engine();
  EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(e->restore()));
  e->logout();
}

kelvarin::crypto::Keypair dpopKey() {
  std::array<uint8_t, 32> secret{};
  secret[31] = 7;
  return *kelvarin::crypto::Keypair::fromSecretKey(kelvarin::crypto::KeyType::p256, secret);
}

TEST_P(FreedSecrets, OAuthTokenExchange) {
  kelvarin::Client client(io_, "godot-kelvarin/0.0.1");
  const kelvarin::primitives::FormField fields[] = {{"grant_type", "refresh_token"}, {"refresh_token", "r"}};
  auto outcome = kelvarin::oauth::tokenRequest(client, dpopKey(), host() + "/oauth/token", std::nullopt, fields);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<kelvarin::oauth::Tokens>(*outcome));
}

TEST_P(FreedSecrets, PushedAuthorization) {
  kelvarin::Client client(io_, "godot-kelvarin/0.0.1");
  auto result = kelvarin::oauth::par(client, dpopKey(),
                                     {.par_endpoint = host() + "/oauth/par",
                                      .client_id = "http://localhost",
                                      .redirect_uri = "http://127.0.0.1/callback",
                                      .scope = "atproto",
                                      .state = "s",
                                      .code_challenge = "c"});
  EXPECT_TRUE(result);
}

INSTANTIATE_TEST_SUITE_P(Wires, FreedSecrets, ::testing::ValuesIn(kWires),
                         [](const auto& info) { return std::string(kWireNames[static_cast<size_t>(info.param)]); });

// A stored session whose member repeats after the tokens: refused, and the tree built so far wiped.
TEST(FreedSecretsStored, DuplicateMemberIsRefusedAndWiped) {
  freed::resetHits();
  Secret stored(R"({"did":")");
  stored.append(kDid);
  stored.append(R"(","handle":"alice.test","accessJwt":")");
  stored.append(accessToken().view());
  stored.append(R"(","refreshJwt":"r)");
  stored.append(kMarker);
  stored.append(R"(","pdsHost":"http://127.0.0.1:1","did":"again"})");
  EXPECT_FALSE(kelvarin::session::fromJson(stored.view(), "http://127.0.0.1:1"));
  {
    kelvarin::io::Io io;
    const std::string service = "dev.kelvarin.test.freed.duplicate";
    kelvarin::Store store(service);
    store.save(kDid, stored.view());
    store.save(kelvarin::kActiveAccount, kDid);
    Engine e(io);
    e.configure("http://127.0.0.1:1", service);
    Outcome restored = e.restore();
    auto* failed = std::get_if<kelvarin::outcome::AuthFailed>(&restored);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure.message, "stored session is corrupt");
    store.remove(kDid);
    store.remove(kelvarin::kActiveAccount);
  }
  EXPECT_EQ(freed::hits(), 0u);
}

// Whatever the reader refuses, it wipes what it had built: the tokens come before the fault.
TEST(FreedSecretsReader, EveryRefusalWipesWhatWasBuilt) {
  struct Refused {
    std::string_view before, after;
  };
  constexpr Refused kRefused[] = {
      {R"({"a":")", R"(","a":1})"},                // a member repeated
      {R"({"o":{"t":")", R"("},"o":2})"},          // repeated around a nested token
      {R"({"a":")", R"("} x)"},                    // text after the value
      {R"(")", R"(" x)"},                          // text after a string
      {R"({"a":")", R"("}])"},                     // a stray bracket after the value
      {R"({"a":")", R"(","b":"\q"})"},             // a bad escape after the token
      {R"(")", R"(\q")"},                          // a bad escape inside the token's own string
      {R"(["x",")", R"(",tru])"},                  // a bad literal
      {R"({"a":")", R"(","b":[1,)"},               // cut off
  };
  for (const auto& r : kRefused) {
    freed::resetHits();
    Secret text(r.before);
    text.append(kMarker);
    text.append(r.after);
    EXPECT_FALSE(kelvarin::json::parse(text.view())) << r.before << "..." << r.after;
    EXPECT_EQ(freed::hits(), 0u) << r.before << "..." << r.after;
  }
}

}  // namespace
