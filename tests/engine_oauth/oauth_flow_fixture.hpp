// A loopback account and authorization server for the engine's OAuth flows: one plain-http server
// that is PLC directory, PDS and authorization server at once, answering by path from defaults a
// test may replace or precede with one-shot answers. The engine runs in loopback test mode.
#pragma once

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "src/engine/oauth.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine_target/resolution_fixture.hpp"
#include "tests/oauth/proof_check.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oauth_flow_test {

using engine_test::json;
using engine_test::kDid;
using engine_test::kHandle;
using kelvarin::Engine;
using kelvarin::Failure;
using kelvarin::Outcome;
using kelvarin::Secret;
using kelvarin::Session;
using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;
using kelvarin::testing::ReceivedRequest;

// Runs a scripted OAuth server and wraps the engine's begin and complete calls, so that a test can
// go through a whole flow with one answer changed. AuthServer looks up each request by path, first
// among queued one-shot answers, then among the defaults, and gives 404 otherwise. The default
// answers all point back to the server's own base URL, so discovery that starts at the handle
// stays on it. begin yields an authorization URL and complete takes the state out of that URL, so
// begin has to run first. The form helpers decode what the engine sent, for comparison in tests.
inline constexpr std::string_view kRedirect = "http://127.0.0.1/callback";
inline constexpr std::string_view kRequestUri = "urn:ietf:params:oauth:request_uri:req-1";
inline constexpr std::string_view kParPath = "/oauth/par";
inline constexpr std::string_view kTokenPath = "/oauth/token";
inline constexpr std::string_view kRevokePath = "/oauth/revoke";
inline constexpr std::string_view kMetadataPath = "/.well-known/oauth-authorization-server";
inline constexpr std::string_view kResourcePath = "/.well-known/oauth-protected-resource";
// Given as the subject of a token answer, this stands for an account other than kDid.
inline constexpr std::string_view kOtherDid = "did:plc:mallory00000000000000000";

using Form = std::vector<std::pair<std::string, std::string>>;

// Turns "%3A" into ":" and copies other characters as they are, including "+". A "%" with fewer
// than two characters after it is copied too. The two characters must be hex digits, as std::stoi
// throws when it can read no number.
inline std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// name=value pairs in the order sent, both halves decoded.
inline Form decodeForm(std::string_view body) {
  Form out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    // Without an "&", find gives npos and substr takes all that is left.
    std::string_view pair = body.substr(0, amp);
    size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. For
    // example, "a=1&b" gives ("a", "1") and ("b", "").
    out.emplace_back(percentDecode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
  }
  return out;
}

// The first match wins. No value means the name is absent, which differs from a name sent with an
// empty value.
inline std::optional<std::string> field(const Form& form, std::string_view name) {
  for (const auto& [n, v] : form) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The query parameter `name` of an authorization URL, decoded.
inline std::optional<std::string> queryParam(std::string_view url, std::string_view name) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return field(decodeForm(url.substr(q + 1)), name);
}

// The defaults make a complete answer, and a test overrides only the fields it cares about.
// Designated initializers must follow the order of declaration here. An optional without a value
// leaves its member or header out of the answer.
struct TokenAnswer {
  std::optional<std::string_view> sub = kDid;
  std::string_view scope = "atproto transition:generic";
  std::string access = "oauth-access-1";
  std::string refresh = "oauth-refresh-1";
  std::optional<int64_t> expires_in = 3600;
  std::optional<std::string_view> nonce{};  // the DPoP-Nonce header
};

inline Answer tokens(const TokenAnswer& t = {}) {
  std::string body;
  kelvarin::json::Writer<std::string> w(body);
  w.beginObject().member("access_token", t.access).member("token_type", "DPoP").member("refresh_token", t.refresh);
  w.member("scope", t.scope);
  if (t.sub) w.member("sub", *t.sub);
  if (t.expires_in) w.memberInt("expires_in", *t.expires_in);
  w.endObject();
  Answer a = json(200, std::move(body));
  if (t.nonce) a.headers.emplace_back("DPoP-Nonce", std::string(*t.nonce));
  return a;
}

// The 400 carries the nonce in its header, and the client is expected to repeat the request with a
// proof that contains it.
inline Answer nonceChallenge(std::string_view nonce) {
  return json(400, R"({"error":"use_dpop_nonce","error_description":"nonce required"})")
      .header("DPoP-Nonce", std::string(nonce));
}

