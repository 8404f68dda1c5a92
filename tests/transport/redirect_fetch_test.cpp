// Redirects through Client.fetch against the loopback server: what each hop sends and how a
// chain ends.
#include "tests/support/http_server.hpp"
#include "transport/client.hpp"
#include "transport/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin {
namespace {

namespace errors = transport::errors;
using testing::Answer;
using testing::HttpServer;

// Each test gets its own server, Io and client. A test scripts the answers first, then fetches,
// then reads what the server recorded, so the assertions rest on the requests as they arrived and
// not only on the client's result.
class RedirectFetch : public ::testing::Test {
 protected:
  Result<Client::FetchResult> get(const std::string& url, Client::OnRedirect on_redirect = Client::OnRedirect::follow,
                                  std::optional<std::string_view> authorization = std::nullopt) {
    return client.fetch({.url = url, .authorization = authorization, .method = Client::Method::GET,
                         .on_redirect = on_redirect});
  }
  // The server's URL under another loopback name: another host for the origin check.
  std::string otherHost(std::string_view path) const {
    // The port stays the same, so the request reaches the same server and is recorded there with
    // the others; only the host name differs.
    return "http://localhost:" + std::to_string(server.port()) + std::string(path);
  }

  HttpServer server;
  // Declared before the client that is built on it: members are destroyed in reverse order, so the
  // client goes first.
  io::Io io;
  Client client{io};
};

TEST_F(RedirectFetch, RewritesTheMethodByStatus) {
  struct Case {
    Client::Method method;
    int status;
    std::string_view next_method;
    // Says whether the second request still carries the body and its content type.
    bool keeps_body;
  };
  // 301 and 302 turn only POST into GET, so the PUT keeps its method and body. 303 turns HEAD into
  // GET as well, and 307 and 308 change nothing.
  const Case cases[] = {
      {Client::Method::POST, 302, "GET", false}, {Client::Method::POST, 301, "GET", false},
      {Client::Method::PUT, 302, "PUT", true},   {Client::Method::HEAD, 303, "GET", false},
      {Client::Method::POST, 303, "GET", false}, {Client::Method::POST, 307, "POST", true},
      {Client::Method::PUT, 308, "PUT", true},
  };
  for (const auto& c : cases) {
    // A new server per case keeps the record to this case's two requests, so the index 1 below is
    // the hop after the redirect.
    HttpServer s;
    s.script({Answer::redirect(c.status, "/next"), Answer::ok("done")});
    // HEAD goes out without payload or content type, so its row is about the method alone.
    const bool with_body = c.method != Client::Method::HEAD;
    auto r = client.fetch({.url = s.url("/first"),
                           .payload = with_body ? std::optional<std::string_view>("{\"k\":1}") : std::nullopt,
                           .content_type = with_body ? std::optional<std::string_view>("application/json") : std::nullopt,
                           .method = c.method,
                           .on_redirect = Client::OnRedirect::follow});
    const std::string label = std::to_string(c.status) + " " + std::string(c.next_method);
    ASSERT_TRUE(r) << label << ": " << r.error();
    EXPECT_EQ(r->body, "done") << label;
    auto requests = s.requests();
    ASSERT_EQ(requests.size(), 2u) << label;
    EXPECT_EQ(requests[1].method, c.next_method) << label;
    EXPECT_EQ(requests[1].target, "/next") << label;
    // Body and headers go together. After a change to GET, even a Content-Length of 0 would fail
    // the test, since the header must be absent.
    if (c.keeps_body) {
      EXPECT_EQ(requests[1].body, "{\"k\":1}") << label;
      EXPECT_EQ(requests[1].header("Content-Type"), "application/json") << label;
    } else {
      EXPECT_EQ(requests[1].body, "") << label;
      EXPECT_FALSE(requests[1].header("Content-Type")) << label;
      EXPECT_FALSE(requests[1].header("Content-Length")) << label;
    }
  }
}

TEST_F(RedirectFetch, OtherRedirectStatusesFailWhileFollowingAndPassWhenSurfaced) {
  struct Case {
    int status;
    bool with_location;
    Client::OnRedirect on_redirect;
    Error error;  // empty: returned as it came
  };
  // A missing Location is reported before an unsupported status: 300 with a Location gives
  // HttpRedirectUnsupported, 300 without one gives HttpRedirectLocationMissing. When surfaced, the
  // same statuses come back as ordinary results, with or without a Location.
  const Case cases[] = {
      {300, true, Client::OnRedirect::follow, errors::HttpRedirectUnsupported},
      {304, true, Client::OnRedirect::follow, errors::HttpRedirectUnsupported},
      {300, false, Client::OnRedirect::follow, errors::HttpRedirectLocationMissing},
      {304, false, Client::OnRedirect::follow, errors::HttpRedirectLocationMissing},
      {302, false, Client::OnRedirect::follow, errors::HttpRedirectLocationMissing},
      {300, true, Client::OnRedirect::surface, {}},
      {304, false, Client::OnRedirect::surface, {}},
      {302, true, Client::OnRedirect::surface, {}},
      {302, true, Client::OnRedirect::refuse, errors::RedirectRefused},
  };
  for (const auto& c : cases) {
    Answer answer = c.with_location ? Answer::redirect(c.status, "/elsewhere") : Answer::withStatus(c.status);
    // A 304 has no body in HTTP; bytes sent after its head would be taken for the start of the
    // next response on that connection.
    if (c.status != 304) answer.body = "moved";
    server.script({std::move(answer)});
    auto r = get(server.url("/"), c.on_redirect);
    const std::string label = std::to_string(c.status) + (c.with_location ? " with" : " without") + " Location";
    // An error with an empty name marks the cases that must succeed.
    if (c.error.name().empty()) {
      ASSERT_TRUE(r) << label << ": " << r.error();
      EXPECT_EQ(r->status, c.status) << label;
      // final_url is set only when a redirect was followed, so a surfaced one leaves it unset.
      EXPECT_FALSE(r->final_url) << label;
    } else {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), c.error) << label;
    }
  }
  // The server is shared by all the cases and its record adds up: one request per case. A followed
  // hop would make it one more.
  EXPECT_EQ(server.requests().size(), std::size(cases));  // no hop was followed
}

