// A signed-out Engine pointed at a loopback server, with a keychain service id of its own per
// test, and the tokens and answers the engine tests are made of.
#pragma once

#include "platform/base64.hpp"
#include "platform/io/io.hpp"
#include "platform/json/writer.hpp"
#include "src/engine/engine.hpp"
#include "src/engine/session.hpp"
#include "src/engine/store.hpp"
#include "tests/engine/stored.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace engine_test {

using kelvarin::Engine;
using kelvarin::Outcome;
using kelvarin::Session;
using kelvarin::Store;
using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;

inline constexpr std::string_view kDid = "did:plc:alice0000000000000000000";
inline constexpr std::string_view kHandle = "alice.test";
inline constexpr int64_t kFarFuture = 4102444800;  // 2100-01-01

inline int64_t now() { return std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count(); }

// A JWT whose payload carries `exp`; each one is different, so tokens can be told apart.
inline std::string token(int64_t exp) {
  static std::atomic<int> serial{0};
  std::string claims;
  kelvarin::json::Writer<std::string>(claims)
      .beginObject()
      .memberInt("exp", exp)
      .memberInt("jti", ++serial)
      .endObject();
  return "eyJhbGciOiJIUzI1NiJ9." + kelvarin::base64::encodeUrl(claims) + ".c2ln";
}

// A createSession or refreshSession answer.
inline std::string sessionBody(std::string_view access, std::string_view refresh,
                               std::string_view did = kDid, std::string_view handle = kHandle) {
  std::string body;
  kelvarin::json::Writer<std::string>(body)
      .beginObject()
      .member("did", did)
      .member("handle", handle)
      .member("accessJwt", access)
      .member("refreshJwt", refresh)
      .member("active", "true")
      .endObject();
  return body;
}

inline Session passwordSession(std::string_view host, std::string_view access,
                               std::string_view refresh, std::string_view did = kDid) {
  Session s;
  s.did = did;
  s.handle = kHandle;
  s.access_jwt = kelvarin::Secret(access);
  s.refresh_jwt = kelvarin::Secret(refresh);
  s.pds_host = host;
  auto exp = kelvarin::session::jwtExp(access);
  s.expires_at = exp ? *exp : 0;
  return s;
}

inline Answer json(int status, std::string body) {
  return Answer::withStatus(status, std::move(body)).header("Content-Type", "application/json");
}

inline Answer envelope(int status, std::string_view code, std::string_view message) {
  std::string body;
  kelvarin::json::Writer<std::string>(body)
      .beginObject()
      .member("error", code)
      .member("message", message)
      .endObject();
  return json(status, std::move(body));
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    service = std::string("dev.kelvarin.test.") + info->test_suite_name() + "." + info->name();
    for (char& c : service) {
      if (c == '/') c = '.';
    }
    engine = makeEngine();
  }

  // Another engine on the same keychain service: what the next run of the game would see.
  std::unique_ptr<Engine> makeEngine(Engine::Options options = {}) {
    auto e = std::make_unique<Engine>(io, std::move(options));
    e->configure(host(), service);
    return e;
  }

  std::string host() const { return server.url(""); }

  // What is stored under `account` for this test's service, read by a store of its own.
  std::optional<std::string> stored(std::string_view account) { return kelvarin::testing::stored(service, account); }
  void seed(std::string_view account, std::string_view data) { Store(service).save(account, data); }
  void seedSession(const Session& s) {
    seed(s.did, kelvarin::session::toJson(s).view());
    seed(kelvarin::kActiveAccount, s.did);
  }

  // Signs in through the server with a session whose access token expires at `exp`; answers
  // that session's access token.
  std::string signIn(int64_t exp = kFarFuture) {
    std::string access = token(exp);
    server.script({json(200, sessionBody(access, "refresh-" + access.substr(access.size() - 12)))});
    Outcome o = engine->login(kHandle, "app-password");
    EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o));
    return access;
  }

  kelvarin::io::Io io;
  HttpServer server;
  std::string service;
  std::unique_ptr<Engine> engine;
};

inline const kelvarin::Failure* authFailure(const Outcome& o) {
  auto* f = std::get_if<kelvarin::outcome::AuthFailed>(&o);
  return f ? &f->failure : nullptr;
}

}  // namespace engine_test
