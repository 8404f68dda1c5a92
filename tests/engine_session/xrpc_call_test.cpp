// The engine's XRPC call against a loopback server: what is sent, what is refused before sending,
// and how every kind of answer is reduced to a result.
#include "src/engine/xrpc.hpp"
#include "platform/io/io.hpp"
#include "src/engine/engine_internal.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvarin::xrpc {
namespace {

using testing::Answer;
using testing::HttpServer;

constexpr std::string_view kPing = "com.example.ping";

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into unnamed
// namespaces, so the unnamed namespace is closed before it and opened again after it.
void PrintTo(const ApiError& e, std::ostream* os) {
  *os << "{" << e.code << ", " << e.message << ", " << e.status << "}";
}

namespace {

// GoogleTest builds a new fixture for each test, so scripted answers, recorded requests and
// connection counts do not carry over.
class XrpcCallTest : public ::testing::Test {
 protected:
  // Fills in the host and NSID only where the test left them empty. A test that needs an empty
  // NSID therefore has to use call directly.
  Result run(Request req) {
    if (req.host.empty()) req.host = host;
    if (req.nsid.empty()) req.nsid = kPing;
    return call(io, req);
  }
  // The reference points into the given result, so it must not outlive it; err(run(...)) works
  // within one expression.
  const ApiError& err(const Result& r) {
    // For a success this placeholder is compared instead, so the check fails with "<ok>" in its
    // output. It is static because a reference to it is returned.
    static const ApiError none{"<ok>", "", 0};
    return std::holds_alternative<ApiError>(r) ? std::get<ApiError>(r) : none;
  }

  io::Io io;
  HttpServer server;
  // Must stay below server, because members are initialised in the order of their declaration.
  std::string host = server.url("");
};

TEST_F(XrpcCallTest, SendsQueriesAndProceduresAsTheirMethod) {
  // Answers are handed out in the order of the script, so the calls below have to follow the same
  // order.
  server.script({Answer::ok("{\"a\":1}"), Answer::ok("{\"b\":2}"), Answer::ok("{}")});
  const XrpcClient::QueryParam params[] = {{"repo", "did:plc:a"}, {"limit", "5"}};
  EXPECT_EQ(run({.nsid = "com.atproto.repo.listRecords", .params = params}), Result("{\"a\":1}"));
  EXPECT_EQ(run({.body = "{\"x\":true}", .method = Method::procedure}), Result("{\"b\":2}"));
  EXPECT_EQ(run({.method = Method::procedure}), Result("{}"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  // The colons of the DID are percent-encoded as %3A, and the parameters keep the order they were
  // given in.
  EXPECT_EQ(requests[0].target, "/xrpc/com.atproto.repo.listRecords?repo=did%3Aplc%3Aa&limit=5");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "{\"x\":true}");
  // A procedure without a body still sends JSON.
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "{}");
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("User-Agent"), "godot-kelvarin/0.0.1");
    // None of the three requests has a bearer, and then the header is left out altogether.
    EXPECT_FALSE(r.header("Authorization"));
  }
  // Nothing is kept between calls.
  EXPECT_EQ(server.connections(), 3u);
}

