// Handle resolution: the TXT answer rules as tables, and the whole lookup against a TLS handle
// host and a DNS-over-HTTPS resolver, both on loopback (the screened addresses are routed there).
#include "protocol/internal/identity/handle_resolver.hpp"

#include "protocol/internal/identity/errors.hpp"
#include "tests/identity/dns_fixture.hpp"
#include "transport/dial_route.hpp"
#include "transport/errors.hpp"
#include "transport/user_agent.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin {
namespace {

namespace errors = identity::errors;
using testing::Answer;
using testing::DnsRecord;
using testing::DohServer;
using testing::HttpServer;
using testing::ReceivedRequest;
using testing::sharedCa;
using testing::TestCa;

TEST(TxtRecord, TakesTheTextBehindDidEqualsInsideOnePairOfQuotes) {
  struct Case {
    std::string_view data;
    std::optional<std::string_view> did;
  };
  // One pair of quotes is removed when both ends have one. A lone quote is the first and the last
  // character at once and must not count as a pair. Split strings are not joined: the inner quotes
  // and blank stay in the result. "did=" gives an empty text rather than none, because judging the
  // DID is left to the step after this one.
  const Case cases[] = {
      {R"("did=did:plc:abc")", "did:plc:abc"},
      {"did=did:plc:abc", "did:plc:abc"},
      {R"(""did=did:plc:abc"")", std::nullopt},
      {R"("did=did:plc:a" "bc")", R"(did:plc:a" "bc)"},
      {R"("did=did:plc:abc)", std::nullopt},
      {"did=", ""},
      {R"(")", std::nullopt},
      {R"("")", std::nullopt},
      {"DID=did:plc:abc", std::nullopt},
      {" did=did:plc:abc", std::nullopt},
  };
  for (auto [data, did] : cases) EXPECT_EQ(HandleResolver::extractDidFromTxt(data), did) << data;
}

// Wraps the text as a single TXT record, type 16. dnsJson does not escape it, so a caller who
// wants quotes in the record must pass them with a backslash already in front.
std::string txt(std::string_view data) { return testing::dnsJson({{16, std::string(data)}}); }

TEST(TxtRecord, AcceptsExactlyOneValidDidAmongTheAnswers) {
  struct Case {
    std::string body;
    std::optional<std::string_view> did;  // none: `error`
    Error error{};
  };
  // The members have no braces around them, so that a row can append an "Answer", a "Question" or
  // a second "Status" and close the object itself.
  const std::string header = R"("Status":0,"TC":false,"RD":true,"RA":true,"AD":false,"CD":false)";
  // Records without a valid DID, such as the SPF text, are passed over, but two valid ones are
  // refused even when they are equal: they are counted, not compared. Missing or null "data" skips
  // a record, while a number there spoils the whole response. The type 4294967297 is 2^32 + 1 and
  // would wrap to 1 in 32 bits, so it has to be rejected as out of range.
  const Case cases[] = {
      {txt(R"(\"did=did:plc:abc\")"), "did:plc:abc"},
      {txt("did=did:plc:abc"), "did:plc:abc"},
      {testing::dnsJson({{16, "v=spf1 -all"}, {16, R"(\"did=did:plc:abc\")"}, {16, "other"}}), "did:plc:abc"},
      // Record type and status are not looked at.
      {testing::dnsJson({{1, "did=did:plc:abc"}}, 2), "did:plc:abc"},
      {"{" + header + R"(,"Answer":[{"name":"x","type":16,"TTL":1},{"name":"x","type":16,"TTL":1,"data":null},)" +
           R"({"name":"x","type":16,"TTL":1,"data":"did=did:plc:abc"}]})",
       "did:plc:abc"},
      {testing::dnsJson({{16, "did=did:plc:abc"}, {16, "did=did:plc:abc"}}), std::nullopt, errors::NoValidDidFound},
      {testing::dnsJson({{16, "did=did:plc:abc"}, {16, "did=did:plc:def"}}), std::nullopt, errors::NoValidDidFound},
      {txt("DID=did:plc:abc"), std::nullopt, errors::NoValidDidFound},
      {txt("did= did:plc:abc"), std::nullopt, errors::NoValidDidFound},
      {txt(R"(\"did=did:plc:a\" \"bc\")"), std::nullopt, errors::NoValidDidFound},
      {txt("did=not-a-did"), std::nullopt, errors::NoValidDidFound},
      {txt("v=spf1 -all"), std::nullopt, errors::NoValidDidFound},
      {testing::dnsJson({}, 3), std::nullopt, errors::NoDnsRecordsFound},
      {"{" + header + R"(,"Answer":[]})", std::nullopt, errors::NoDnsRecordsFound},
      {"{" + header + R"(,"Answer":null})", std::nullopt, errors::NoDnsRecordsFound},
      // Every header member is required here.
      {R"({"Status":0,"TC":false,"RD":true,"RA":true,"CD":false,"Answer":[{"name":"x","type":16,"TTL":1,"data":"did=did:plc:abc"}]})",
       std::nullopt, errors::InvalidDnsResponse},
      {R"({"TC":false,"RD":true,"RA":true,"AD":false,"CD":false})", std::nullopt, errors::InvalidDnsResponse},
      {"{" + std::string(R"("Status":0,"TC":"false","RD":true,"RA":true,"AD":false,"CD":false)") + "}", std::nullopt,
       errors::InvalidDnsResponse},
      {"{" + header + R"(,"Answer":[{"name":"x","type":16,"TTL":1,"data":5}]})", std::nullopt,
       errors::InvalidDnsResponse},
      {"{" + header + R"(,"Answer":[{"name":"x","type":16,"data":"did=did:plc:abc"}]})", std::nullopt,
       errors::InvalidDnsResponse},
      {"{" + header + R"(,"Question":[{"name":"x"}]})", std::nullopt, errors::InvalidDnsResponse},
      {"{" + header + R"(,"Status":0})", std::nullopt, errors::InvalidDnsResponse},
      {"{" + header + R"(,"Answer":[{"name":"x","type":4294967297,"TTL":1,"data":"did=did:plc:abc"}]})",
       std::nullopt, errors::InvalidDnsResponse},
      {"[]", std::nullopt, errors::InvalidDnsResponse},
      {"did=did:plc:abc", std::nullopt, errors::InvalidDnsResponse},
  };
  io::Io io;
  // didFromDohBody is handed the body directly, so this resolver needs no routes, no endpoint and
  // no server.
  HandleResolver resolver(io);
  for (const auto& c : cases) {
    auto did = resolver.didFromDohBody(c.body);
    if (c.did) {
      ASSERT_TRUE(did) << c.body << ": " << did.error();
      EXPECT_EQ(*did, *c.did) << c.body;
    } else {
      ASSERT_FALSE(did) << c.body;
      EXPECT_EQ(did.error(), c.error) << c.body;
    }
  }
}

// Answers the well-known file by the Host the request names.
class HandleHost {
 public:
  // The handler captures this, so the object must stay where it was built; its mutex member
  // already rules out copying and moving. The lock covers the lookup and the copy of the answer,
  // because a test may call set() while the server is running.
  explicit HandleHost(const testing::LeafCert& cert) : server(cert) {
    server.setHandler([this](const ReceivedRequest& request) {
      std::string host = request.header("Host").value_or("");
      // Drops a port if there is one: "a.test:8443" becomes "a.test". Without a colon find()
      // returns npos and substr() keeps the whole name. A missing Host header gives an empty name
      // and ends as a 404.
      host = host.substr(0, host.find(':'));
      std::lock_guard lock(mutex_);
      auto it = answers_.find(host);
      return it == answers_.end() ? Answer::withStatus(404) : it->second;
    });
  }
  void set(const std::string& host, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(host, std::move(answer));
  }
  // Unlike the handler, this compares the whole Host header. That works because the resolver asks
  // for port 443, the https default, which is left out of the header; a request that named its
  // port would not be counted.
  std::vector<ReceivedRequest> requestsFor(std::string_view host) const {
    std::vector<ReceivedRequest> out;
    for (auto& r : server.requests()) {
      if (r.header("Host") == host) out.push_back(r);
    }
    return out;
  }

