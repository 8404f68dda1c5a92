// The record and blob requests as a game makes them: each method's arguments reach the server in
// the right places, and the answer comes back as record_received or request_failed with the id.
#include "tests/host/host.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin::host {
namespace {

using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;

// The same DID stands in kSession, and the two must stay equal: the expected targets and bodies
// are built from this one, while the node learns its own from the sign-in answer.
constexpr std::string_view kDid = "did:plc:nodealice000000000000000";
constexpr std::string_view kSession =
    R"({"did":"did:plc:nodealice000000000000000","handle":"alice.test","accessJwt":"access-1",)"
    R"("refreshJwt":"refresh-1"})";

// Used for refusals as well as successes, so error bodies also arrive labelled as JSON.
Answer json(int status, std::string body) {
  return Answer::withStatus(status, std::move(body)).header("Content-Type", "application/json");
}

// Each test has a scripted server and a signed-out node of its own. Answers are queued before the
// call that triggers the request, because the request runs while the test goes on.
class NodeRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.load());
    host.initialize();
    node = host.create();
    host.call(node, "configure", {Value::string(server.url("")), Value::string("org.kelvarin.noderecords")});
  }
  void TearDown() override {
    if (host.alive(node)) host.free(node);
    host.deinitializeAll();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
  }

  // The next signal, pumping 10 ms apart for at most 30 s.
  const Signal* next() {
    const size_t want = host.signals.size() + 1;
    return host.pumpUntil(node, want, 3000) ? &host.signals[want - 1] : nullptr;
  }

  // Leaves the node signed in with access-1, the token that later requests are expected to carry.
  // It also adds one request to the server's list and one signal to the host's.
  void signIn() {
    server.script({json(200, std::string(kSession))});
    host.call(node, "login", {Value::string("alice.test"), Value::string("app-password")});
    const Signal* s = next();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->name, "authenticated");
  }

  // Declared before the host and so destroyed after it: the server outlives the library that sends
  // requests to it.
  HttpServer server;
  Host host{EngineVersion{4, 2, 0}};
  Object* node = nullptr;
};

// Targets and bodies are compared as exact strings, so the order of query parameters and JSON
// members matters too.
struct RequestCase {
  std::string method;
  std::vector<Value> args;
  std::string target;  // what the server received, query included
  std::string body;    // of a procedure; empty for a query
};

// Calls the methods one after another, waiting for each answer before the next call. Each argument
// has a value of its own within its case, so two swapped arguments show up in the target or body.
TEST_F(NodeRecords, EachRequestSendsItsArgumentsAndDeliversTheAnswer) {
  signIn();
  // The repo in its query form, with each colon of the DID encoded as %3A. An empty repo and the
  // account's own handle alice.test both have to turn into it.
  const std::string repo = "repo=did%3Aplc%3Anodealice000000000000000";
  // Left without its closing brace: each write case appends its remaining members and closes the
  // object. Among the cases, the list limit of 500 must reach the server as 100, and the base64
  // text aGk= as the two raw bytes hi.
  const std::string own = "{\"repo\":\"" + std::string(kDid) + "\",\"collection\":\"app.test.item\"";
  const RequestCase kCases[] = {
      {"request_get_record",
       {Value::string(""), Value::string("app.test.item"), Value::string("k1")},
       "/xrpc/com.atproto.repo.getRecord?" + repo + "&collection=app.test.item&rkey=k1", ""},
      {"request_list_records",
       {Value::string("alice.test"), Value::string("app.test.item"), Value::integer(500), Value::string("c1")},
       "/xrpc/com.atproto.repo.listRecords?" + repo + "&collection=app.test.item&limit=100&cursor=c1", ""},
      {"request_create_record",
       {Value::string("app.test.item"), Value::string("k1"), Value::string("sc"), Value::string(R"({"t":1})")},
       "/xrpc/com.atproto.repo.createRecord", own + R"(,"rkey":"k1","swapCommit":"sc","record":{"t":1}})"},
      {"request_put_record",
       {Value::string("app.test.item"), Value::string("k1"), Value::string("sc"), Value::string("sr"),
        Value::string(R"({"t":2})")},
       "/xrpc/com.atproto.repo.putRecord",
       own + R"(,"rkey":"k1","swapCommit":"sc","swapRecord":"sr","record":{"t":2}})"},
      {"request_delete_record",
       {Value::string("app.test.item"), Value::string("k1"), Value::string("sc")},
       "/xrpc/com.atproto.repo.deleteRecord", own + R"(,"rkey":"k1","swapCommit":"sc"})"},
      {"request_upload_blob", {Value::string("aGk="), Value::string("text/plain")},
       "/xrpc/com.atproto.repo.uploadBlob", "hi"},
  };
  for (const auto& c : kCases) {
    // The answer names the method it belongs to, so a result delivered for another request would
    // be noticed.
    server.script({json(200, R"({"answer":")" + c.method + "\"}")});
    const int64_t id = host.call(node, c.method, c.args).value.i;
    ASSERT_GT(id, 0) << c.method;
    const Signal* s = next();
    ASSERT_NE(s, nullptr) << c.method;
    ASSERT_EQ(s->name, "record_received") << c.method << " " << s->args.back().describe();
    // The id returned by the call is the only link between a request and its signal.
    EXPECT_EQ(s->args.at(0).i, id);
    ASSERT_NE(s->args.at(1).get("answer"), nullptr) << c.method;
    EXPECT_EQ(s->args.at(1).get("answer")->utf8(), c.method);

    // Kept in a local variable because sent refers into it for the checks below.
    const auto requests = server.requests();
    const auto& sent = requests.back();
    EXPECT_EQ(sent.target, c.target) << c.method;
    EXPECT_EQ(sent.body, c.body) << c.method;
    EXPECT_EQ(sent.header("Authorization"), "Bearer access-1") << c.method;
  }
}

