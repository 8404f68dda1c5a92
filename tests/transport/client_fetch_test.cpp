// Client.fetch over plain HTTP against the loopback server: what is sent, what comes back, the
// connection pool and the dead-connection retry.
#include "transport/client.hpp"
#include "transport/errors.hpp"
#include "transport/user_agent.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>
#include <string>
#include <thread>

namespace kelvarin {
namespace {

namespace errors = transport::errors;
using testing::Answer;
using testing::HttpServer;

class FetchTest : public ::testing::Test {
 protected:
  Result<Client::FetchResult> get(const std::string& url, Client::OnRedirect on_redirect = Client::OnRedirect::refuse) {
    return client.fetch({.url = url, .method = Client::Method::GET, .on_redirect = on_redirect});
  }

  HttpServer server;
  io::Io io;
  Client client{io};
};

TEST_F(FetchTest, SendsTheStandardHeadersThenTheHeaderListInOrder) {
  server.script({Answer::ok("done")});
  const std::array<Client::Header, 2> extra = {{{"X-First", "1"}, {"x-second", "two words"}}};
  auto result = client.fetch({.url = server.url("/path/x?q=1&r=%20"),
                              .payload = "{\"a\":1}",
                              .authorization = "Bearer token",
                              .accept = "application/json",
                              .content_type = "application/json",
                              .extra_headers = extra,
                              .method = Client::Method::POST,
                              .on_redirect = Client::OnRedirect::refuse});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/path/x?q=1&r=%20");
  EXPECT_EQ(request.body, "{\"a\":1}");
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request.header("Authorization"), "Bearer token");
  EXPECT_EQ(request.header("User-Agent"), std::string(user_agent::kDefault));
  EXPECT_EQ(request.header("Connection"), "keep-alive");
  EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate, zstd");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Content-Length"), "7");
  // The header list follows the standard headers, accept first, then the extra headers in order.
  std::vector<std::string> tail;
  bool list_started = false;
  for (const auto& [name, value] : request.headers) {
    list_started |= name == "accept";
    if (list_started && name != "Content-Length") tail.push_back(name + ": " + value);
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"accept: application/json", "X-First: 1", "x-second: two words"}));
}

TEST_F(FetchTest, BodilessRequestsCarryNoBodyHeadersAndCallerValuesReplaceDefaults) {
  server.script({Answer::ok()});
  auto result = client.fetch({.url = server.url("/"), .accept_encoding = "identity", .method = Client::Method::GET,
                              .on_redirect = Client::OnRedirect::refuse});
  ASSERT_TRUE(result) << result.error();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  EXPECT_FALSE(request.header("Content-Length"));
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_FALSE(request.header("accept"));
}

TEST_F(FetchTest, CredentialsInTheUrlBecomeBasicAuthorizationUnlessOneIsGiven) {
  server.script({Answer::ok(), Answer::ok()});
  std::string url = "http://us%65r:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/";
  ASSERT_TRUE(get(url));
  ASSERT_TRUE(client.fetch({.url = url, .authorization = "Bearer t", .on_redirect = Client::OnRedirect::refuse}));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss
  EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer t");
}

