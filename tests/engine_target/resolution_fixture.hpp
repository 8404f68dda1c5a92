// Loopback stand-ins for resolving other accounts through the engine: a plain-http PLC directory
// (DID documents and resolveHandle answers from tables), a TLS host for did:web documents, and a
// DNS-over-HTTPS resolver. The engine's identity resolvers are routed to them.
#pragma once

#include "platform/json/writer.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/identity/dns_fixture.hpp"
#include "tests/support/test_ca.hpp"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace target_test {

using engine_test::Engine;
using kelvarin::Failure;
using kelvarin::testing::Answer;
using kelvarin::testing::DohServer;
using kelvarin::testing::HttpServer;
using kelvarin::testing::ReceivedRequest;

inline constexpr std::string_view kResolveHandle = "/xrpc/com.atproto.identity.resolveHandle?handle=";
// A public address for the screen to pass; dials to it are routed to the did:web host.
inline constexpr std::string_view kPublicIp = "93.184.216.34";

// A DID document naming `pds` as its "#atproto_pds" service (none when empty) and `handles`.
inline std::string didDocument(std::string_view id, std::string_view pds,
                               const std::vector<std::string>& handles = {}) {
  std::string out;
  kelvarin::json::Writer<std::string> w(out);
  w.beginObject().member("id", id);
  w.key("alsoKnownAs").beginArray();
  for (const std::string& h : handles) w.string("at://" + h);
  w.endArray();
  w.key("service").beginArray();
  if (!pds.empty()) {
    w.beginObject()
        .member("id", "#atproto_pds")
        .member("type", "AtprotoPersonalDataServer")
        .member("serviceEndpoint", pds)
        .endObject();
  }
  w.endArray().endObject();
  return out;
}

// Answers by the request target (or, for did:web, by the path); 404 for anything it does not know.
class TableServer {
 public:
  TableServer() { init(); }
  explicit TableServer(const kelvarin::testing::LeafCert& cert) : server(cert) { init(); }

  void set(const std::string& target, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(target, std::move(answer));
  }
  void setDocument(const std::string& did, std::string document) {
    set("/" + did, Answer::ok(std::move(document)).header("Content-Type", "application/json"));
  }
  void setHandle(const std::string& handle, Answer answer) { set(std::string(kResolveHandle) + handle, std::move(answer)); }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const ReceivedRequest& r : server.requests()) out.push_back(r.target);
    return out;
  }

  HttpServer server;

 private:
  void init() {
    server.setHandler([this](const ReceivedRequest& request) {
      std::lock_guard lock(mutex_);
      auto it = answers_.find(request.target);
      return it == answers_.end() ? Answer::withStatus(404) : it->second;
    });
  }

  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

class ResolutionTest : public engine_test::EngineTest {
 protected:
  ResolutionTest() {
    kelvarin::testing::sharedCa().trustInThisProcess();
    routeThrough({});
    doh.setRecords("web.test", "A", {{1, std::string(kPublicIp)}});
  }

  // A fresh engine whose identity lookups ask the loopback DNS resolver and whose dials reach web.test
  // and the `extra` routes.
  void routeThrough(std::vector<kelvarin::transport::DialRoute> extra) {
    std::vector<kelvarin::transport::DialRoute> routes{{std::string(kPublicIp), web.server.port(), web.server.port()}};
    routes.insert(routes.end(), extra.begin(), extra.end());
    engine = makeEngine({.identity_test_route = Engine::IdentityTestRoute{doh.endpoint(), std::move(routes)}});
  }

  // The directory on loopback: turns test mode on.
  void useDirectory() { engine->setPlcDirectory(directory.server.url("")); }
  // "_atproto.<handle>" answers with this DID (the handle's host itself has no address).
  void publishTxt(const std::string& handle, std::string_view did) {
    doh.set("_atproto." + handle, "TXT",
            Answer::ok(kelvarin::testing::dnsJson({{16, "\\\"did=" + std::string(did) + "\\\""}})));
  }
  // A did:web whose document web.test serves.
  std::string webDid() const { return "did:web:web.test%3A" + std::to_string(web.server.port()); }
  void serveWebDocument(std::string_view pds) {
    web.set("/.well-known/did.json", Answer::ok(didDocument(webDid(), pds)));
  }
  // The handle lookups asked of the DNS resolver so far.
  size_t dohQueries() const { return doh.server.requests().size(); }

  TableServer directory;
  TableServer web{kelvarin::testing::sharedCa().issue({"web.test"}, {})};
  DohServer doh;
};

}  // namespace target_test
