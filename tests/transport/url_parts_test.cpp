// How the transport reads a URL's authority, as a table of odd ones, and that a request, a
// redirect and the connection pool all go by that reading. Dials go through test routes, so a
// test sees which host and port a request would have reached.
#include "transport/url_parts.hpp"

#include "transport/client.hpp"
#include "transport/errors.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvarin {
namespace {

namespace errors = transport::errors;
using testing::Answer;
using testing::HttpServer;

struct AuthorityCase {
  std::string_view url;
  std::string_view host;  // empty: `error` from readUrl
  std::string_view peer;
  std::optional<uint16_t> port;  // none: `error` from port()
  std::string_view host_header;
  std::string_view target;
  Error error{};
};

const AuthorityCase kAuthorities[] = {
    {"https://pds.example/x", "pds.example", "pds.example", 443, "pds.example", "/x"},
    {"http://Pds.Example:8080", "Pds.Example", "pds.example", 8080, "Pds.Example:8080", "/"},
    // An empty port is the default one, and is not written into the Host header.
    {"http://host:/p", "host", "host", 80, "host", "/p"},
    {"wss://host:/", "host", "host", 443, "host", "/"},
    {"http://host:0/", "host", "host", std::nullopt, "", "", errors::InvalidPort},
    {"http://host:99999/", "host", "host", std::nullopt, "", "", errors::InvalidPort},
    {"http://host:0080/", "host", "host", 80, "host:0080", "/"},
    {"ftp://host/", "host", "host", std::nullopt, "", "", errors::UnsupportedUriScheme},
    // Percent escapes stay: the host is dialled as written.
    {"https://%35.6.7.8/", "%35.6.7.8", "%35.6.7.8", 443, "%35.6.7.8", "/"},
    {"https://pd%73.example/", "pd%73.example", "pd%73.example", 443, "pd%73.example", "/"},
    // User information is not part of the host.
    {"https://user:pw@pds.example:8443/a", "pds.example", "pds.example", 8443, "pds.example:8443", "/a"},
    {"https://user@10.0.0.1.example/a", "10.0.0.1.example", "10.0.0.1.example", 443, "10.0.0.1.example", "/a"},
    // IPv6: brackets belong to the URL, not to the address; a zone is no URL host at all.
    {"http://[::1]:8080/", "::1", "::1", 8080, "[::1]:8080", "/"},
    {"http://[fe80::1%25eth0]/", "", "", std::nullopt, "", "", errors::InvalidUrl},
    {"http://[fe80::1%eth0]/", "", "", std::nullopt, "", "", errors::InvalidUrl},
    // A trailing dot is dialled, but the peer is the name without it.
    {"https://pds.example./", "pds.example.", "pds.example", 443, "pds.example.", "/"},
    // A dotted quad is an address only when the authority ends behind it.
    {"https://127.0.0.1.evil.example/x", "127.0.0.1.evil.example", "127.0.0.1.evil.example", 443,
     "127.0.0.1.evil.example", "/x"},
    {"https://5.6.7.8.example.com:8443/a?b#c", "5.6.7.8.example.com", "5.6.7.8.example.com", 8443,
     "5.6.7.8.example.com:8443", "/a?b"},
    {"https://1.2.3.4x?q", "1.2.3.4x", "1.2.3.4x", 443, "1.2.3.4x", "/?q"},
    {"https://5.6.7.8:8443/a", "5.6.7.8", "5.6.7.8", 8443, "5.6.7.8:8443", "/a"},
    {"https://5.6.7.8?q", "5.6.7.8", "5.6.7.8", 443, "5.6.7.8", "/?q"},
    {"https://5.6.7.8#f", "5.6.7.8", "5.6.7.8", 443, "5.6.7.8", "/"},
    // Anything else behind the authority is no URL.
    {"https://127.0.0.1:443.evil/x", "", "", std::nullopt, "", "", errors::InvalidUrl},
    {"https://pds.example:443.evil/x", "", "", std::nullopt, "", "", errors::InvalidUrl},
    {"https://1.2.3.4.ex[ample/", "", "", std::nullopt, "", "", errors::InvalidUrl},
    {"not a url", "", "", std::nullopt, "", "", errors::InvalidUrl},
};

TEST(UrlParts, ReadsOddAuthoritiesByOneRule) {
  for (const auto& c : kAuthorities) {
    auto parts = transport::readUrl(c.url);
    if (c.host.empty()) {
      ASSERT_FALSE(parts) << c.url;
      EXPECT_EQ(parts.error(), c.error) << c.url;
      continue;
    }
    ASSERT_TRUE(parts) << c.url << ": " << parts.error();
    EXPECT_EQ(parts->host(), c.host) << c.url;
    EXPECT_EQ(parts->peerName(), c.peer) << c.url;
    auto port = parts->port();
    if (!c.port) {
      ASSERT_FALSE(port) << c.url;
      EXPECT_EQ(port.error(), c.error) << c.url;
      continue;
    }
    ASSERT_TRUE(port) << c.url << ": " << port.error();
    EXPECT_EQ(*port, *c.port) << c.url;
    EXPECT_EQ(parts->hostHeader(), c.host_header) << c.url;
    EXPECT_EQ(parts->target(), c.target) << c.url;
  }
}

TEST(UrlParts, ReadsReferencesByTheSameRule) {
  auto ref = transport::readReference("//10.0.0.1.evil.example/y");
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(ref->encoded_host(), "10.0.0.1.evil.example");
  EXPECT_EQ(ref->encoded_path(), "/y");
  auto relative = transport::readReference("../a");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(relative->has_authority());
}

// Clients whose every dial goes through routes to loopback servers.
class RoutedFetchTest : public ::testing::Test {
 protected:
  Result<Client::FetchResult> get(Client& client, const std::string& url, Client::OnRedirect on_redirect,
                                  std::optional<Client::ResolvedConnection> pin = std::nullopt) {
    return client.fetch({.url = url, .resolved_connection = pin, .method = Client::Method::GET,
                         .on_redirect = on_redirect});
  }