  HttpServer server;

 private:
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

// Both servers' certificates are issued for these names. A new row that expects its file to be
// read needs its handle here, or the TLS name check fails and the lookup moves on to the TXT
// record.
const std::vector<std::string> kHandles = {"newline.test", "blanks.test",     "exact.test",  "notadid.test",
                                           "missing.test", "moved.test",      "big.test",    "private.test",
                                           "v6only.test",  "txt-broken.test", "closed.test", "mapped.test",
                                           "pinned.test"};

// The routes are built from the ports of both hosts and handed to the resolver, so hosts, routes
// and resolver have to be declared in that order.
class HandleLookupTest : public ::testing::Test {
 protected:
  HandleLookupTest() {
    ca.trustInThisProcess();
    resolver.doh_endpoint = endpoint;
  }

  TestCa& ca = sharedCa();
  DohServer doh;
  HandleHost host{ca.issue(kHandles, {})};
  // Presents the same names as `host`, so TLS cannot tell the two servers apart. Which one answers
  // depends on the dialled address alone.
  HandleHost other{ca.issue(kHandles, {})};
  // The one public address the handle host stands behind, and a second one for another server.
  const std::vector<transport::DialRoute> routes = {{"93.184.216.34", 443, host.server.port()},
                                                    {"93.184.216.35", 443, other.server.port()}};
  std::string endpoint = doh.endpoint();
  io::Io io;
  HandleResolver resolver{io, routes};
};

// This address matches the first route, so a handle with this record is served by `host`.
const std::vector<DnsRecord> kPublicA = {{1, "93.184.216.34"}};
// The backslashes are part of the text: txt() pastes it into a JSON string, and the resolver gets
// plain quotes after parsing.
const char* const kTxtDid = R"(\"did=did:plc:txt\")";

TEST_F(HandleLookupTest, TriesTheWellKnownFileThenTheTxtRecord) {
  struct Case {
    std::string handle;
    std::optional<Answer> well_known;  // none: 404
    std::vector<DnsRecord> a;
    std::vector<DnsRecord> aaaa;
    std::optional<Answer> txt;  // none: NXDOMAIN
    std::optional<std::string_view> did;  // none: `error`
    Error error{};
    // The two flags follow from where the lookup ends. A DID in the file makes the TXT query
    // needless, so those rows clear asks_txt; a host the screen calls unsafe clears both.
    bool asks_txt = true;
    bool fetches_well_known = true;
  };
  // "did:plc:abc" is 11 characters long, so the padding brings the body to exactly
  // kMaxWellKnownSize. The "big.test" row adds one more blank. Both would trim to the same DID, so
  // the limit alone decides between them.
  const std::string exact = "did:plc:abc" + std::string(HandleResolver::kMaxWellKnownSize - 11, ' ');
  // Blanks around the DID are trimmed, vertical tab and form feed included. The redirect of
  // "moved.test" leads to a file that would yield did:plc:abc, so the result did:plc:txt proves it
  // was not followed. The TXT answer with status 500 carries a usable record, which must be
  // ignored.
  const Case cases[] = {
      {"newline.test", Answer::ok("did:plc:abc\n"), kPublicA, {}, std::nullopt, "did:plc:abc", {}, false},
      {"blanks.test", Answer::ok(" \t\v\fdid:plc:abc \r\n"), kPublicA, {}, std::nullopt, "did:plc:abc", {}, false},
      {"exact.test", Answer::ok(exact), kPublicA, {}, std::nullopt, "did:plc:abc", {}, false},
      {"notadid.test", Answer::ok("hello"), kPublicA, {}, Answer::ok(txt(kTxtDid)), "did:plc:txt"},
      {"missing.test", std::nullopt, kPublicA, {}, std::nullopt, std::nullopt, errors::NoDnsRecordsFound},
      {"moved.test", Answer::redirect(302, "https://newline.test/.well-known/atproto-did"), kPublicA, {},
       Answer::ok(txt(kTxtDid)), "did:plc:txt"},
      {"big.test", Answer::ok(exact + " "), kPublicA, {}, Answer::ok(txt(kTxtDid)), "did:plc:txt"},
      {"closed.test", Answer::closeWithoutAnswer(), kPublicA, {}, Answer::ok(txt(kTxtDid)), "did:plc:txt"},
      {"txt-broken.test", std::nullopt, kPublicA, {}, Answer::withStatus(500, txt(kTxtDid)), std::nullopt,
       errors::DnsResolutionFailed},
      // A screen that finds nothing to pin is no reason to stop: the TXT record still counts.
      {"v6only.test", Answer::ok("did:plc:abc"), {}, {{28, "2600:1::1"}}, Answer::ok(txt(kTxtDid)), "did:plc:txt",
       {}, true, false},
      // An unsafe host ends the lookup: no file, no TXT query.
      {"private.test", Answer::ok("did:plc:abc"), {{1, "10.0.0.1"}}, {}, Answer::ok(txt(kTxtDid)), std::nullopt,
       errors::UnsafeIdentityHost, false, false},
      {"mapped.test", Answer::ok("did:plc:abc"), kPublicA, {{28, "::ffff:127.0.0.1"}}, Answer::ok(txt(kTxtDid)),
       std::nullopt, errors::UnsafeIdentityHost, false, false},
  };
  for (const auto& c : cases) {
    if (c.well_known) host.set(c.handle, *c.well_known);
    // An empty list is still an entry: it answers with status 0 and no records, whereas a name
    // that was never set gets status 3.
    doh.setRecords(c.handle, "A", c.a);
    doh.setRecords(c.handle, "AAAA", c.aaaa);
    if (c.txt) doh.set("_atproto." + c.handle, "TXT", *c.txt);

    // A resolver of its own for each row keeps anything held from an earlier lookup, such as an
    // open connection, out of this one. It takes over the endpoint that the fixture has set.
    HandleResolver fresh(io, routes);
    fresh.doh_endpoint = resolver.doh_endpoint;
    auto handle = Handle::parse(c.handle);
    ASSERT_TRUE(handle) << c.handle;
    auto did = fresh.resolve(*handle);
    if (c.did) {
      ASSERT_TRUE(did) << c.handle << ": " << did.error();
      EXPECT_EQ(*did, *c.did) << c.handle;
    } else {
      ASSERT_FALSE(did) << c.handle;
      EXPECT_EQ(did.error(), c.error) << c.handle;
    }
    // The TXT query is counted exactly, so a repeated one would fail here. For the file the next
    // check asks merely whether it was requested at all.
    EXPECT_EQ(doh.queriesFor("_atproto." + c.handle).size(), c.asks_txt ? 1u : 0u) << c.handle;
    EXPECT_EQ(host.requestsFor(c.handle).empty(), !c.fetches_well_known) << c.handle;
  }
}

TEST_F(HandleLookupTest, SendsPlainGetsWithTheLibraryUserAgent) {
  // The 404 pushes the lookup on to the TXT record, so that one call shows the headers of both
  // kinds of request.
  host.set("newline.test", Answer::withStatus(404));
  doh.setRecords("newline.test", "A", kPublicA);
  doh.set("_atproto.newline.test", "TXT", Answer::ok(txt(kTxtDid)));
  auto did = resolver.resolve(*Handle::parse("newline.test"));
  ASSERT_TRUE(did) << did.error();

  auto files = host.requestsFor("newline.test");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].method, "GET");
  EXPECT_EQ(files[0].target, "/.well-known/atproto-did");
  EXPECT_EQ(files[0].header("User-Agent"), user_agent::kAtLibrary);
  EXPECT_FALSE(files[0].header("Accept"));
  EXPECT_FALSE(files[0].header("Authorization"));

