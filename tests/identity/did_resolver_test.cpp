// DID resolution: the did:web URL rules as tables, did:plc against a loopback directory and
// did:web against a loopback TLS host behind the screen (its screened address routed there).
#include "protocol/internal/identity/did_resolver.hpp"

#include "platform/json/reader.hpp"

#include "protocol/internal/identity/errors.hpp"
#include "tests/identity/dns_fixture.hpp"
#include "transport/errors.hpp"
#include "transport/user_agent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {
namespace {

namespace errors = identity::errors;
using testing::Answer;
using testing::DohServer;
using testing::HttpServer;
using testing::sharedCa;
using testing::TestCa;

// A row has to get through Did::parse before the URL builder sees it, so the parser must let
// broken escapes such as "%zz" pass and the error under test comes from buildDidWebDocumentUrl
// alone.
TEST(DidWebUrl, DecodesTheIdentifierIntoTheAuthority) {
  struct Case {
    std::string_view did;
    std::optional<std::string_view> url;  // none: `error`
    Error error{};
  };
  // "web.example%3A8443" decodes to "web.example:8443", and the scheme is chosen from the decoded
  // text: http for exactly "localhost", bare or with a numeric port, and https for the rest. The
  // match is case-sensitive, so "LOCALHOST" gets https, and so does "localhost:" with its empty
  // port. A colon that is not escaped starts a path segment, which is refused as an unsupported
  // method.
  const Case cases[] = {
      {"did:web:web.example", "https://web.example/.well-known/did.json"},
      {"did:web:web.example%3A8443", "https://web.example:8443/.well-known/did.json"},
      {"did:web:web.example%3a8443", "https://web.example:8443/.well-known/did.json"},
      {"did:web:localhost%3A8080", "http://localhost:8080/.well-known/did.json"},
      {"did:web:localhost", "http://localhost/.well-known/did.json"},
      {"did:web:LOCALHOST", "https://LOCALHOST/.well-known/did.json"},
      {"did:web:localhost.example", "https://localhost.example/.well-known/did.json"},
      // Anything after localhost but a port names another host, which is never fetched in the clear.
      {"did:web:localhost%3A80%40evil.example", "https://localhost:80@evil.example/.well-known/did.json"},
      {"did:web:localhost%3Al%40o500", "https://localhost:l@o500/.well-known/did.json"},
      {"did:web:localhost%3A", "https://localhost:/.well-known/did.json"},
      {"did:web:web.example:user:alice", std::nullopt, errors::UnsupportedDidMethod},
      {"did:web:web.example:8443", std::nullopt, errors::UnsupportedDidMethod},
      {"did:web:web.example%3", std::nullopt, errors::InvalidPercentEncoding},
      {"did:web:web.example%zz", std::nullopt, errors::InvalidPercentEncoding},
      {"did:web:web.example%-0", std::nullopt, errors::InvalidPercentEncoding},
      {"did:web:web%2.example", std::nullopt, errors::InvalidPercentEncoding},
  };
  // An ASSERT ends the whole test at the first bad row, while an EXPECT lets the remaining rows
  // run. The row text is streamed into each message because the line number alone would not tell
  // which row failed.
  for (auto [text, url, error] : cases) {
    auto did = Did::parse(text);
    ASSERT_TRUE(did) << text;
    auto built = DidResolver::buildDidWebDocumentUrl(*did);
    if (url) {
      ASSERT_TRUE(built) << text << ": " << built.error();
      EXPECT_EQ(*built, *url) << text;
    } else {
      ASSERT_FALSE(built) << text;
      EXPECT_EQ(built.error(), error) << text;
    }
  }
}

// Escapes are read in either letter case: "%41" gives "A", "%2f" gives "/" and "%7E" gives "~".
// Empty input is a success with an empty result, not an error.
TEST(DidWebUrl, PercentDecodingNeedsTwoHexDigits) {
  EXPECT_EQ(DidResolver::percentDecode("a%41%2fb%7E").value(), "aA/b~");
  EXPECT_EQ(DidResolver::percentDecode("").value(), "");
  // "%" and "a%4" end before the second digit. "%+1" and "% 1" hold a sign or a blank that a
  // general number parser would take as part of the number 1, so both characters have to be
  // checked as hex digits themselves.
  for (std::string_view bad : {"%", "a%4", "%4g", "%+1", "% 1", "%_1"}) {
    auto decoded = DidResolver::percentDecode(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error(), errors::InvalidPercentEncoding) << bad;
  }
}

// Builds a minimal DID document around one PDS service entry. Both arguments are pasted into the
// JSON as they are, so they must not contain quotes or backslashes.
std::string document(std::string_view id, std::string_view pds = "https://pds.example") {
  return R"({"id":")" + std::string(id) +
         R"(","alsoKnownAs":["at://alice.example"],"service":[{"id":"#atproto_pds","type":"AtprotoPersonalDataServer","serviceEndpoint":")" +
         std::string(pds) + R"("}]})";
}

