// The XRPC client against a loopback server: what goes on the wire, and what comes back.
#include "protocol/internal/xrpc/xrpc_client.hpp"
#include "tests/support/http_server.hpp"
#include "transport/user_agent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin {
namespace {

using testing::Answer;
using testing::HttpServer;
using Param = XrpcClient::QueryParam;

// The Nsid borrows its text, so callers must pass something that lives long enough; the tests here
// pass literals.
Nsid nsid(std::string_view text) {
  auto parsed = Nsid::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Gives each test its own Io and server. The handler answers 200 whenever no scripted answer is
// left, so a test scripts only what it cares about.
class XrpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setHandler([](const testing::ReceivedRequest&) { return Answer::ok(); });
  }

  io::Io io;
  HttpServer server;
  // Reads the server's port, so it must stay declared after server.
  std::string host = server.url("");
};

struct QueryCase {
  std::vector<Param> params;
  std::string_view target;
};

// Values are percent-encoded except for letters, digits and "-", ".", "_", "~". Names go out as
// given, so "na:me" keeps its colon, and repeated names are all kept in order.
TEST_F(XrpcClientTest, BuildsTheQueryStringInOrderWithEncodedValues) {
  const QueryCase cases[] = {
      {{}, "/xrpc/com.atproto.repo.listRecords"},
      {{{"repo", "did:plc:abc123"}, {"limit", "50"}},
       "/xrpc/com.atproto.repo.listRecords?repo=did%3Aplc%3Aabc123&limit=50"},
      {{{"rkey", "a b/c~d"}}, "/xrpc/com.atproto.repo.listRecords?rkey=a%20b%2Fc~d"},
      {{{"cursor", ""}, {"x", "A-z_0.9"}}, "/xrpc/com.atproto.repo.listRecords?cursor=&x=A-z_0.9"},
      {{{"q", "&=?#+%"}}, "/xrpc/com.atproto.repo.listRecords?q=%26%3D%3F%23%2B%25"},
      {{{"q", "\xc3\xa9\x01"}}, "/xrpc/com.atproto.repo.listRecords?q=%C3%A9%01"},
      {{{"na:me", "v"}, {"na:me", "w"}}, "/xrpc/com.atproto.repo.listRecords?na:me=v&na:me=w"},
  };
  // One client serves every case. Calls run one after another, so request i on the server belongs
  // to case i.
  auto xrpc = XrpcClient::init(io, host);
  for (const auto& c : cases) {
    auto r = xrpc.queryParams(nsid("com.atproto.repo.listRecords"), c.params);
    ASSERT_TRUE(r) << c.target << ": " << r.error();
    EXPECT_EQ(r->status, 200);
  }
  auto requests = server.requests();
  // An ASSERT, because the loop below indexes both lists by the same i.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, cases[i].target);
    EXPECT_EQ(requests[i].body, "");
    // A GET has no body, so it must not announce a type for one.
    EXPECT_FALSE(requests[i].header("Content-Type")) << cases[i].target;
  }
}

TEST_F(XrpcClientTest, SendsContentTypeOnlyWithABody) {
  auto xrpc = XrpcClient::init(io, host);
  // nullopt means no body at all, unlike an empty string.
  ASSERT_TRUE(xrpc.procedure(nsid("com.atproto.server.deleteSession"), std::nullopt));
  ASSERT_TRUE(xrpc.procedure(nsid("com.atproto.repo.createRecord"), R"({"a":1})"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/xrpc/com.atproto.server.deleteSession");
  EXPECT_EQ(requests[0].count("Content-Type"), 0u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].target, "/xrpc/com.atproto.repo.createRecord");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // header() returns just the first match, so the count is needed to rule out a duplicate.
  EXPECT_EQ(requests[1].count("Content-Type"), 1u);
  EXPECT_EQ(requests[1].body, R"({"a":1})");
}

// token is what setAuth gets, if anything; sent says whether an Authorization header must reach
// the server.
struct AuthCase {
  std::optional<std::string> token;
  bool sent;
};

// "Bearer " takes 7 bytes, so a token of 2041 fills the 2048 exactly and 2042 is one too many. The
// longer token is left out of the request, and the call still succeeds.
TEST_F(XrpcClientTest, SendsABearerTokenOnlyWhenItFitsTheBuffer) {
  // "Bearer " and the token share 2048 bytes.
  const AuthCase cases[] = {
      {std::nullopt, false},
      {"abc.def.ghi", true},
      {std::string(2041, 't'), true},
      {std::string(2042, 't'), false},
  };
  for (const auto& c : cases) {
    // A new client for each case keeps one case's token out of the next.
    auto xrpc = XrpcClient::init(io, host);
    if (c.token) xrpc.setAuth(*c.token);
    auto r = xrpc.queryParams(nsid("com.atproto.repo.getRecord"), {{"repo", "did:plc:x"}});
    ASSERT_TRUE(r) << r.error();
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& c = cases[i];
    // Failures print the token's size, not 2000 bytes of text.
    auto size = c.token ? c.token->size() : 0;
    if (c.sent)
      EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + *c.token) << size;
    else
      EXPECT_EQ(requests[i].count("Authorization"), 0u) << size;
  }
}