  auto queries = doh.server.requests();
  // The screen's A and AAAA queries for the handle come first, which puts the TXT query at index
  // 2. The resolver is asked for JSON through Accept, a header the file request goes without.
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[2].target, "/dns-query?name=_atproto.newline.test&type=TXT");
  EXPECT_EQ(queries[2].header("Accept"), "application/dns-json");
  EXPECT_EQ(queries[2].header("User-Agent"), user_agent::kAtLibrary);
}

// The defence against a second DNS answer: the file is fetched from the address the screen
// passed, not from whatever the name resolves to when dialled.
TEST_F(HandleLookupTest, TheFileComesFromExactlyTheScreenedAddress) {
  // The first record leads to `other` and the second to `host`, the reverse of the order of the
  // routes. The first A answer is the one pinned, so the file has to come from `other`.
  doh.setRecords("pinned.test", "A", {{1, "93.184.216.35"}, {1, "93.184.216.34"}});
  // Each server offers a different DID, so the result itself tells which one was dialled.
  host.set("pinned.test", Answer::ok("did:plc:wrong"));
  other.set("pinned.test", Answer::ok("did:plc:pinned"));
  auto did = resolver.resolve(*Handle::parse("pinned.test"));
  ASSERT_TRUE(did) << did.error();
  EXPECT_EQ(*did, "did:plc:pinned");
  EXPECT_EQ(other.requestsFor("pinned.test").size(), 1u);
  EXPECT_TRUE(host.requestsFor("pinned.test").empty());
  EXPECT_TRUE(doh.queriesFor("_atproto.pinned.test").empty());
}

TEST_F(HandleLookupTest, AnUnreachableResolverIsADnsFailure) {
  std::string dead_endpoint;
  {
    // The server lives just long enough to lend its URL; after the block nothing is expected to
    // answer on that port.
    HttpServer gone;
    dead_endpoint = gone.url("/dns-query");
  }
  resolver.doh_endpoint = dead_endpoint;
  auto did = resolver.resolve(*Handle::parse("newline.test"));
  ASSERT_FALSE(did);
  // The failed screen does not end the lookup here. The TXT query is tried next and fails as well,
  // and its error is the one reported, not the screen's IdentityDnsResolutionFailed.
  EXPECT_EQ(did.error(), errors::DnsResolutionFailed);
  EXPECT_TRUE(host.requestsFor("newline.test").empty());
}

}  // namespace
}  // namespace kelvarin