class AuthServer {
 public:
  explicit AuthServer(bool with_revocation = true) {
    setDefaults(with_revocation);
    server.setHandler([this](const ReceivedRequest& request) {
      std::string key = request.target;
      // Handle lookups keep their query, because their default is stored under kResolveHandle
      // followed by the handle. Other targets are cut at the "?", so one entry answers them
      // whatever the query.
      if (!key.starts_with(target_test::kResolveHandle)) key = key.substr(0, key.find('?'));
      // Tests change the tables through set and once while the server is running, so both lookups
      // happen under the lock.
      std::lock_guard lock(mutex_);
      // A used-up queue stays in the map, so it has to be checked for emptiness before the default
      // can take over.
      if (auto q = once_.find(key); q != once_.end() && !q->second.empty()) {
        Answer a = std::move(q->second.front());
        q->second.pop_front();
        return a;
      }
      auto it = answers_.find(key);
      // The default is copied, not moved, so that it can answer again.
      return it == answers_.end() ? Answer::withStatus(404) : it->second;
    });
  }

  // "http://127.0.0.1:<port>": PDS, directory and issuer.
  std::string base() const { return server.url(""); }
  std::string url(std::string_view path) const { return base() + std::string(path); }

  void set(std::string_view path, Answer answer) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier default, whereas once adds to the end of what is already queued.
    answers_.insert_or_assign(std::string(path), std::move(answer));
  }
  // Answers given before the default, one per request.
  void once(std::string_view path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    for (Answer& a : answers) once_[std::string(path)].push_back(std::move(a));
  }

  // The issuer is a parameter of its own, so a test can serve metadata that names an issuer other
  // than base().
  std::string metadata(bool with_revocation, std::string_view issuer) const {
    std::string body;
    kelvarin::json::Writer<std::string> w(body);
    w.beginObject()
        .member("issuer", issuer)
        .member("authorization_endpoint", url("/oauth/authorize"))
        .member("pushed_authorization_request_endpoint", url(kParPath))
        .member("token_endpoint", url(kTokenPath));
    // Leaving the member out tells the client that there is nowhere to revoke a token.
    if (with_revocation) w.member("revocation_endpoint", url(kRevokePath));
    w.endObject();
    return body;
  }

  // The requests received on `path` (query ignored), in order.
  std::vector<ReceivedRequest> at(std::string_view path) const {
    std::vector<ReceivedRequest> out;
    for (ReceivedRequest& r : server.requests()) {
      if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  // The answers chain together: the handle gives the DID, its document names the PDS, the resource
  // metadata names the authorization server, and that server's metadata gives the endpoints. Since
  // base() contains the port, the server member must exist before this runs.
  void setDefaults(bool with_revocation) {
    set(std::string(target_test::kResolveHandle) + std::string(kHandle), json(200, R"({"did":")" + std::string(kDid) + "\"}"));
    set("/" + std::string(kDid), json(200, target_test::didDocument(kDid, base(), {std::string(kHandle)})));
    set(kResourcePath, json(200, R"({"resource":")" + base() + R"(","authorization_servers":[")" + base() + "\"]}"));
    set(kMetadataPath, json(200, metadata(with_revocation, base())));
    set(kParPath, json(201, R"({"request_uri":")" + std::string(kRequestUri) + R"(","expires_in":60})"));
    set(kTokenPath, tokens());
    set(kRevokePath, Answer::ok());
  }

  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::deque<Answer>> once_;

 public:
  // Last, so that it stops, and its handler with it, before the tables above go.
  HttpServer server;
};

class OAuthFlowTest : public engine_test::EngineTest {
 protected:
  // The member as is built before this body runs, so its URL is known. An engine made later by a
  // test needs the same call before it can discover anything here.
  OAuthFlowTest() { engine->setPlcDirectory(as.base()); }

  // The authorization URL, or empty (with a test failure) when begin did not give one.
  std::string begin(std::string_view identifier = kHandle, std::string_view client_id = "",
                    std::string_view scope = "") {
    // With empty client id and scope, the engine uses its loopback client id and the scope
    // "atproto transition:generic".
    Outcome o = engine->oauthBegin(identifier, client_id, kRedirect, scope);
    auto* url = std::get_if<kelvarin::outcome::OAuthUrl>(&o);
    EXPECT_NE(url, nullptr) << failureText(o);
    return url ? url->url : std::string();
  }

  // Completes with the state of `url` and the server's issuer.
  Outcome complete(std::string_view url, std::string_view code = "code-1") {
    // A URL without a state passes an empty one on, and the engine's outcome shows the result.
    return engine->oauthComplete(code, queryParam(url, "state").value_or(""), as.base());
  }

  static std::string failureText(const Outcome& o) {
    if (auto* f = engine_test::authFailure(o)) return f->code + ": " + f->message;
    return "not a failure";
  }

  // The stored session of kDid, read back.
  std::optional<Session> storedSession() { return kelvarin::testing::storedSession(service, kDid); }

  AuthServer as;
};

// The pointer leads into the outcome, so it must not outlive it; use failureOf on a temporary.
inline const Failure* authFailure(const Outcome& o) { return engine_test::authFailure(o); }
// A copy, for outcomes that are not kept.
inline std::optional<Failure> failureOf(const Outcome& o) {
  const Failure* f = authFailure(o);
  return f ? std::optional<Failure>(*f) : std::nullopt;
}

}  // namespace oauth_flow_test