TEST_F(XrpcClientTest, SendsTheAtLibraryUserAgentUnlessGivenAnother) {
  ASSERT_TRUE(XrpcClient::init(io, host).procedure(nsid("a.b.c"), std::nullopt));
  // An empty user agent counts as none given and falls back to the default, like the plain init
  // above.
  ASSERT_TRUE(XrpcClient::initWithUserAgent(io, host, "").procedure(nsid("a.b.c"), std::nullopt));
  ASSERT_TRUE(XrpcClient::initWithUserAgent(io, host, "godot-kelvarin/0.0.1")
                  .procedure(nsid("a.b.c"), std::nullopt));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("User-Agent"), "orv/0.6.4 (+https://kelvarin.invalid/orv)");
  EXPECT_EQ(requests[1].header("User-Agent"), user_agent::kAtLibrary);
  EXPECT_EQ(requests[2].header("User-Agent"), "godot-kelvarin/0.0.1");
}

// A 4xx answer still fills in status, body and rate limit. Callers must look at the status, as a
// successful result does not mean that the server accepted the request.
TEST_F(XrpcClientTest, AnErrorStatusIsAResponseNotAnError) {
  server.script({Answer::withStatus(400, R"({"error":"InvalidRequest","message":"bad"})")
                     .header("RateLimit-Remaining", "7")});
  auto r = XrpcClient::init(io, host).queryParams(nsid("com.atproto.repo.getRecord"), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, R"({"error":"InvalidRequest","message":"bad"})");
  EXPECT_EQ(r->rate_limit.remaining, 7u);
}

// A query can be repeated without harm, but a procedure may already have taken effect before the
// connection died, so it must fail instead of being sent twice.
TEST_F(XrpcClientTest, RetriesAQueryOnADeadPooledConnectionButNotAProcedure) {
  // The first answer leaves a pooled connection that the server then drops unanswered.
  server.script({Answer::ok("one"), Answer::closeWithoutAnswer(), Answer::ok("two")});
  auto query = XrpcClient::init(io, host);
  auto first = query.queryParams(nsid("com.atproto.repo.getRecord"), {});
  ASSERT_TRUE(first) << first.error();
  auto second = query.queryParams(nsid("com.atproto.repo.getRecord"), {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->body, "two");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The second query went out on the pooled connection and got no answer; its retry had to open a
  // new one.
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_NE(requests[2].connection, requests[1].connection);

  // "never" must stay unused: it would be served only if the procedure were sent again.
  server.script({Answer::ok("one"), Answer::closeWithoutAnswer(), Answer::ok("never")});
  auto procedure = XrpcClient::init(io, host);
  ASSERT_TRUE(procedure.procedure(nsid("com.atproto.repo.createRecord"), "{}"));
  auto failed = procedure.procedure(nsid("com.atproto.repo.createRecord"), "{}");
  ASSERT_FALSE(failed);
  // The caller gets an error it can recognise as a dead connection, and can decide for itself
  // whether to repeat.
  EXPECT_TRUE(Client::isDeadConnection(failed.error())) << failed.error();
  // The list is not reset between the halves: 3 requests from the queries plus 2 here. A retry
  // would make it 6. The server records a request before it drops the connection, so the
  // unanswered ones count too.
  EXPECT_EQ(server.requests().size(), 5u);
}

// The final 404 is reported as the answer and the 302 stays hidden.
TEST_F(XrpcClientTest, FollowsARedirectAndReportsTheFinalAnswer) {
  server.script({Answer::redirect(302, server.url("/xrpc/com.atproto.repo.getRecord?moved=1")),
                 Answer::withStatus(404, "final body")});
  auto r = XrpcClient::init(io, host).queryParams(nsid("com.atproto.repo.getRecord"), {{"a", "b"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "final body");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/xrpc/com.atproto.repo.getRecord?a=b");
  // The redirect's target is used as it stands; the first query "a=b" is not added to it.
  EXPECT_EQ(requests[1].target, "/xrpc/com.atproto.repo.getRecord?moved=1");
}

}  // namespace
}  // namespace kelvarin
