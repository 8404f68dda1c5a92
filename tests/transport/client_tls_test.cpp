// TLS set-up of the client against loopback TLS servers with a run-time CA: verification, host
// names, pinned connections, the once-per-client CA store and the distrust list.
#include "transport/client.hpp"
#include "transport/errors.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

namespace kelvarin {

struct ClientTestAccess {
  static const Client::TrustCounters& counters(const Client& c) { return c.trust_counters_; }
  static std::span<const trust::Digest> distrustList(const Client& c) { return c.distrust_list_; }
  static void distrust(Client& c, std::span<const trust::Digest> list) { c.distrust_list_ = list; }
};

namespace {

namespace errors = transport::errors;
using testing::Answer;
using testing::HttpServer;
using testing::sharedCa;
using testing::TestCa;

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override { ca.trustInThisProcess(); }

  Result<Client::FetchResult> get(Client& c, const std::string& url,
                                  std::optional<Client::ResolvedConnection> pin = std::nullopt,
                                  Client::OnRedirect on_redirect = Client::OnRedirect::refuse) {
    return c.fetch({.url = url, .resolved_connection = pin, .method = Client::Method::GET, .on_redirect = on_redirect});
  }

  // One root for the binary.
  TestCa& ca = sharedCa();
  io::Io io;
  Client client{io};
};

std::string urlFor(const HttpServer& server, std::string_view host, std::string_view path = "/") {
  return "https://" + std::string(host) + ":" + std::to_string(server.port()) + std::string(path);
}

TEST_F(TlsTest, VerifiesTheChainAndTheHostName) {
  struct Case {
    const char* name;
    testing::LeafCert cert;
    std::string host;
    std::optional<Error> error;
  };
  TestCa stranger("untrusted root");
  Case cases[] = {
      {"name", ca.issueLocalhost(), "localhost", std::nullopt},
      {"ip address", ca.issueLocalhost(), "127.0.0.1", std::nullopt},
      {"name in other case", ca.issueLocalhost(), "LocalHost", std::nullopt},
      {"certificate for another host", ca.issue({"other.invalid"}, {}), "localhost", errors::TlsCertificateNotVerified},
      {"certificate without the address", ca.issue({"localhost"}, {}), "127.0.0.1", errors::TlsCertificateNotVerified},
      {"untrusted root", stranger.issueLocalhost(), "localhost", errors::TlsCertificateNotVerified},
  };
  for (auto& c : cases) {
    HttpServer server(c.cert);
    server.script({Answer::ok("secure")});
    Client fresh(io);
    auto result = get(fresh, urlFor(server, c.host));
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(result->body, "secure") << c.name;
    }
  }
}

TEST_F(TlsTest, PinnedRequestsDialOneHostAndPresentTheOther) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok("a"), Answer::ok("b"), Answer::ok("c")});
  auto pinned = get(client, urlFor(server, "localhost", "/p"), Client::ResolvedConnection{"127.0.0.1", "localhost"});
  ASSERT_TRUE(pinned) << pinned.error();
  auto upper = get(client, urlFor(server, "localhost"), Client::ResolvedConnection{"127.0.0.1", "LOCALHOST"});
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(server.requests().at(0).header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(server.requests().at(0).target, "/p");
  EXPECT_EQ(server.connections(), 1u);  // the same pin takes the pooled connection
  // Unpinned, the name is dialled: not the connection made to the pinned address.
  ASSERT_TRUE(get(client, urlFor(server, "localhost")));
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(TlsTest, AnAbsoluteNameIsPresentedWithoutItsDot) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok("absolute")});
  auto result = get(client, urlFor(server, "localhost."), Client::ResolvedConnection{"127.0.0.1", "localhost."});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->body, "absolute");
}

TEST_F(TlsTest, APinnedHostOtherThanTheUrlsFailsBeforeConnecting) {
  HttpServer server(ca.issueLocalhost());
  auto result = get(client, urlFor(server, "localhost"), Client::ResolvedConnection{"127.0.0.1", "localhost.evil"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::ResolvedHostMismatch);
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_EQ(ClientTestAccess::counters(client).tls_setups, 0u);
}

TEST_F(TlsTest, APinnedAddressWithBytesBehindItIsNoAddress) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok()});
  using namespace std::string_view_literals;
  for (std::string_view dial : {"127.0.0.1\0.evil.example"sv, "127.0.0.1 x"sv, ""sv}) {
    auto result = get(client, urlFor(server, "localhost"), Client::ResolvedConnection{dial, "localhost"});
    ASSERT_FALSE(result) << dial;
    EXPECT_EQ(result.error(), errors::InvalidHostName) << dial;
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(TlsTest, APinnedRequestFailsWhenTheCertificateDoesNotNameTheLogicalHost) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok()});
  auto result = get(client, urlFor(server, "other.invalid"), Client::ResolvedConnection{"127.0.0.1", "other.invalid"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::TlsCertificateNotVerified);
  EXPECT_EQ(server.connections(), 1u);  // it did dial the pinned address
}

