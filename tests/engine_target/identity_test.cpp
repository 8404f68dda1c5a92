// The OAuth sign-in identifier to DID, handle and PDS: the directory's resolveHandle as the first
// try in loopback test mode and the fall-back to the handle resolver, against loopback stand-ins.
#include "tests/engine_target/resolution_fixture.hpp"

#include <optional>

namespace target_test {
namespace {

using Identity = Engine::Identity;

// These two return null when the result holds the other alternative, so a test can ask which one
// it got without an exception.
const Identity* identity(const Engine::IdentityResult& r) { return std::get_if<Identity>(&r); }
const Failure* failure(const Engine::IdentityResult& r) { return std::get_if<Failure>(&r); }

void expectIdentity(const Engine::IdentityResult& r, std::string_view what, std::string_view did,
                    std::string_view handle, std::string_view pds) {
  // The streamed text is evaluated only when the assertion fails, that is when there is no
  // Identity and a Failure can be read. A failed ASSERT leaves this helper but not the calling
  // test, so a table loop goes on to its next row.
  ASSERT_NE(identity(r), nullptr) << what << ": " << failure(r)->code << " " << failure(r)->message;
  EXPECT_EQ(identity(r)->did, did) << what;
  EXPECT_EQ(identity(r)->handle, handle) << what;
  EXPECT_EQ(identity(r)->pds, pds) << what;
}

void expectFailure(const Engine::IdentityResult& r, std::string_view what, const Failure& expected) {
  ASSERT_NE(failure(r), nullptr) << what << " gave " << identity(r)->did;
  EXPECT_EQ(*failure(r), expected) << what;
}

// The body is sent as given, so broken JSON can be served with status 200 and a JSON content type,
// leaving the content as the only thing wrong.
Answer didAnswer(std::string body) {
  return Answer::ok(std::move(body)).header("Content-Type", "application/json");
}

// Plain http, which the lookups accept for a PDS in loopback test mode and refuse outside it.
constexpr std::string_view kLoopbackPds = "http://127.0.0.1:2583";

TEST_F(ResolutionTest, IdentifierSyntaxIsCheckedAsTyped) {
  useDirectory();
  // Nothing is trimmed or folded first. "DID:plc:abc" is not taken for a DID and fails as a
  // handle, while "did:PLC:abc" is recognised by its prefix and fails as a DID.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DID:plc:abc", "not a valid handle or DID"},
      {"did:PLC:abc", "malformed DID"},
      {"did:", "malformed DID"},
      {" alice.example", "not a valid handle or DID"},
      {"alice", "not a valid handle or DID"},
      {"", "not a valid handle or DID"},
  };
  for (auto [identifier, message] : cases) {
    expectFailure(engine->lookupIdentity(identifier), identifier, Failure{"InvalidRequest", std::string(message), 0});
  }
  // Bad syntax must be turned down before anything is sent, to the directory or to the DNS
  // resolver.
  EXPECT_TRUE(directory.targets().empty());
  EXPECT_EQ(dohQueries(), 0u);
}

TEST_F(ResolutionTest, TestModeAsksTheDirectoryForAHandleFirst) {
  useDirectory();
  signIn();  // the installed session plays no part
  // The table matches targets exactly, so this answer is found only if the handle is sent in the
  // case it was typed; lower-casing applies to the result.
  directory.setHandle("Alice.Example", didAnswer(R"({"did":"did:plc:abc","extra":[1]})"));
  directory.setDocument("did:plc:abc", didDocument("did:plc:abc", kLoopbackPds, {"someone.else"}));
  // The typed handle wins over the document's, in lower case.
  expectIdentity(engine->lookupIdentity("Alice.Example"), "directory", "did:plc:abc", "alice.example", kLoopbackPds);
  EXPECT_EQ(directory.targets(),
            (std::vector<std::string>{std::string(kResolveHandle) + "Alice.Example", "/did:plc:abc"}));
  EXPECT_EQ(dohQueries(), 0u);
}

TEST_F(ResolutionTest, AnyDirectoryFailureFallsBackToTheHandleResolver) {
  useDirectory();
  // The TXT record names did:plc:txt while the directory's answers name did:plc:abc, so the DID
  // returned shows which source was believed.
  publishTxt("fallback.example", "did:plc:txt");
  directory.setDocument("did:plc:txt", didDocument("did:plc:txt", kLoopbackPds));
  // With the object around it this makes 66 levels of nesting.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::pair<std::string_view, Answer> cases[] = {
      {"404", Answer::withStatus(404, R"({"did":"did:plc:abc"})")},
      {"201", Answer::withStatus(201, R"({"did":"did:plc:abc"})")},
      {"empty did", didAnswer(R"({"did":""})")},
      {"numeric did", didAnswer(R"({"did":5})")},
      {"missing did", didAnswer(R"({"handle":"fallback.example"})")},
      {"array", didAnswer(R"([{"did":"did:plc:abc"}])")},
      {"repeated member", didAnswer(R"({"did":"did:plc:abc","did":"did:plc:abc"})")},
      {"not json", didAnswer("did:plc:abc")},
      {"too deep", didAnswer(R"({"did":"did:plc:abc","x":)" + deep + "}")},
      {"too large", didAnswer(R"({"did":"did:plc:abc","pad":")" + std::string(65536, 'x') + "\"}")},
      {"redirect", Answer::redirect(302, "/xrpc/elsewhere")},
      {"reset", Answer::reset()},
  };
  for (const auto& [name, answer] : cases) {
    // Replaces the previous row's answer for the same handle.
    directory.setHandle("fallback.example", answer);
    // The query count grows over the whole test, so each row is measured against the count just
    // before its own lookup.
    size_t asked = dohQueries();
    expectIdentity(engine->lookupIdentity("fallback.example"), name, "did:plc:txt", "fallback.example",
                   kLoopbackPds);
    EXPECT_GT(dohQueries(), asked) << name;
  }
}