  HttpServer first;
  HttpServer second;
  io::Io io;
};

TEST_F(RoutedFetchTest, ANameThatStartsWithADottedQuadIsDialledAsThatName) {
  const std::vector<transport::DialRoute> routes = {{"5.6.7.8.example.com", 80, first.port()},
                                                    {"10.0.0.1.example.com", 80, second.port()}};
  Client client{io, {}, routes};
  first.script({Answer::redirect(302, "http://10.0.0.1.example.com/next"), Answer::redirect(302, "/y")});
  second.script({Answer::ok("moved")});
  auto moved = get(client, "http://5.6.7.8.example.com/x", Client::OnRedirect::follow);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->body, "moved");
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].header("Host"), "5.6.7.8.example.com");
  EXPECT_EQ(first.requests()[0].target, "/x");
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].header("Host"), "10.0.0.1.example.com");
  EXPECT_EQ(second.requests()[0].target, "/next");

  // A Location of only a path stays on the name.
  auto relative = get(client, "http://5.6.7.8.example.com/x", Client::OnRedirect::follow);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->final_url, "http://5.6.7.8.example.com/y");
  EXPECT_EQ(first.requests().back().target, "/y");
  EXPECT_EQ(second.requests().size(), 1u);
}

TEST_F(RoutedFetchTest, APinnedRequestNeverReusesAConnectionDialledElsewhere) {
  const std::vector<transport::DialRoute> routes = {{"5.6.7.8", 80, first.port()}, {"5.6.7.9", 80, second.port()}};
  Client client{io, {}, routes};
  first.script({Answer::ok("a"), Answer::ok("c")});
  second.script({Answer::ok("b")});
  const std::string url = "http://pds.example/x";
  auto a = get(client, url, Client::OnRedirect::refuse, Client::ResolvedConnection{"5.6.7.8", "pds.example"});
  ASSERT_TRUE(a) << a.error();
  auto b = get(client, url, Client::OnRedirect::refuse, Client::ResolvedConnection{"5.6.7.9", "pds.example"});
  ASSERT_TRUE(b) << b.error();
  auto c = get(client, url, Client::OnRedirect::refuse, Client::ResolvedConnection{"5.6.7.8", "PDS.example"});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(a->body + b->body + c->body, "abc");
  // The same address again takes its pooled connection.
  EXPECT_EQ(first.connections(), 1u);
  EXPECT_EQ(second.connections(), 1u);
  // Unpinned, the name itself is dialled, and no route leads there.
  auto unpinned = get(client, url, Client::OnRedirect::refuse);
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error(), errors::NetworkUnreachable);
}

}  // namespace
}  // namespace kelvarin