// The first part runs signed out on purpose: the delete and the read are refused for that very
// reason. The create and the upload are signed out as well, yet report InvalidRequest, so their
// arguments must be checked before the session is.
TEST_F(NodeRecords, LocalRefusalsAndServerErrorsArriveAsRequestFailed) {
  const struct {
    std::string method;
    std::vector<Value> args;
    std::string error, message;
  } kCases[] = {
      {"request_create_record",
       {Value::string("app.test.item"), Value::string(""), Value::string(""), Value::string("[]")},
       "InvalidRequest", "record must be a JSON object"},
      {"request_delete_record", {Value::string("app.test.item"), Value::string("k"), Value::string("")},
       "AuthenticationRequired", "sign in before writing"},
      {"request_upload_blob", {Value::string("aGk="), Value::string("")}, "InvalidRequest",
       "a MIME type is required"},
      {"request_get_record", {Value::string(""), Value::string("c"), Value::string("k")}, "InvalidRequest",
       "repo is required when not signed in"},
  };
  for (const auto& c : kCases) {
    // A refused call still hands out an id and reports through a signal, so a game handles local
    // and server errors in one way.
    const int64_t id = host.call(node, c.method, c.args).value.i;
    const Signal* s = next();
    ASSERT_NE(s, nullptr) << c.method;
    ASSERT_EQ(s->name, "request_failed") << c.method;
    EXPECT_EQ(s->args.at(0).i, id);
    EXPECT_EQ(s->args.at(1).utf8(), c.error) << c.method;
    EXPECT_EQ(s->args.at(2).utf8(), c.message) << c.method;
  }
  // Shows that the refusals were made locally. It has to come before signIn(), which sends a
  // request itself.
  EXPECT_TRUE(server.requests().empty());

  signIn();
  // An error other than an expired token must pass its code and message through to the signal
  // unchanged.
  server.script({json(400, R"({"error":"RecordNotFound","message":"Could not locate record"})")});
  host.call(node, "request_get_record", {Value::string(""), Value::string("c"), Value::string("k")});
  const Signal* s = next();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->name, "request_failed");
  EXPECT_EQ(s->args.at(1).utf8(), "RecordNotFound");
  EXPECT_EQ(s->args.at(2).utf8(), "Could not locate record");
}

TEST_F(NodeRecords, ARequestWhoseRefreshIsRefusedEndsTheSessionAndTheRequest) {
  signIn();
  // The first answer refuses the create, which makes the node try to refresh its tokens; the
  // second refuses that refresh.
  server.script({json(400, R"({"error":"ExpiredToken","message":"Token has expired"})"),
                 json(400, R"({"error":"ExpiredToken","message":"Token has been revoked"})")});
  const int64_t id = host.call(node, "request_create_record",
                               {Value::string("app.test.item"), Value::string(""), Value::string(""),
                                Value::string("{}")})
                         .value.i;
  // Two signals are awaited, in a fixed order. After the sign-in's one signal n is 3, so
  // signals[1] must be session_expired and signals[2] the failed request.
  const size_t n = host.signals.size() + 2;
  ASSERT_TRUE(host.pumpUntil(node, n, 3000));
  EXPECT_EQ(host.signals[n - 2].name, "session_expired");
  ASSERT_EQ(host.signals[n - 1].name, "request_failed");
  EXPECT_EQ(host.signals[n - 1].args.at(0).i, id);
  EXPECT_EQ(host.signals[n - 1].args.at(1).utf8(), "ExpiredToken");
  EXPECT_FALSE(host.call(node, "is_authenticated").value.b);
  // The refresh is the last thing sent: once it is refused, the create must not be tried again.
  EXPECT_EQ(server.requests().back().target, "/xrpc/com.atproto.server.refreshSession");
}

}  // namespace
}  // namespace kelvarin::host
