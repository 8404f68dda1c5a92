// The repository of a read: the own account without a lookup, other accounts through the handle
// and DID resolvers against loopback stand-ins, the PDS rule and the PLC directory setting.
#include "tests/engine_target/resolution_fixture.hpp"

#include "transport/url_parts.hpp"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace kelvarin {
// Gives the tests a way to read the stored directory text through plcDirectoryCopy.
// loopbackTestMode tells only whether test mode is on, not what was kept after trimming.
struct EngineTestAccess {
  static std::optional<std::string> plcDirectory(Engine& engine) { return engine.plcDirectoryCopy(); }
};
}  // namespace kelvarin

namespace target_test {
namespace {

using kelvarin::EngineTestAccess;

using engine_test::kDid;
using Target = Engine::Target;

// Used in two roles: as the value resolvedHostProblem returns, and as the message of the
// InvalidConfiguration failure that resolveTarget gives for the same rule. A change of wording has
// to hold for both.
constexpr std::string_view kMustBeHttps = "resolved PDS endpoint must be https";

// Checks the host rule by itself, without an engine. https passes in either mode, while http needs
// both test mode and a loopback host, so neither condition alone is enough.
TEST(ResolvedHost, TakesHttpsAndLoopbackHttpOnlyInTestMode) {
  struct Case {
    std::string_view host;
    bool test_mode;
    bool ok;
  };
  const Case cases[] = {
      {"https://pds.example", false, true},       {"https://pds.example", true, true},
      {"http://127.0.0.1:2583", false, false},    {"http://127.0.0.1:2583", true, true},
      {"http://localhost", true, true},           {"http://[::1]:80/", true, true},
      {"http://pds.example", true, false},        {"http://localhost.example", true, false},
      {"http://localhost:1@pds.example", true, false},
      {"HTTPS://pds.example", true, false},       {"ftp://127.0.0.1", true, false},
      {"", true, false},
  };
  for (auto [host, test_mode, ok] : cases) {
    auto problem = kelvarin::resolvedHostProblem(host, test_mode);
    // No problem is expressed as an empty optional, so a row with ok set expects nullopt rather
    // than an empty text.
    EXPECT_EQ(problem, ok ? std::nullopt : std::optional(kMustBeHttps)) << host << " " << test_mode;
  }
}

// Covers the two effects of setPlcDirectory together: what text is stored after trimming, and
// whether that text switches loopback test mode on or off.
TEST(PlcDirectory, TrimsBlanksAndSlashesAndSwitchesTestModeForLoopbackHttpOnly) {
  struct Case {
    std::string_view input;
    // No value means that the setting is cleared, which is what happens when nothing is left after
    // trimming. The input " / \n/\t" consists of blanks and slashes alone, so it ends up the same
    // as an empty one.
    std::optional<std::string_view> stored;
    bool test_mode;
  };
  // In sequence on one engine: each setting replaces the one before.
  const Case cases[] = {
      {" \t http://127.0.0.1:2582/ \r\n", "http://127.0.0.1:2582", true},
      {" / \n/\t", std::nullopt, false},
      {"http://localhost:2582", "http://localhost:2582", true},
      {"https://127.0.0.1:2582", "https://127.0.0.1:2582", false},
      {"/http://[::1]:2582//", "http://[::1]:2582", true},
      {"http://localhost.example.com", "http://localhost.example.com", false},
      {"http://127.0.0.1", "http://127.0.0.1", true},
      {"HTTP://127.0.0.1:2582", "HTTP://127.0.0.1:2582", false},
      {"http://127.0.0.1", "http://127.0.0.1", true},
      {"", std::nullopt, false},
      {"not a url", "not a url", false},
  };
  // One engine serves all rows, so a row that expects test mode off after a row that had it on
  // also proves that the mode does not stick. Keep the order when adding rows.
  kelvarin::io::Io io;
  Engine engine(io);
  // The state before the first setting: no directory and no test mode. The rows below cannot show
  // this, since each of them sets something first.
  EXPECT_EQ(EngineTestAccess::plcDirectory(engine), std::nullopt);
  EXPECT_FALSE(engine.loopbackTestMode());
  for (auto [input, stored, test_mode] : cases) {
    engine.setPlcDirectory(input);
    EXPECT_EQ(EngineTestAccess::plcDirectory(engine), stored) << input;
    EXPECT_EQ(engine.loopbackTestMode(), test_mode) << input;
  }
}

// Gives null when the result holds something else, so a test can assert on the pointer first and
// then read through it.
const Target* target(const Engine::TargetResult& r) { return std::get_if<Target>(&r); }
const Failure* failure(const Engine::TargetResult& r) { return std::get_if<Failure>(&r); }

// An own account is recognised by the missing foreign_host, not by the DID alone: a lookup that
// leads to the same DID through an alias does carry a host.
void expectOwn(const Engine::TargetResult& r, std::string_view repo) {
  // The streamed text is evaluated only when the assertion fails, so failure(r) is not
  // dereferenced for a good result. A failed ASSERT leaves just this helper, and the caller's loop
  // goes on with its next input.
  ASSERT_NE(target(r), nullptr) << repo << ": " << failure(r)->code << " " << failure(r)->message;
  EXPECT_EQ(target(r)->repo, kDid) << repo;
  EXPECT_EQ(target(r)->foreign_host, std::nullopt) << repo;
}

void expectFailure(const Engine::TargetResult& r, std::string_view repo, const Failure& expected) {
  ASSERT_NE(failure(r), nullptr) << repo << " gave " << target(r)->repo;
  EXPECT_EQ(*failure(r), expected) << repo;
}

// Blank text means the signed-in account. Its handle matches in any letter case and its DID
// matches exactly, both after surrounding blanks are trimmed: " ALICE.Test\n" is the same account
// as "alice.test".
TEST_F(ResolutionTest, TheOwnAccountNeedsNoLookup) {
  useDirectory();
  signIn();
  for (std::string_view repo : {"", " \t\r\n", " ALICE.Test\n", "alice.test", "did:plc:alice0000000000000000000",
                                "\tdid:plc:alice0000000000000000000 "}) {
    expectOwn(engine->resolveTarget(repo), repo);
  }
  // Both ways out are checked, the directory for documents and DNS over HTTPS for handles. A right
  // answer reached through a needless request would still fail here.
  EXPECT_TRUE(directory.targets().empty());
  EXPECT_EQ(dohQueries(), 0u);
}

// Text starting with the exact prefix did: is judged as a DID and the rest as a handle, which
// decides the message. Both kinds are refused before a request goes out.
TEST_F(ResolutionTest, TextThatIsNeitherDidNorHandleIsRefusedWithoutALookup) {
  useDirectory();
  signIn();
  // An empty identifier and an upper-case method make a DID malformed. A handle fails on a blank
  // inside it, and also when it is a single label: "alice" has no dot.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"did:", "malformed DID"},
      {"did:plc:", "malformed DID"},
      {"did:PLC:abc", "malformed DID"},
      {"alice test", "not a valid handle or DID"},
      {"alice", "not a valid handle or DID"},
      // Not the own DID: the prefix is compared exactly, so this is no DID at all.
      {"DID:plc:alice0000000000000000000", "not a valid handle or DID"},
  };
  for (auto [repo, message] : cases) {
    expectFailure(engine->resolveTarget(repo), repo, Failure{"InvalidRepo", std::string(message), 0});
  }
  EXPECT_TRUE(directory.targets().empty());
  EXPECT_EQ(dohQueries(), 0u);
}

// Blank text stands for the signed-in account, so without a sign-in there is nothing it could
// mean. The error is InvalidRequest here, not the InvalidRepo given for malformed text.
TEST_F(ResolutionTest, BlankRepositoryWhileSignedOutIsRefused) {
  for (std::string_view repo : {"", " \r\n\t"}) {
    expectFailure(engine->resolveTarget(repo), repo,
                  Failure{"InvalidRequest", "repo is required when not signed in", 0});
  }
}

TEST_F(ResolutionTest, AnotherDidIsReadFromItsDocumentsPds) {
  useDirectory();
  signIn();
  struct Case {
    std::string did;
    std::optional<std::string> document;  // none: the directory answers 404
    std::optional<std::string_view> host;  // none: `error`
    Failure error{};
  };
  // The own DID with one letter in another case names another account.
  const std::string own_other_case = "did:plc:Alice0000000000000000000";
  // The failing rows stop at different stages: the host rule (carol), a document without a PDS
  // (dave), no document (erin), a document that cannot be used (gina), an unknown DID method, and
  // did:web hosts that point at the local machine.
  const Case cases[] = {
      {"did:plc:bob", didDocument("did:plc:bob", "http://127.0.0.1:2583"), "http://127.0.0.1:2583"},
      {"did:plc:frank", didDocument("did:plc:frank", "https://pds.example/"), "https://pds.example/"},
      {own_other_case, didDocument(own_other_case, "http://localhost:2583"), "http://localhost:2583"},
      {"did:plc:carol", didDocument("did:plc:carol", "http://pds.example"), std::nullopt,
       {"InvalidConfiguration", std::string(kMustBeHttps), 0}},
      {"did:plc:dave", didDocument("did:plc:dave", ""), std::nullopt,
       {"NoPdsEndpoint", "DID document has no atproto_pds service", 0}},
      {"did:plc:erin", std::nullopt, std::nullopt, {"DidResolutionFailed", "DidResolutionFailed", 0}},
      {"did:plc:gina", "{\"id\":5}", std::nullopt, {"DidResolutionFailed", "InvalidDidDocument", 0}},
      {"did:example:x", std::nullopt, std::nullopt, {"DidResolutionFailed", "UnsupportedDidMethod", 0}},
      {"did:web:localhost%3A8080", std::nullopt, std::nullopt, {"DidResolutionFailed", "UnsafeIdentityHost", 0}},
      {"did:web:127.0.0.1", std::nullopt, std::nullopt, {"DidResolutionFailed", "UnsafeIdentityHost", 0}},
  };
  for (const Case& c : cases) {
    // A row without a document leaves the directory with nothing to serve for that DID, which
    // gives the 404 that the erin row relies on.
    if (c.document) directory.setDocument(c.did, *c.document);
    // The DID is padded on purpose. The expected repo is the bare DID, so the blanks must be gone
    // both from the lookup and from the result.
    auto r = engine->resolveTarget(" " + c.did + "\n");
    if (c.host) {
      ASSERT_NE(target(r), nullptr) << c.did << ": " << failure(r)->code << " " << failure(r)->message;
      EXPECT_EQ(target(r)->repo, c.did);
      EXPECT_EQ(target(r)->foreign_host, *c.host) << c.did;
    } else {
      expectFailure(r, c.did, c.error);
    }
  }
  // Every did:plc document came from the configured directory, asked afresh each time.
  EXPECT_EQ(directory.targets(), (std::vector<std::string>{"/did:plc:bob", "/did:plc:frank", "/" + own_other_case,
                                                            "/did:plc:carol", "/did:plc:dave", "/did:plc:erin",
                                                            "/did:plc:gina"}));
}

// Uses a did:web document to separate the PDS rule from the directory setting. With a did:plc
// account a loopback directory would be needed, and that alone turns test mode on.
TEST_F(ResolutionTest, LoopbackHttpPdsPassesOnlyInTestMode) {
  struct Case {
    bool test_mode;
    std::string_view pds;
    bool ok;
  };
  const Case cases[] = {
      {false, "https://pds.example", true}, {false, "http://127.0.0.1:2583", false},
      {true, "http://127.0.0.1:2583", true}, {true, "http://[::1]:2583", true},
      {true, "http://10.0.0.1:2583", false},
  };
  // Outside test mode the PDS host is looked up and screened, so the accepted https row needs a
  // public address to find.
  doh.setRecords("pds.example", "A", {{1, "93.184.216.36"}});
  for (auto [test_mode, pds, ok] : cases) {
    // A did:web document needs no directory, so test mode is free to be off.
    engine->setPlcDirectory(test_mode ? directory.server.url("") : "");
    // Publishes a new document for the same DID in each round, so a document kept from an earlier
    // round would show up as the wrong host.
    serveWebDocument(pds);
    auto r = engine->resolveTarget(webDid());
    if (ok) {
      ASSERT_NE(target(r), nullptr) << pds << ": " << failure(r)->code << " " << failure(r)->message;
      EXPECT_EQ(target(r)->foreign_host, pds);
      // Outside test mode the PDS was screened; a local test PDS is not.
      EXPECT_EQ(target(r)->foreign_pin.has_value(), !test_mode) << pds;
    } else {
      expectFailure(r, pds, Failure{"InvalidConfiguration", std::string(kMustBeHttps), 0});
    }
  }
}

// A PDS that passes the https rule must still resolve to an acceptable address. The result then
// carries a pin, the screened address together with the host name as the document wrote it.
TEST_F(ResolutionTest, AnotherAccountsPdsIsScreenedLikeAnIdentityHost) {
  struct Case {
    std::string_view pds;
    std::vector<kelvarin::testing::DnsRecord> a;
    std::optional<Engine::Pin> pin;  // none: "NetworkError" with `error`
    std::string_view error = {};
  };
  const Case cases[] = {
      {"https://pds.example", {{1, "93.184.216.36"}}, Engine::Pin{"93.184.216.36", "pds.example"}},
      {"https://Pds.Example.:8443/", {{1, "93.184.216.36"}}, Engine::Pin{"93.184.216.36", "Pds.Example."}},
      {"https://5.6.7.8", {}, Engine::Pin{"5.6.7.8", "5.6.7.8"}},
      // A name that starts with a dotted quad is screened by its own answers.
      {"https://10.0.0.1.example.com", {{1, "93.184.216.37"}}, Engine::Pin{"93.184.216.37", "10.0.0.1.example.com"}},
      {"https://lan.example", {{1, "192.168.1.10"}}, std::nullopt, "UnsafeIdentityHost"},
      {"https://10.0.0.1:2583", {}, std::nullopt, "UnsafeIdentityHost"},
      {"https://[fd00::1]", {}, std::nullopt, "MissingHost"},
      {"https://%31%30.0.0.1", {}, std::nullopt, "MissingHost"},
      {"https://nothing.example", {}, std::nullopt, "IdentityDnsResolutionFailed"},
  };
  for (const Case& c : cases) {
    // Reads the host out of the URL so that the DNS record is stored under the name alone, without
    // port or path.
    auto host = kelvarin::transport::readUrl(c.pds);
    ASSERT_TRUE(host) << c.pds;
    // Rows without addresses set no record. For nothing.example that is the point: the name has no
    // answer, and the lookup error is what must come back.
    if (!c.a.empty()) doh.setRecords(std::string(host->host()), "A", c.a);
    serveWebDocument(c.pds);
    auto r = engine->resolveTarget(webDid());
    if (c.pin) {
      ASSERT_NE(target(r), nullptr) << c.pds << ": " << failure(r)->code << " " << failure(r)->message;
      EXPECT_EQ(target(r)->foreign_host, c.pds);
      EXPECT_EQ(target(r)->foreign_pin, *c.pin) << c.pds;
    } else {
      expectFailure(r, c.pds, Failure{"NetworkError", std::string(c.error), 0});
    }
  }
}

// A read of another account goes to the screened address and nowhere else: not to what its
// name resolves to when dialled, and not where a redirect points.
TEST_F(ResolutionTest, AnotherAccountIsReadAtTheScreenedAddressOnly) {
  // The certificate is issued for pds.example only, while the connection goes to a routed numeric
  // address, so the name has to be carried along separately from the address dialled.
  TableServer pds{kelvarin::testing::sharedCa().issue({"pds.example"}, {})};
  TableServer lan;
  // The private address is given a working route as well. An empty request list at the end
  // therefore means that the redirect was not followed, not that the address could not be reached.
  routeThrough({{"93.184.216.38", 443, pds.server.port()}, {"192.168.1.10", 80, lan.server.port()}});
  doh.setRecords("pds.example", "A", {{1, "93.184.216.38"}});
  serveWebDocument("https://pds.example");
  // The DID already contains an escaped colon before its port. Escaping it again as a query value
  // turns %3A into %253A, while the plain colons become %3A.
  const std::string query = "/xrpc/com.atproto.repo.getRecord?repo=did%3Aweb%3Aweb.test%253A" +
                            std::to_string(web.server.port()) + "&collection=app.test.post&rkey=one";
  pds.set(query, Answer::ok("{\"value\":{}}"));
  auto read = engine->getRecord(webDid(), "app.test.post", "one");
  auto* record = std::get_if<kelvarin::outcome::Record>(&read);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->json, "{\"value\":{}}");
  ASSERT_EQ(pds.server.requests().size(), 1u);
  // The server is reached by address, but the request still names the host from the document, with
  // no port since 443 is the default for https.
  EXPECT_EQ(pds.server.requests()[0].header("Host"), "pds.example");