TEST_F(RedirectFetch, DropsAuthorizationForGoodOnceTheHostChanges) {
  // The chain leaves the first host and comes back to it, which tells dropping the header for one
  // hop from dropping it for the rest of the chain.
  server.script({Answer::redirect(302, otherHost("/b")), Answer::redirect(302, server.url("/c")),
                 Answer::ok("end")});
  auto r = get(server.url("/a"), Client::OnRedirect::follow, "Bearer secret");
  ASSERT_TRUE(r) << r.error();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
  EXPECT_FALSE(requests[1].header("Authorization"));
  // The Host header follows the new URL, port included, and is not carried over from the first
  // request.
  EXPECT_EQ(requests[1].header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_FALSE(requests[2].header("Authorization"));  // back on the first host, still dropped
  EXPECT_EQ(r->final_url, server.url("/c"));
}

TEST_F(RedirectFetch, KeepsAuthorizationOnTheSameOrigin) {
  // The first Location is absolute and the second relative. "c" is resolved against the current
  // URL /b and gives /c; against the starting URL /a/x it would have given /a/c.
  server.script({Answer::redirect(307, server.url("/b")), Answer::redirect(302, "c"), Answer::ok()});
  auto r = get(server.url("/a/x"), Client::OnRedirect::follow, "Bearer secret");
  ASSERT_TRUE(r) << r.error();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer secret") << request.target;
  EXPECT_EQ(requests[2].target, "/c");
}

TEST_F(RedirectFetch, RefusesLoopsAndTheFourthRedirect) {
  struct Case {
    std::string_view name;
    std::vector<std::string> locations;  // one 302 per entry, then 200
    Error error;
    // Requests the server saw, the first one included: three followed redirects make four.
    std::size_t requests;
  };
  // Every case starts at /loop. /LOOP counts as the same URL, so the loop is found before a second
  // request is sent. With /b and then /loop, two requests go out and the return to the start is
  // refused. The fourth redirect is received as an answer but not followed, so the count stays at
  // four.
  const Case cases[] = {
      {"letter case", {"/LOOP"}, errors::RedirectLoop, 1},
      {"A to B to A", {"/b", "/loop"}, errors::RedirectLoop, 2},
      {"three followed", {"/1", "/2", "/3"}, {}, 4},
      {"fourth refused", {"/1", "/2", "/3", "/4"}, errors::TooManyRedirects, 4},
  };
  for (const auto& c : cases) {
    HttpServer s;
    std::vector<Answer> answers;
    for (const auto& location : c.locations) answers.push_back(Answer::redirect(302, location));
    // Left unused when the chain is refused; a hop followed by mistake would get this answer and
    // fail the case as an unexpected success.
    answers.push_back(Answer::ok("end"));
    s.script(std::move(answers));
    auto r = get(s.url("/loop"));
    if (c.error.name().empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // Only the case with three redirects succeeds, hence the fixed /3.
      EXPECT_EQ(r->final_url, s.url("/3")) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(s.requests().size(), c.requests) << c.name;
  }
}

TEST_F(RedirectFetch, AnAbsolutePathKeepsSchemeHostAndPortAndIsTheFinalUrl) {
  server.script({Answer::redirect(301, "/moved/here?x=1"), Answer::ok("found")});
  auto r = get(server.url("/start"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "found");
  EXPECT_EQ(r->final_url, server.url("/moved/here?x=1"));
  EXPECT_EQ(server.requests().at(1).target, "/moved/here?x=1");

  server.script({Answer::ok("direct")});
  auto direct = get(server.url("/plain"));
  ASSERT_TRUE(direct) << direct.error();
  // Without a redirect there is no final URL, even though the fetch succeeded.
  EXPECT_FALSE(direct->final_url);
}

TEST_F(RedirectFetch, ACutWhileDrainingDoesNotFailTheRedirect) {
  // The head promises 5000 bytes and 13 arrive before the close. The Location was already read by
  // then, so the failed read of the body costs the connection but not the redirect.
  server.script({Answer::rawBytes("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5000\r\n\r\nonly a little")
                     .thenClose(),
                 Answer::ok("after")});
  auto r = get(server.url("/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "after");
  EXPECT_EQ(server.connections(), 2u);  // the cut connection was not reused
}

TEST_F(RedirectFetch, ADrainedRedirectLeavesItsConnectionForTheNextHop) {
  server.script({Answer::redirect(302, "/next").header("Content-Type", "text/plain"), Answer::ok("after")});
  auto r = get(server.url("/"));
  ASSERT_TRUE(r) << r.error();
  // The redirect's body was read to its end, so the next hop could go out on the same connection.
  // Leaving bytes unread would force a second one.
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(RedirectFetch, RefusesADowngradeFromHttpsToHttp) {
  testing::TestCa ca;
  ca.trustInThisProcess();
  HttpServer tls(ca.issueLocalhost());
  // The two answers serve two fetches: the first redirects to plain http and is refused, the
  // second waits for the upgrade further down.
  tls.script({Answer::redirect(302, server.url("/plain")), Answer::ok("secure")});
  auto r = get(tls.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::SchemeDowngrade);
  // The refusal comes before anything is sent: the plain server saw no request at all.
  EXPECT_TRUE(server.requests().empty());

  // The other way is followed, and the Authorization is dropped: the scheme differs.
  server.script({Answer::redirect(302, tls.url("/secure"))});
  auto up = get(server.url("/"), Client::OnRedirect::follow, "Bearer secret");
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(up->body, "secure");
  // Index 1, because the request of the refused downgrade is still first in this server's record.
  EXPECT_FALSE(tls.requests().at(1).header("Authorization"));
}

}  // namespace
}  // namespace kelvarin