TEST_F(FetchTest, ReturnsStatusAndExactBody) {
  struct Case {
    const char* name;
    Answer answer;
    Client::Method method;
    uint16_t status;
    std::string body;
  };
  std::string big(200000, 'b');
  Case cases[] = {
      {"fixed", Answer::ok("hello"), Client::Method::GET, 200, "hello"},
      {"empty", Answer::ok(""), Client::Method::GET, 200, ""},
      {"chunked in pieces", Answer::ok("abcdefghij").asChunked().inPieces(3, std::chrono::milliseconds(1)),
       Client::Method::GET, 200, "abcdefghij"},
      {"large", Answer::ok(big), Client::Method::GET, 200, big},
      {"error status", Answer::withStatus(404, "missing"), Client::Method::GET, 404, "missing"},
      {"head", Answer::ok("not sent"), Client::Method::HEAD, 200, ""},
      {"no content", Answer::withStatus(204), Client::Method::DELETE, 204, ""},
      {"head naming an unknown encoding", Answer::ok("not sent").header("Content-Encoding", "br"),
       Client::Method::HEAD, 200, ""},
      {"no content naming an encoding", Answer::withStatus(204).header("Content-Encoding", "compress"),
       Client::Method::DELETE, 204, ""},
      {"no content naming zstd", Answer::withStatus(204).header("Content-Encoding", "zstd"), Client::Method::GET,
       204, ""},
      {"until close", Answer::rawBytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end").thenClose(),
       Client::Method::GET, 200, "to the end"},
  };
  for (auto& c : cases) {
    server.script({c.answer});
    auto result = client.fetch({.url = server.url("/"), .method = c.method, .on_redirect = Client::OnRedirect::refuse});
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->body, c.body) << c.name;
    EXPECT_EQ(result->body.size(), c.body.size()) << c.name;
    EXPECT_FALSE(result->final_url) << c.name;
  }
}

TEST_F(FetchTest, ARedirectIsNeverReportedAsFinalUrlWhenNotFollowed) {
  server.script({Answer::redirect(302, "/elsewhere")});
  auto result = get(server.url("/"), Client::OnRedirect::surface);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 302);
  EXPECT_FALSE(result->final_url);
  server.script({Answer::redirect(302, "/elsewhere")});
  auto refused = get(server.url("/"), Client::OnRedirect::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::RedirectRefused);
}

TEST_F(FetchTest, KeptAliveConnectionsAreReused) {
  server.script({Answer::ok("1"), Answer::ok("2"), Answer::ok("3")});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(server.url("/")));
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(FetchTest, ThePoolKeepsAtMost32IdleConnections) {
  server.setHandler([](const testing::ReceivedRequest&) { return Answer::ok("x"); });
  // Responses held open at the same time each need a connection of their own.
  std::vector<std::unique_ptr<Client::Response>> open;
  for (int i = 0; i < 33; ++i) {
    auto response = client.open({.url = server.url("/"), .on_redirect = Client::OnRedirect::refuse});
    ASSERT_TRUE(response) << response.error();
    std::string body;
    ASSERT_TRUE((*response)->stream(body, {}));
    open.push_back(std::move(*response));
  }
  EXPECT_EQ(server.connections(), 33u);
  open.clear();
  EXPECT_EQ(client.http_client.idleCount(), transport::HttpClient::kMaxIdleConnections);
  ASSERT_TRUE(get(server.url("/")));
  EXPECT_EQ(server.connections(), 33u);  // served from the pool
}

