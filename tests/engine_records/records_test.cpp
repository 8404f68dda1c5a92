// The record and blob operations against a scripted loopback PDS: the local checks, the bodies
// and query strings they build, and that nothing is sent when a check fails.
#include "tests/engine_records/records_fixture.hpp"

#include <functional>
#include <limits>

namespace records_test {
namespace {

// The tests call the engine's record and blob operations and compare two things: the Outcome
// handed back and the requests the loopback server logged. Where a request is expected, its answer
// is scripted before the call. The log grows through a whole test and includes the one request
// signIn makes, so counts start from a saved size or allow for that request. Refusals made locally
// carry status 0, while a refusal from the server keeps its HTTP status. The case tables hold the
// limits and wording, and the loops print the case name or input on most failures.
constexpr std::string_view kRecord = R"({"text":"hi"})";

using Records = EngineTest;

// One row serves both createRecord and putRecord, and the signed-out test reads the same rows
// again. The arguments are owned strings because several are built at run time to an exact length.
struct WriteCheck {
  std::string_view what;
  std::string collection;
  std::string rkey;
  std::string record;
  std::string_view message;  // empty: passes and is sent
};

// Rows sit on both sides of a limit: 317 characters pass and 318 fail for the collection, 512 and
// 513 for the rkey. The accepted 317-character name has no dots, so these rows pin length and
// emptiness, not NSID syntax. JSON that fails to parse is told apart from a well-formed value that
// is no object. The 65-level row is an array too, yet expects the parse message, so the depth
// limit acts before the object check.
const WriteCheck kWriteChecks[] = {
    {"collection of 317", std::string(317, 'c'), "", std::string(kRecord), ""},
    {"collection of 318", std::string(318, 'c'), "", std::string(kRecord), "collection must be an NSID"},
    {"empty collection", "", "", std::string(kRecord), "collection must be an NSID"},
    {"rkey of 512", "app.test.item", std::string(512, 'k'), std::string(kRecord), ""},
    {"rkey of 513", "app.test.item", std::string(513, 'k'), std::string(kRecord), "rkey too long"},
    {"repeated member", "app.test.item", "", R"({"a":1,"a":2})", "record is not valid JSON"},
    {"65 levels", "app.test.item", "", std::string(65, '[') + std::string(65, ']'), "record is not valid JSON"},
    {"malformed", "app.test.item", "", R"({"a":)", "record is not valid JSON"},
    {"empty record", "app.test.item", "", "", "record is not valid JSON"},
    {"array", "app.test.item", "", "[1,2]", "record must be a JSON object"},
    {"string", "app.test.item", "", R"("x")", "record must be a JSON object"},
    {"null", "app.test.item", "", "null", "record must be a JSON object"},
};

TEST_F(Records, CreateAndPutCheckTheirArgumentsBeforeSending) {
  signIn();
  for (const auto& c : kWriteChecks) {
    for (bool is_put : {false, true}) {
      // The log already holds the sign-in and earlier rows, so a refused row must leave this
      // number unchanged and an accepted one must raise it by exactly one.
      size_t before = server.requests().size();
      if (c.message.empty()) server.script({json(200, "{}")});
      Outcome o = is_put ? engine->putRecord(c.collection, c.rkey, "", "", c.record)
                         : engine->createRecord(c.collection, c.rkey, "", c.record);
      if (c.message.empty()) {
        EXPECT_EQ(recordBody(o), "{}") << c.what;
        EXPECT_EQ(server.requests().size(), before + 1) << c.what;
      } else {
        ASSERT_NE(requestFailure(o), nullptr) << c.what;
        // Status 0 shows that the refusal was made locally; a server's refusal would carry its
        // HTTP status.
        EXPECT_EQ(*requestFailure(o), (Failure{"InvalidRequest", std::string(c.message), 0})) << c.what;
        EXPECT_EQ(server.requests().size(), before) << c.what;
      }
    }
  }
}

// Arguments are checked before the session. Without a signIn, a 513-character rkey still reports
// "rkey too long", and a row that passes the checks goes on to fail for the missing session.
TEST_F(Records, InvalidArgumentsReadTheSameWhileSignedOut) {
  for (const auto& c : kWriteChecks) {
    Outcome o = engine->createRecord(c.collection, c.rkey, "", c.record);
    ASSERT_NE(requestFailure(o), nullptr) << c.what;
    std::string_view expected = c.message.empty() ? "sign in before writing" : c.message;
    EXPECT_EQ(requestFailure(o)->message, expected) << c.what;
  }
  EXPECT_TRUE(server.requests().empty());
}

// The arguments are all acceptable, so the missing session is the one thing left to refuse. The
// four calls run while the array is being built, before the first check.
TEST_F(Records, WritesWhileSignedOutAskForASignIn) {
  const Outcome kAnswers[] = {
      engine->createRecord("app.test.item", "", "", kRecord),
      engine->putRecord("app.test.item", "k", "", "", kRecord),
      engine->deleteRecord("app.test.item", "k", ""),
      engine->uploadBlob("AAAA", "image/png"),
  };
  for (const Outcome& o : kAnswers) {
    ASSERT_NE(requestFailure(o), nullptr);
    EXPECT_EQ(*requestFailure(o), (Failure{"AuthenticationRequired", "sign in before writing", 0}));
  }
  EXPECT_TRUE(server.requests().empty());
}

// The last field is the rest of the body after the shared repo and collection members, closing
// brace included.
struct BodyCase {
  std::string_view what;
  std::string_view op;  // create, put, delete
  std::string_view rkey, swap_commit, swap_record;
  std::string_view record;
  std::string_view body_after_collection;
};

constexpr BodyCase kBodies[] = {
    {"create, only a record", "create", "", "", "", R"(  { "b" : 1 , "a" : "x\u0041\n" }  )",
     R"(,"record":{"b":1,"a":"xA\n"}})"},
    {"create never sends swapRecord", "create", "k1", "c1", "r1", R"({"n":-12345678901234})",
     R"(,"rkey":"k1","swapCommit":"c1","record":{"n":-12345678901234}})"},
    {"put with everything", "put", "k1", "c1", "r1", R"({"x":[true,null,{}]})",
     R"(,"rkey":"k1","swapCommit":"c1","swapRecord":"r1","record":{"x":[true,null,{}]}})"},
    {"put without swaps", "put", "k1", "", "", "{}", R"(,"rkey":"k1","record":{}})"},
    {"delete sends an empty rkey", "delete", "", "", "", "", R"(,"rkey":""})"},
    {"delete with swapCommit", "delete", "k1", "c1", "", "", R"(,"rkey":"k1","swapCommit":"c1"})"},
};

TEST_F(Records, BodiesHoldTheMembersInOrderAndLeaveOutEmptyOptionalOnes) {
  signIn();
  // The repo member is the signed-in DID, which the caller never passes. Comparing the whole body
  // as text makes member order part of the check.
  const std::string prefix = R"({"repo":")" + std::string(kDid) + R"(","collection":"app.test.item")";
  for (const auto& c : kBodies) {
    server.script({json(200, "{}")});
    Outcome o = c.op == "create" ? engine->createRecord("app.test.item", c.rkey, c.swap_commit, c.record)
                : c.op == "put"  ? engine->putRecord("app.test.item", c.rkey, c.swap_commit, c.swap_record, c.record)
                                 : engine->deleteRecord("app.test.item", c.rkey, c.swap_commit);
    EXPECT_EQ(recordBody(o), "{}") << c.what;
    // Held in a local so that the reference to its last element stays valid through the checks
    // below.
    const auto requests = server.requests();
    const auto& sent = requests.back();
    EXPECT_EQ(sent.target, "/xrpc/com.atproto.repo." + std::string(c.op == "create" ? "createRecord"
                                                                   : c.op == "put"  ? "putRecord"
                                                                                    : "deleteRecord"));
    EXPECT_EQ(sent.header("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(sent.body, prefix + std::string(c.body_after_collection)) << c.what;
  }
}

// Unlike create and put, delete has no local check on an empty collection: the call goes out, and
// the server's code, message and status 400 come back unchanged. The two logged requests are the
// sign-in and the delete.
TEST_F(Records, DeleteLeavesItsArgumentsToTheServer) {
  signIn();
  server.script({envelope(400, "InvalidRequest", "Input/collection must be a valid nsid")});
  Outcome o = engine->deleteRecord("", "", "");
  ASSERT_NE(requestFailure(o), nullptr);
  EXPECT_EQ(*requestFailure(o), (Failure{"InvalidRequest", "Input/collection must be a valid nsid", 400}));
  EXPECT_EQ(server.requests().size(), 2u);
}

// Standard padded base64 of `size` bytes: 'A' digits decode to zero bytes.
std::string zeroBlob(size_t size) {
  // Whole groups of three bytes become four digits, and the remainder adds one padded group. For 4
  // bytes that is "AAAA" plus "AA==", eight characters in all.
  std::string text(size / 3 * 4, 'A');
  if (size % 3 == 1) text += "AA==";
  if (size % 3 == 2) text += "AAA=";
  return text;
}

struct BlobCase {
  std::string_view what;
  std::string text;
  std::string_view mime;
  std::string_view message;
};

TEST_F(Records, UploadRefusesBadBlobsBeforeDecoding) {
  signIn();
  // The first row breaks two rules, which fixes the order: MIME type before base64. The line-break
  // and inner-padding rows are eight characters long, a multiple of four, so their content and not
  // their length must cause the refusal. The last row is 6291457 bytes, one past the limit.
  const BlobCase kCases[] = {
      {"no MIME type outranks bad base64", "A", "", "a MIME type is required"},
      {"length 5", "AAAAA", "image/png", "blob is not valid base64"},
      {"line break", "AAAA\nAAA", "image/png", "blob is not valid base64"},
      {"padding inside", "AA==AAAA", "image/png", "blob is not valid base64"},
      {"URL alphabet", "-_-_", "image/png", "blob is not valid base64"},
      {"one byte over", zeroBlob(6291457), "image/png", "blob too large"},
  };
  for (const auto& c : kCases) {
    Outcome o = engine->uploadBlob(c.text, c.mime);
    ASSERT_NE(requestFailure(o), nullptr) << c.what;
    EXPECT_EQ(*requestFailure(o), (Failure{"InvalidRequest", std::string(c.message), 0})) << c.what;
  }
  EXPECT_EQ(server.requests().size(), 1u);  // the sign-in only
}

TEST_F(Records, UploadSendsTheDecodedBytesWithTheirType) {
  signIn();
  // Covers an empty blob, which is still sent, a PNG signature with bytes that are not text, and
  // the largest accepted size. 6291456 divides by three, so that blob is 8388608 digits without
  // padding.
  const struct {
    std::string text;
    std::string bytes;
  } kCases[] = {{"", ""}, {"iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"}, {zeroBlob(6291456), std::string(6291456, '\0')}};
  for (const auto& c : kCases) {
    server.script({json(200, R"({"blob":{}})")});
    EXPECT_EQ(recordBody(engine->uploadBlob(c.text, "image/png")), R"({"blob":{}})");
    const auto requests = server.requests();
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/xrpc/com.atproto.repo.uploadBlob");
    EXPECT_EQ(sent.header("Content-Type"), "image/png");
    EXPECT_EQ(sent.body.size(), c.bytes.size());
    // Compared as a boolean because EXPECT_EQ would print both multi-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(sent.body == c.bytes);
  }
}

struct LimitCase {
  int64_t limit;
  std::string_view sent;
};
// Values below 1 become 1 and values above 100 become 100. The two int64_t extremes show that
// clamping holds at the ends of the type.
constexpr LimitCase kLimits[] = {{0, "1"},    {-5, "1"},    {std::numeric_limits<int64_t>::min(), "1"},
                                 {1, "1"},    {50, "50"},   {100, "100"},
                                 {101, "100"}, {std::numeric_limits<int64_t>::max(), "100"}};

TEST_F(Records, ListClampsTheLimitAndSendsACursorOnlyWhenGiven) {
  signIn();
  const std::string repo = "repo=did%3Aplc%3Aalice0000000000000000000";
  for (auto [limit, sent] : kLimits) {
    server.script({json(200, R"({"records":[]})")});
    // An empty repo stands for the signed-in account. The target is compared whole, so a stray
    // empty cursor parameter would fail here.
    EXPECT_EQ(recordBody(engine->listRecords("", "app.test.item", limit, "")), R"({"records":[]})");
    EXPECT_EQ(server.requests().back().target,
              "/xrpc/com.atproto.repo.listRecords?" + repo + "&collection=app.test.item&limit=" + std::string(sent))
        << limit;
  }
  server.script({json(200, "{}")});
  // A handle ends up as the same DID in the query. In the cursor, "/" becomes %2F and the space
  // %20.
  engine->listRecords(kHandle, "app.test.item", 10, "3k/a b");
  EXPECT_EQ(server.requests().back().target,
            "/xrpc/com.atproto.repo.listRecords?" + repo + "&collection=app.test.item&limit=10&cursor=3k%2Fa%20b");
}

TEST_F(Records, GetSendsTheResolvedRepoCollectionAndKey) {
  signIn();
  server.script({json(200, R"({"value":{}})")});
  // Surrounding spaces and capitals in the handle make no difference: the query carries the
  // account's DID. The rkey keeps its space, percent-encoded.
  EXPECT_EQ(recordBody(engine->getRecord(" ALICE.test ", "app.test.item", "3k a")), R"({"value":{}})");
  EXPECT_EQ(server.requests().back().target,
            "/xrpc/com.atproto.repo.getRecord?repo=did%3Aplc%3Aalice0000000000000000000"
            "&collection=app.test.item&rkey=3k%20a");
}

TEST_F(Records, ReadsRefuseAnswersOverTheirLimit) {
  // A JSON string of exactly `size` bytes.
  auto answer = [](size_t size) { return json(200, '"' + std::string(size - 2, 'a') + '"'); };
  // The reads are wrapped in lambdas so that they run inside the loop, after the sign-in and after
  // their answers are scripted. The limits are 4194304 bytes for one record and 16777216 for a
  // page.
  const struct {
    std::string_view what;
    size_t limit;
    std::function<Outcome()> read;
  } kCases[] = {
      {"a record", size_t{4} << 20, [this] { return engine->getRecord("", "app.test.item", "k"); }},
      {"a page of records", size_t{16} << 20, [this] { return engine->listRecords("", "app.test.item", 100, ""); }},
  };
  signIn();
  for (const auto& c : kCases) {
    // The order matters: the first read takes the answer that just fits, the second the one a
    // single byte longer.
    server.script({answer(c.limit), answer(c.limit + 1)});
    Outcome fits = c.read();
    ASSERT_TRUE(recordBody(fits)) << c.what << ": " << requestFailure(fits)->message;
    EXPECT_EQ(recordBody(fits)->size(), c.limit) << c.what;
    Outcome over = c.read();
    ASSERT_NE(requestFailure(over), nullptr) << c.what;
    EXPECT_EQ(*requestFailure(over), (Failure{"NetworkError", "ResponseTooLarge", 0})) << c.what;
  }
}

// There is no signIn, so an empty repo has no account to fall back on. That case reports
// InvalidRequest, while text that is neither a handle nor a well-formed DID reports InvalidRepo.
TEST_F(Records, ReadsWhoseRepositoryCannotBeResolvedSendNothing) {
  const struct {
    std::string_view repo;
    Failure failure;
  } kCases[] = {{"", {"InvalidRequest", "repo is required when not signed in", 0}},
                {"not a handle", {"InvalidRepo", "not a valid handle or DID", 0}},
                {"did:nope", {"InvalidRepo", "malformed DID", 0}}};
  for (const auto& c : kCases) {
    for (const Outcome& o : {engine->getRecord(c.repo, "app.test.item", "k"),
                             engine->listRecords(c.repo, "app.test.item", 10, "")}) {
      ASSERT_NE(requestFailure(o), nullptr) << c.repo;
      EXPECT_EQ(*requestFailure(o), c.failure) << c.repo;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace records_test