TEST_F(XrpcCallTest, TrailingSlashesAddressTheSameUrl) {
  server.script({Answer::ok("1"), Answer::ok("2")});
  // Both slashes have to go: joined as they stand, the target would begin with "///xrpc/".
  std::string slashed = host + "//";
  EXPECT_EQ(run({.host = slashed}), Result("1"));
  EXPECT_EQ(run({}), Result("2"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/xrpc/com.example.ping");
  EXPECT_EQ(requests[1].target, requests[0].target);
}

TEST_F(XrpcCallTest, RefusesBadRequestsBeforeSending) {
  // The longest bearer that is accepted and the shortest that is refused.
  const std::string bearer1900(1900, 'a'), bearer1901(1901, 'a');
  struct Case { std::string name; Request req; ApiError expected; };
  // The first row breaks both rules, and its error shows that the NSID is checked first.
  const Case cases[] = {
      {"NSID without dots, checked before the bearer", {.nsid = "ping", .bearer = bearer1901},
       {"InvalidRequest", "malformed NSID", 0}},
      {"empty NSID", {.nsid = "", .bearer = bearer1900}, {"InvalidRequest", "malformed NSID", 0}},
      {"bearer of 1901 bytes", {.nsid = kPing, .bearer = bearer1901},
       {"InvalidRequest", "bearer token too long", 0}},
      {"bearer of 1901 bytes on a procedure",
       {.nsid = kPing, .bearer = bearer1901, .method = Method::procedure},
       {"InvalidRequest", "bearer token too long", 0}},
  };
  for (const auto& c : cases) {
    Request req = c.req;
    req.host = host;  // an empty NSID must reach the check, so fill only the host
    EXPECT_EQ(err(call(io, req)), c.expected) << c.name;
  }
  // Not even a connection was opened, so the refusals come before any network work.
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(server.requests().empty());

  // The counterpart at the limit: 1900 bytes are sent, and arrive whole in the header.
  server.script({Answer::ok("sent")});
  EXPECT_EQ(run({.bearer = bearer1900}), Result("sent"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + bearer1900);
}

TEST_F(XrpcCallTest, ReducesErrorAnswersToTheirEnvelope) {
  struct Case { std::string name; Answer answer; ApiError expected; };
  // The code and the message come from the JSON body where they are texts; a code that is missing
  // or not a text is replaced by a name for the status. A numeric error thus still keeps its
  // message "who", while a repeated member spoils the whole envelope, and the message "m" is lost
  // with it.
  std::vector<Case> cases = {
      {"404 with HTML", Answer::withStatus(404, "<html>Not Found</html>").header("Content-Type", "text/html"),
       {"NotFound", "", 404}},
      {"502 with only a message", Answer::withStatus(502, "{\"message\":\"upstream down\"}"),
       {"UpstreamFailure", "upstream down", 502}},
      {"400 ExpiredToken", Answer::withStatus(400, "{\"error\":\"ExpiredToken\",\"message\":\"Token has expired\"}"),
       {"ExpiredToken", "Token has expired", 400}},
      {"numeric error", Answer::withStatus(401, "{\"error\":7,\"message\":\"who\"}"),
       {"AuthenticationRequired", "who", 401}},
      {"repeated error", Answer::withStatus(400, "{\"error\":\"A\",\"error\":\"B\",\"message\":\"m\"}"),
       {"InvalidRequest", "", 400}},
      {"429", Answer::withStatus(429, ""), {"RateLimitExceeded", "", 429}},
  };
  // A 3xx never reaches the layer as a status: the client follows redirects, and fails on one it
  // cannot follow.
  cases.push_back({"300 without Location", Answer::withStatus(300, "{\"error\":\"X\"}"),
                   {"NetworkError", "HttpRedirectLocationMissing", 0}});
  // Covers both edges of the server range: 500 and 599 are UpstreamFailure, while 499 and 600 fall
  // back to RequestFailed.
  for (int status : {402, 405, 499, 600, 500, 599}) {
    cases.push_back({std::to_string(status), Answer::withStatus(status, "{\"message\":\"m\"}"),
                     {status >= 500 && status < 600 ? "UpstreamFailure" : "RequestFailed", "m",
                      static_cast<uint16_t>(status)}});
  }
  for (auto& c : cases) {
    // Scripted one at a time, so that each row meets its own answer. The answer is moved out,
    // which is why the loop variable is not const.
    server.script({std::move(c.answer)});
    Result r = run({.bearer = "token"});
    EXPECT_EQ(err(r), c.expected) << c.name;
    EXPECT_EQ(err(r).isExpiredToken(), c.expected.code == "ExpiredToken") << c.name;
  }
}

TEST_F(XrpcCallTest, RefusesAnAnswerOverItsLimitErrorOrNot) {
  constexpr size_t kSessionLimit = 1048576;  // what a call allows unless it says otherwise
  const std::string fits(kSessionLimit, ' '), over(kSessionLimit + 1, ' ');
  const ApiError too_large{"NetworkError", "ResponseTooLarge", 0};
  // The five answers match the five calls below one by one, so neither list can be reordered
  // alone.
  server.script({Answer::ok(fits), Answer::ok(over), Answer::withStatus(400, over), Answer::ok("0123456789"),
                 Answer::ok("0123456789x")});
  EXPECT_EQ(run({.method = Method::procedure}), Result(fits));
  EXPECT_EQ(err(run({.method = Method::procedure})), too_large);
  // This answer is a 400, but its size counts first: the result is ResponseTooLarge with status 0,
  // not InvalidRequest with 400.
  EXPECT_EQ(err(run({})), too_large);
  // The limit is inclusive: ten bytes pass a limit of 10, and the eleven of the next answer do
  // not.
  EXPECT_EQ(run({.max_response_size = 10}), Result("0123456789"));
  EXPECT_EQ(err(run({.max_response_size = 10})), too_large);
}

// A socket bound but not listening: connecting to it is refused, and no one else can take the port.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialisation, which lets the system pick a free one;
    // getsockname then reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The checks stop at the first failure, so bind never sees an invalid descriptor. ADD_FAILURE
    // marks the test as failed but does not leave the constructor.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot bind a loopback port";
    port_ = ntohs(addr.sin_port);
  }
  // The port is held only as long as the socket is open, so the object has to outlive the calls
  // made to its url.
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(XrpcCallTest, ARefusedConnectionIsANetworkError) {
  RefusingPort refusing;
  std::string url = refusing.url();
  for (Method method : {Method::query, Method::procedure})
    EXPECT_EQ(err(run({.host = url, .method = method})),
              (ApiError{"NetworkError", "ConnectionRefused", 0}));
}

// What a transport step threw comes back from the transport as an error value; the engine throws
// it again so that the job reports it as what it was, never as a network failure.
TEST(TransportFaults, AreThrownAgainNotReportedAsNetworkErrors) {
  // The casts to void drop the result, since only the exception matters. Out of memory becomes
  // std::bad_alloc and an internal error TransportFault, while a refused connection comes back as
  // an ApiError that carries the error's name and status 0.
  EXPECT_THROW((void)fromTransport(transport::errors::OutOfMemory), std::bad_alloc);
  EXPECT_THROW((void)fromTransport(io::InternalError), engine_internal::TransportFault);
  EXPECT_EQ(std::get<ApiError>(fromTransport(transport::errors::ConnectionRefused)),
            (ApiError{"NetworkError", "ConnectionRefused", 0}));
}

}  // namespace
}  // namespace kelvarin::xrpc