// Pairs one scripted HTTP answer with the outcome of resolving against it. The PlcTest and WebTest
// tables share it, and `name` is what identifies the row in a failure message.
struct FetchCase {
  const char* name;
  Answer answer;
  std::optional<std::string_view> pds;  // none: `error`
  Error error{};

  // Returns void because the ASSERT macros need that. A failed ASSERT leaves this function but not
  // the caller's loop, so the cases after it still run.
  void expect(const Result<DidDocument>& doc) const {
    if (pds) {
      ASSERT_TRUE(doc) << name << ": " << doc.error();
      EXPECT_EQ(doc->pdsEndpoint(), *pds) << name;
    } else {
      ASSERT_FALSE(doc) << name;
      EXPECT_EQ(doc.error(), error) << name;
    }
  }
};

// Members are built in the order they are declared: the directory must exist before its port goes
// into plc_url, and io before the resolver that uses it. Destruction runs the other way, so the
// resolver goes first.
class PlcTest : public ::testing::Test {
 protected:
  PlcTest() { resolver.plc_url = plc_url; }

  HttpServer directory;
  std::string plc_url = "http://127.0.0.1:" + std::to_string(directory.port());
  io::Io io;
  DidResolver resolver{io};
};

TEST_F(PlcTest, FetchesTheDocumentFromTheDirectory) {
  // The 404 row carries a usable document, which shows that the status is judged before the body.
  // "[]" is sound JSON of the wrong shape and gets the identity error, while the cut-off "{" keeps
  // the JSON reader's own error. The oversized row is a valid document followed by
  // kMaxDocumentSize blanks, so nothing but its length can fail it.
  const FetchCase cases[] = {
      {"document", Answer::ok(document("did:plc:abc")), "https://pds.example"},
      // Where it was fetched from makes it the DID's document.
      {"another id", Answer::ok(document("did:plc:other", "https://other.example")), "https://other.example"},
      {"not found", Answer::withStatus(404, document("did:plc:abc")), std::nullopt, errors::DidResolutionFailed},
      {"gone", Answer::withStatus(410), std::nullopt, errors::DidResolutionFailed},
      {"redirect", Answer::redirect(301, "/did:plc:def"), std::nullopt, transport::errors::RedirectRefused},
      {"array", Answer::ok("[]"), std::nullopt, errors::InvalidDidDocument},
      {"not json", Answer::ok("{"), std::nullopt, json::errors::UnexpectedEndOfInput},
      {"over 1 MiB", Answer::ok(document("did:plc:abc") + std::string(DidResolver::kMaxDocumentSize, ' ')),
       std::nullopt, transport::errors::ResponseTooLarge},
  };
  // The same resolver serves all rows, so a refused redirect or an oversized body must not spoil
  // the lookup that follows it.
  for (const auto& c : cases) {
    directory.script({c.answer});
    c.expect(resolver.resolve(*Did::parse("did:plc:abc")));
  }
  auto requests = directory.requests();
  // Guards the requests[0] accesses below, which would be undefined on an empty list.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/did:plc:abc");
  EXPECT_EQ(requests[0].header("User-Agent"), user_agent::kAtLibrary);
  EXPECT_FALSE(requests[0].header("Accept"));
}

// "%41" would decode to "A". For did:plc the identifier goes into the path as written, unlike
// did:web, where it is decoded first.
TEST_F(PlcTest, SendsTheDidUnchanged) {
  directory.script({Answer::ok(document("did:plc:ab%41"))});
  auto doc = resolver.resolve(*Did::parse("did:plc:ab%41"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(directory.requests().at(0).target, "/did:plc:ab%41");
}

// "did:plcx:abc" is there to catch a prefix check that forgets the colon after "plc". All three
// texts parse as DIDs, so it is the resolver that refuses them.
TEST_F(PlcTest, RefusesOtherMethodsWithoutARequest) {
  for (std::string_view text : {"did:key:abc", "did:example:abc", "did:plcx:abc"}) {
    auto did = Did::parse(text);
    ASSERT_TRUE(did) << text;
    auto doc = resolver.resolve(*did);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error(), errors::UnsupportedDidMethod) << text;
  }
  EXPECT_TRUE(directory.requests().empty());
}

TEST(DidResolverOptions, KeepAliveDecidesWhetherConnectionsAreReused) {
  for (bool keep_alive : {true, false}) {
    // A new server and resolver for each setting make the connection count start from zero. Two
    // lookups then show up as one connection with keep-alive and as two without it.
    HttpServer directory;
    std::string root = "http://127.0.0.1:" + std::to_string(directory.port());
    directory.script({Answer::ok(document("did:plc:abc")), Answer::ok(document("did:plc:abc"))});
    io::Io io;
    DidResolver resolver(io, {.keep_alive = keep_alive});
    resolver.plc_url = root;
    ASSERT_TRUE(resolver.resolve(*Did::parse("did:plc:abc"))) << keep_alive;
    ASSERT_TRUE(resolver.resolve(*Did::parse("did:plc:abc"))) << keep_alive;
    EXPECT_EQ(directory.connections(), keep_alive ? 1u : 2u) << keep_alive;
  }
}

TEST_F(PlcTest, AStoppedDirectoryIsAConnectionError) {
  std::string dead;
  {
    // Taking the port from a server that is gone by the end of the block gives a port number on
    // which nothing is expected to listen, without fixing a number that might be in use.
    HttpServer gone;
    dead = "http://127.0.0.1:" + std::to_string(gone.port());
  }
  resolver.plc_url = dead;
  auto doc = resolver.resolve(*Did::parse("did:plc:abc"));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), transport::errors::ConnectionRefused);
}