TEST_F(FetchTest, AnUnreadBodyKeepsItsConnectionOutOfThePool) {
  server.setHandler([](const testing::ReceivedRequest&) { return Answer::ok(std::string(100000, 'x')); });
  {
    auto response = client.open({.url = server.url("/"), .on_redirect = Client::OnRedirect::refuse});
    ASSERT_TRUE(response) << response.error();
  }
  EXPECT_EQ(client.http_client.idleCount(), 0u);
  ASSERT_TRUE(get(server.url("/")));
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(FetchTest, ASwitchOfProtocolsIsNoAnswerAndItsConnectionIsNotKept) {
  server.script({Answer::rawBytes("HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\nConnection: upgrade\r\n\r\n"
                                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal"),
                 Answer::ok("next")});
  auto result = get(server.url("/"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "final");
  EXPECT_EQ(client.http_client.idleCount(), 0u);
  ASSERT_TRUE(get(server.url("/")));
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(FetchTest, ConnectionCloseIsHonouredAndAskedFor) {
  server.script({Answer::ok("1").header("Connection", "close").thenClose(), Answer::ok("2"), Answer::ok("3")});
  ASSERT_TRUE(get(server.url("/")));
  ASSERT_TRUE(get(server.url("/")));
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(server.requests().at(1).connection, 1u);

  client.keep_alive = false;
  ASSERT_TRUE(get(server.url("/")));
  EXPECT_EQ(server.requests().at(2).header("Connection"), "close");
}

TEST_F(FetchTest, AReplayableRequestOnADeadPooledConnectionIsSentAgain) {
  // The server drops the kept-alive connection after its answer, without saying so.
  server.script({Answer::ok("first").thenClose(), Answer::ok("second")});
  ASSERT_TRUE(get(server.url("/")));
  auto result = get(server.url("/"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->body, "second");
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(FetchTest, ARequestWithABodyOnADeadPooledConnectionFailsAtOnce) {
  server.script({Answer::ok("first").thenClose(), Answer::ok("never")});
  ASSERT_TRUE(get(server.url("/")));
  auto result = client.fetch({.url = server.url("/"), .payload = "x", .content_type = "text/plain",
                              .method = Client::Method::POST, .on_redirect = Client::OnRedirect::refuse});
  ASSERT_FALSE(result);
  EXPECT_TRUE(errors::isDeadConnection(result.error())) << result.error();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FetchTest, DeadPooledConnectionsAreRetriedOnlyForReplayableRequestsAndAtMostThreeTimes) {
  struct Case {
    const char* name;
    Client::Method method;
    std::optional<std::string_view> payload;
    size_t attempts_setting;
    size_t expected_attempts;
  };
  const Case cases[] = {
      {"GET", Client::Method::GET, std::nullopt, 3, 3},
      {"HEAD", Client::Method::HEAD, std::nullopt, 3, 3},
      {"OPTIONS", Client::Method::OPTIONS, std::nullopt, 3, 3},
      {"GET, one attempt", Client::Method::GET, std::nullopt, 1, 1},
      {"GET, zero attempts", Client::Method::GET, std::nullopt, 0, 1},
      {"POST", Client::Method::POST, "x", 3, 1},
      {"DELETE", Client::Method::DELETE, std::nullopt, 3, 1},
      {"GET with a body", Client::Method::GET, "x", 3, 1},
  };
  constexpr size_t kPooled = 4;
  for (const auto& c : cases) {
    // Four connections open at once, each dropped by the server after its answer without a word:
    // four dead connections in the pool, each attempt takes one.
    HttpServer fresh;
    fresh.setHandler([](const testing::ReceivedRequest&) { return Answer::ok("x").thenClose(); });
    Client one(io);
    {
      std::vector<std::unique_ptr<Client::Response>> open;
      for (size_t i = 0; i < kPooled; ++i) {
        auto response = one.open({.url = fresh.url("/"), .on_redirect = Client::OnRedirect::refuse});
        ASSERT_TRUE(response) << c.name << ": " << response.error();
        std::string body;
        ASSERT_TRUE((*response)->stream(body, {})) << c.name;
        open.push_back(std::move(*response));
      }
    }
    ASSERT_EQ(one.http_client.idleCount(), kPooled) << c.name;
    one.dead_connection_attempts = c.attempts_setting;
    auto result = one.fetch({.url = fresh.url("/"), .payload = c.payload,
                             .content_type = c.payload ? std::optional<std::string_view>("text/plain") : std::nullopt,
                             .method = c.method, .on_redirect = Client::OnRedirect::refuse});
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(errors::isDeadConnection(result.error())) << c.name << ": " << result.error();
    EXPECT_EQ(one.http_client.idleCount(), kPooled - c.expected_attempts) << c.name;
    EXPECT_EQ(fresh.connections(), kPooled) << c.name;  // no attempt dialled anew
  }
}

TEST_F(FetchTest, AFreshConnectionThatFailsIsNotTriedAgain) {
  // A server that drops every new connection: trying again only multiplies the wait.
  for (Answer fault : {Answer::reset(), Answer::closeWithoutAnswer()}) {
    HttpServer fresh;
    fresh.script({fault, fault, fault, Answer::ok("unused")});
    auto result = get(fresh.url("/"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(errors::isDeadConnection(result.error())) << result.error();
    EXPECT_EQ(fresh.connections(), 1u);
  }
  // After a dead pooled connection, the retry dials anew; when that one fails too, it is the last.
  server.script({Answer::ok("first").thenClose(), Answer::reset(), Answer::reset(), Answer::ok("unused")});
  ASSERT_TRUE(get(server.url("/")));
  auto result = get(server.url("/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::ConnectionResetByPeer);
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(FetchTest, TheSizeLimitCountsBodyBytes) {
  struct Case {
    std::optional<size_t> option;
    std::optional<size_t> client_default;
    bool passes;
  };
  const Case cases[] = {
      {10, std::nullopt, true}, {9, std::nullopt, false}, {std::nullopt, 10, true},
      {std::nullopt, 9, false}, {10, 9, true},            {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    server.script({Answer::ok("0123456789")});
    client.max_response_size = c.client_default;
    auto result = client.fetch({.url = server.url("/"), .max_response_size = c.option,
                                .on_redirect = Client::OnRedirect::refuse});
    EXPECT_EQ(result.has_value(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(result.error(), errors::ResponseTooLarge);
    }
  }
}

TEST_F(FetchTest, TheUserAgentIsTheClientsOwn) {
  server.script({Answer::ok(), Answer::ok()});
  Client custom(io, "godot-kelvarin/0.0.1");
  Client defaulted(io, "");
  ASSERT_TRUE(custom.fetch({.url = server.url("/"), .on_redirect = Client::OnRedirect::refuse}));
  ASSERT_TRUE(defaulted.fetch({.url = server.url("/"), .on_redirect = Client::OnRedirect::refuse}));
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "godot-kelvarin/0.0.1");
  EXPECT_EQ(server.requests().at(1).header("User-Agent"), std::string(user_agent::kDefault));
}

TEST_F(FetchTest, ConnectionFailuresHaveTheirOwnNames) {
  uint16_t closed_port;
  {
    HttpServer gone;
    closed_port = gone.port();
  }
  auto refused = get("http://127.0.0.1:" + std::to_string(closed_port) + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::ConnectionRefused);

  server.script({Answer::rawBytes("this is not HTTP\r\n\r\n")});
  auto garbage = get(server.url("/"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), errors::HttpHeadersInvalid);
}

TEST_F(FetchTest, ACancelledTaskStopsWaitingForTheHead) {
  server.script({Answer::silence()});
  auto task = io.start<Result<Client::FetchResult>>([&] { return get(server.url("/")); });
  ASSERT_TRUE(task);
  ASSERT_TRUE(server.waitForRequests(1));
  auto result = task->cancel();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::Canceled);
}

TEST_F(FetchTest, ACancelledTaskStopsWaitingForTheRestOfTheBody) {
  server.script({Answer::ok(std::string(100000, 'b')).stallAfter(10)});
  auto task = io.start<Result<Client::FetchResult>>([&] { return get(server.url("/")); });
  ASSERT_TRUE(task);
  ASSERT_TRUE(server.waitForRequests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the body
  auto result = task->cancel();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::Canceled);
}

TEST_F(FetchTest, ACancelledTaskStopsAStalledTlsHandshake) {
  // A plain server takes the TLS hello for the start of a request and waits for the rest.
  auto task = io.start<Result<Client::FetchResult>>(
      [&] { return get("https://127.0.0.1:" + std::to_string(server.port()) + "/"); });
  ASSERT_TRUE(task);
  for (int i = 0; i < 500 && server.connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.connections(), 1u);
  auto result = task->cancel();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::Canceled);
}

}  // namespace
}  // namespace kelvarin