// A non-empty string in "did" counts as an answer, even a malformed one. The lookup then fails
// instead of falling back, although the TXT record holds a usable DID, and the absence of DNS
// queries proves it.
TEST_F(ResolutionTest, AMalformedDirectoryAnswerEndsTheLookup) {
  useDirectory();
  publishTxt("odd.example", "did:plc:txt");
  directory.setHandle("odd.example", didAnswer(R"({"did":"not-a-did"})"));
  expectFailure(engine->lookupIdentity("odd.example"), "odd.example",
                Failure{"InvalidRequest", "resolved DID is malformed", 0});
  EXPECT_EQ(dohQueries(), 0u);
}

TEST_F(ResolutionTest, OutsideTestModeTheDirectoryOnlyServesDocuments) {
  // An https directory on loopback: set, but not test mode.
  TableServer https_directory{kelvarin::testing::sharedCa().issueLocalhost()};
  engine->setPlcDirectory(https_directory.server.url("", "127.0.0.1"));
  // The rest of the test means nothing in test mode, where the directory would be asked for the
  // handle first.
  ASSERT_FALSE(engine->loopbackTestMode());
  publishTxt("bob.example", "did:plc:bob");
  // A decoy: if the directory were asked for the handle, the result would carry did:plc:wrong.
  https_directory.setHandle("bob.example", didAnswer(R"({"did":"did:plc:wrong"})"));
  https_directory.setDocument("did:plc:bob", didDocument("did:plc:bob", "https://pds.example"));
  https_directory.setDocument("did:plc:http", didDocument("did:plc:http", kLoopbackPds));

  expectIdentity(engine->lookupIdentity("bob.example"), "handle", "did:plc:bob", "bob.example", "https://pds.example");
  expectFailure(engine->lookupIdentity("did:plc:http"), "http pds",
                Failure{"InvalidConfiguration", "resolved PDS endpoint must be https", 0});
  // Only the two documents were fetched; a resolveHandle request would show up here as a further
  // target.
  EXPECT_EQ(https_directory.targets(), (std::vector<std::string>{"/did:plc:bob", "/did:plc:http"}));
}

TEST_F(ResolutionTest, ADidTakesItsHandleFromTheDocument) {
  useDirectory();
  // With two names listed, the first is taken and lower-cased, giving "bob.example". A document
  // without names still resolves, with an empty handle.
  directory.setDocument("did:plc:named", didDocument("did:plc:named", kLoopbackPds, {"Bob.Example", "b.example"}));
  directory.setDocument("did:plc:nameless", didDocument("did:plc:nameless", kLoopbackPds));
  expectIdentity(engine->lookupIdentity("did:plc:named"), "named", "did:plc:named", "bob.example", kLoopbackPds);
  expectIdentity(engine->lookupIdentity("did:plc:nameless"), "nameless", "did:plc:nameless", "", kLoopbackPds);
  // A did:web document is found through the screened host, with the directory still set.
  serveWebDocument("https://pds.example");
  expectIdentity(engine->lookupIdentity(webDid()), "web", webDid(), "", "https://pds.example");
}

TEST_F(ResolutionTest, LookupFailuresCarryTheResolversErrorNames) {
  useDirectory();
  // An empty PDS makes didDocument leave the service entry out altogether, instead of writing one
  // with an empty endpoint.
  directory.setDocument("did:plc:nopds", didDocument("did:plc:nopds", ""));
  // Test mode lets http through for a loopback PDS only; the same scheme on a public host is still
  // refused.
  directory.setDocument("did:plc:public", didDocument("did:plc:public", "http://pds.example"));
  // "nobody.example" fails twice: the directory's table answers 404, then the DNS resolver has no
  // record, and it is the second failure that is reported. All rows carry status 0, even where the
  // directory did answer with an HTTP status.
  const std::pair<std::string_view, Failure> cases[] = {
      {"nobody.example", {"HandleResolutionFailed", "NoDnsRecordsFound", 0}},
      {"did:plc:missing", {"DidResolutionFailed", "DidResolutionFailed", 0}},
      {"did:web:10.0.0.1", {"DidResolutionFailed", "UnsafeIdentityHost", 0}},
      {"did:plc:nopds", {"NoPdsEndpoint", "DID document has no atproto_pds service", 0}},
      {"did:plc:public", {"InvalidConfiguration", "resolved PDS endpoint must be https", 0}},
  };
  for (const auto& [identifier, expected] : cases) expectFailure(engine->lookupIdentity(identifier), identifier, expected);
}

}  // namespace
}  // namespace target_test