// The order of the members matters here too: host needs ca for its certificate, did_text and
// routes need the host's port, and the resolver is given routes, which therefore outlives it.
class WebTest : public ::testing::Test {
 protected:
  WebTest() {
    ca.trustInThisProcess();
    resolver.doh_endpoint = endpoint;
    // No AAAA entry is set, so that query gets NXDOMAIN from DohServer. The screen still passes,
    // because one public A record is enough.
    doh.setRecords("web.test", "A", {{1, "93.184.216.34"}});
  }

  Did webDid() { return *Did::parse(did_text); }

  TestCa& ca = sharedCa();
  DohServer doh;
  HttpServer host{ca.issue({"web.test"}, {})};
  std::string endpoint = doh.endpoint();
  // The colon before the port has to be escaped as "%3A"; a plain one would make the port a path
  // segment and the DID unsupported.
  std::string did_text = "did:web:web.test%3A" + std::to_string(host.port());
  // The identifier names the host's own port; only the screened address stands in for it.
  const std::vector<transport::DialRoute> routes = {{"93.184.216.34", host.port(), host.port()}};
  io::Io io;
  DidResolver resolver{io, {.dial_routes = routes}};
};

TEST_F(WebTest, FetchesTheDocumentFromTheScreenedHost) {
  // The redirect points back at the same host name and is refused all the same. The row with
  // another id succeeds, since the id inside the document is not compared with the DID.
  const FetchCase cases[] = {
      {"document", Answer::ok(document(did_text)), "https://pds.example"},
      {"another id", Answer::ok(document("did:plc:other")), "https://pds.example"},
      {"moved", Answer::redirect(301, "https://web.test/elsewhere"), std::nullopt, transport::errors::RedirectRefused},
      {"not found", Answer::withStatus(404), std::nullopt, errors::DidResolutionFailed},
      {"array", Answer::ok("[]"), std::nullopt, errors::InvalidDidDocument},
  };
  for (const auto& c : cases) {
    host.script({c.answer});
    c.expect(resolver.resolve(webDid()));
  }
  auto requests = host.requests();
  // One request for each row also proves that the redirect was not followed. The Host header below
  // carries the logical name and port, not the screened address that was dialled.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].target, "/.well-known/did.json");
  EXPECT_EQ(requests[0].header("Host"), "web.test:" + std::to_string(host.port()));
  EXPECT_EQ(requests[0].header("User-Agent"), user_agent::kAtLibrary);
  // The screen asked for the host without its port.
  auto queries = doh.queriesFor("web.test");
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(queries[0], "web.test A");
  EXPECT_EQ(queries[1], "web.test AAAA");
}

TEST_F(WebTest, ScreenFailuresStopBeforeTheDocument) {
  // The DID is an owning string because one row is put together at run time from the host's port;
  // a view of that temporary would dangle.
  struct Case {
    std::string did;
    Error error;
  };
  doh.setRecords("private.test", "A", {{1, "192.168.1.10"}});
  doh.set("broken.test", "A", Answer::withStatus(503));
  const Case cases[] = {
      {"did:web:localhost%3A8080", errors::UnsafeIdentityHost},
      {"did:web:LOCALHOST", errors::UnsafeIdentityHost},
      {"did:web:127.0.0.1", errors::UnsafeIdentityHost},
      {"did:web:private.test%3A" + std::to_string(host.port()), errors::UnsafeIdentityHost},
      {"did:web:broken.test", errors::IdentityDnsResolutionFailed},
      {"did:web:nothing.test", errors::IdentityDnsResolutionFailed},
      {"did:web:a_b.test", errors::MissingHost},
      // An escape that decodes to an address is screened as the text that would be dialled.
      {"did:web:%2535.6.7.8", errors::MissingHost},
      {"did:web:%2531%2530.0.0.1", errors::MissingHost},
  };
  for (const auto& c : cases) {
    auto did = Did::parse(c.did);
    ASSERT_TRUE(did) << c.did;
    auto doc = resolver.resolve(*did);
    ASSERT_FALSE(doc) << c.did;
    EXPECT_EQ(doc.error(), c.error) << c.did;
  }
  // The private.test row names this host's own port, so an empty list shows that the refusal came
  // before any connection to it.
  EXPECT_TRUE(host.requests().empty());
}

}  // namespace
}  // namespace kelvarin