TEST_F(TlsTest, APinnedRequestNeverFollowsARedirect) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::redirect(302, "/next"), Answer::redirect(302, "/next")});
  const Client::ResolvedConnection pin{"127.0.0.1", "localhost"};
  auto refused = get(client, urlFor(server, "localhost"), pin, Client::OnRedirect::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::RedirectRefused);
  auto followed = get(client, urlFor(server, "localhost"), pin, Client::OnRedirect::follow);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 302);
  EXPECT_FALSE(followed->final_url);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TlsTest, ADeadPooledTlsConnectionIsReplacedForAReplayableRequest) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok("first").thenClose(), Answer::ok("second")});
  ASSERT_TRUE(get(client, urlFor(server, "localhost")));
  auto result = get(client, urlFor(server, "localhost"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->body, "second");
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(TlsTest, PlainRequestsNeverTouchTheCaStore) {
  HttpServer plain;
  plain.script({Answer::ok(), Answer::ok()});
  ASSERT_TRUE(get(client, plain.url("/")));
  ASSERT_TRUE(get(client, plain.url("/"), Client::ResolvedConnection{"127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(ClientTestAccess::counters(client).ca_loads, 0u);
  EXPECT_EQ(ClientTestAccess::counters(client).tls_setups, 0u);
  EXPECT_FALSE(client.http_client.hasValidationTime());
}

TEST_F(TlsTest, TheStoreLoadsOnceButEveryTlsRequestAppliesTheDistrustListAndANewTime) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok("1").header("Connection", "close").thenClose(), Answer::ok("2"), Answer::ok("3")});
  ASSERT_TRUE(get(client, urlFor(server, "localhost")));
  EXPECT_EQ(ClientTestAccess::counters(client).ca_loads, 1u);
  EXPECT_TRUE(client.http_client.hasValidationTime());

  // A bundle that can no longer be read does not matter: the store is not loaded again.
  setenv("SSL_CERT_FILE", "/nonexistent/kelvarin.pem", 1);
  ASSERT_TRUE(get(client, urlFor(server, "localhost")));
  EXPECT_EQ(ClientTestAccess::counters(client).ca_loads, 1u);
  EXPECT_EQ(ClientTestAccess::counters(client).tls_setups, 2u);

  // The list is applied again before the next set-up, even on a pooled connection.
  const std::array<trust::Digest, 1> ours = {ca.spkiSha256()};
  ClientTestAccess::distrust(client, ours);
  ASSERT_TRUE(get(client, urlFor(server, "localhost")));
  EXPECT_EQ(ClientTestAccess::counters(client).tls_setups, 3u);
  EXPECT_EQ(ClientTestAccess::counters(client).distrusted, 1u);
}

TEST_F(TlsTest, ADistrustedRootCanNoLongerAnchorAChain) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok("1").header("Connection", "close").thenClose(), Answer::ok("2")});
  ASSERT_TRUE(get(client, urlFor(server, "localhost")));

  const std::array<trust::Digest, 1> ours = {ca.spkiSha256()};
  ClientTestAccess::distrust(client, ours);
  auto result = get(client, urlFor(server, "localhost"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::TlsCertificateNotVerified);

  Client fresh(io);
  ClientTestAccess::distrust(fresh, ours);
  auto first = get(fresh, urlFor(server, "localhost"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), errors::TlsCertificateNotVerified);

  // The roots are shared between clients, their removal is not: another client still trusts it.
  Client other(io);
  auto trusted = get(other, urlFor(server, "localhost"));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->body, "2");  // the first answer no refused handshake took
}

TEST_F(TlsTest, TheProductionListLeavesOtherRootsAlone) {
  HttpServer server(ca.issueLocalhost());
  server.script({Answer::ok()});
  ASSERT_TRUE(get(client, urlFor(server, "localhost")));
  EXPECT_EQ(ClientTestAccess::counters(client).distrusted, 0u);
  EXPECT_EQ(ClientTestAccess::distrustList(client).size(), 12u);
}

TEST_F(TlsTest, AnUnreadableBundleFailsTheFirstTlsRequest) {
  setenv("SSL_CERT_FILE", "/nonexistent/kelvarin.pem", 1);
  HttpServer server(ca.issueLocalhost());
  auto result = get(client, urlFor(server, "localhost"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::CertificateBundleLoadFailure);
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace kelvarin