  // The same query now answers with a redirect to the private address. Replacing the answer keeps
  // the rest of the path identical to the read that just succeeded.
  pds.set(query, Answer::redirect(302, "http://192.168.1.10/xrpc/com.atproto.repo.getRecord"));
  auto moved = engine->getRecord(webDid(), "app.test.post", "one");
  auto* failed = std::get_if<kelvarin::outcome::RequestFailed>(&moved);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure, (Failure{"NetworkError", "RedirectRefused", 0}));
  EXPECT_TRUE(lan.server.requests().empty());
}

// Goes through both steps, from the handle to a DID by DNS and from the DID to its document, and
// uses the PDS found there.
TEST_F(ResolutionTest, AHandleIsResolvedToItsDidAndThatDidsPds) {
  useDirectory();
  signIn();
  publishTxt("bob.example", "did:plc:bob");
  directory.setDocument("did:plc:bob", didDocument("did:plc:bob", "http://127.0.0.1:2583", {"bob.example"}));
  // Another name for the signed-in account is still read as another account.
  publishTxt("alias.example", kDid);
  directory.setDocument(std::string(kDid), didDocument(kDid, "http://127.0.0.1:2584"));

  auto bob = engine->resolveTarget("bob.example");
  ASSERT_NE(target(bob), nullptr) << failure(bob)->code << " " << failure(bob)->message;
  EXPECT_EQ(target(bob)->repo, "did:plc:bob");
  EXPECT_EQ(target(bob)->foreign_host, "http://127.0.0.1:2583");

  auto alias = engine->resolveTarget("alias.example");
  ASSERT_NE(target(alias), nullptr) << failure(alias)->code << " " << failure(alias)->message;
  // The repo equals the signed-in DID, yet foreign_host is set. Only the account's own handle or
  // DID, or blank text, takes the short way without a lookup.
  EXPECT_EQ(target(alias)->repo, kDid);
  EXPECT_EQ(target(alias)->foreign_host, "http://127.0.0.1:2584");

  // In test mode too the directory is not asked for a handle here; only documents.
  EXPECT_EQ(directory.targets(), (std::vector<std::string>{"/did:plc:bob", "/" + std::string(kDid)}));
}

TEST_F(ResolutionTest, AHandleNobodyPublishedFailsWithTheResolversError) {
  useDirectory();
  expectFailure(engine->resolveTarget("nobody.example"), "nobody.example",
                Failure{"HandleResolutionFailed", "NoDnsRecordsFound", 0});
  // The TXT record was asked for before giving up, and no document was fetched.
  EXPECT_EQ(doh.queriesFor("_atproto.nobody.example"), std::vector<std::string>{"_atproto.nobody.example TXT"});
  EXPECT_TRUE(directory.targets().empty());
}

// Resolves on several threads while the main thread keeps swapping the setting. A half-replaced
// directory address would make some resolution fail and leave the count short.
TEST_F(ResolutionTest, ResolutionsRunAtOnceWhileTheDirectoryIsReplaced) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  directory.setDocument("did:plc:bob", didDocument("did:plc:bob", "http://127.0.0.1:2583"));
  // Two spellings of the same loopback directory: every resolution sees one whole setting.
  const std::string by_address = directory.server.url("");
  // Both spellings reach the same server and both count as loopback, so test mode stays on across
  // the swaps. The http PDS of the document would otherwise be refused now and then.
  const std::string by_name = directory.server.url("", "localhost");
  engine->setPlcDirectory(by_address);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = engine->resolveTarget("did:plc:bob");
        // The workers only count successes and the main thread makes the one assertion after
        // joining them: 4 threads with 5 rounds each must give 20.
        if (target(r) && target(r)->foreign_host == "http://127.0.0.1:2583") ++ok;
      }
    });
  }
  // Even rounds set the name and odd rounds the address, so each call changes the setting. The
  // loop does not wait for the workers.
  for (int i = 0; i < kThreads * kRounds; ++i) engine->setPlcDirectory(i % 2 ? by_address : by_name);
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace target_test
