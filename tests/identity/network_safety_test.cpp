// The screen of identity hosts: host and address rules as tables, and the A/AAAA screening
// against a DNS-over-HTTPS resolver on loopback. Nothing here connects to a screened host.
#include "protocol/internal/identity/network_safety.hpp"

#include "protocol/internal/identity/errors.hpp"
#include "tests/identity/dns_fixture.hpp"
#include "transport/errors.hpp"
#include "transport/user_agent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin {
namespace {

namespace errors = identity::errors;
using network_safety::checkIdentityHost;
using testing::Answer;
using testing::DnsRecord;
using testing::DohServer;

// Stands for "no error expected", so that the passing rows of the table read as clearly as the
// refused ones.
const std::optional<Error> kPass = std::nullopt;

struct HostCase {
  std::string_view host;
  std::optional<Error> error;
};

const HostCase kHosts[] = {
    // Names.
    {"", errors::MissingHost},
    {"localhost", errors::UnsafeIdentityHost},
    {"LOCALHOST.", errors::UnsafeIdentityHost},
    {"LocalHost", errors::UnsafeIdentityHost},
    {"a.localhost", kPass},
    {"localhost.example", kPass},
    {"alice.example", kPass},
    // IPv4 table edges.
    {"127.0.0.1", errors::UnsafeIdentityHost},
    {"0.1.2.3", errors::UnsafeIdentityHost},
    {"10.0.0.1", errors::UnsafeIdentityHost},
    {"100.63.255.255", kPass},
    {"100.64.0.0", errors::UnsafeIdentityHost},
    {"100.127.255.255", errors::UnsafeIdentityHost},
    {"100.128.0.0", kPass},
    {"169.254.1.1", errors::UnsafeIdentityHost},
    {"172.15.255.255", kPass},
    {"172.16.0.0", errors::UnsafeIdentityHost},
    {"172.31.255.255", errors::UnsafeIdentityHost},
    {"172.32.0.0", kPass},
    {"192.0.0.8", errors::UnsafeIdentityHost},
    {"192.0.1.1", kPass},
    {"192.0.2.1", errors::UnsafeIdentityHost},
    {"192.88.99.1", errors::UnsafeIdentityHost},
    {"192.168.1.1", errors::UnsafeIdentityHost},
    {"198.17.255.255", kPass},
    {"198.18.0.0", errors::UnsafeIdentityHost},
    {"198.19.255.255", errors::UnsafeIdentityHost},
    {"198.20.0.0", kPass},
    {"198.51.100.7", errors::UnsafeIdentityHost},
    {"203.0.113.7", errors::UnsafeIdentityHost},
    {"223.255.255.255", kPass},
    {"224.0.0.1", errors::UnsafeIdentityHost},
    {"255.255.255.255", errors::UnsafeIdentityHost},
    {"5.6.7.8", kPass},
    {"93.184.216.34", kPass},
    // IPv6, bare and bracketed.
    {"::ffff:10.1.2.3", errors::UnsafeIdentityHost},
    {"::ffff:127.0.0.1", errors::UnsafeIdentityHost},
    {"::ffff:5.6.7.8", kPass},
    {"::1", errors::UnsafeIdentityHost},
    {"[::1]", errors::UnsafeIdentityHost},
    {"::", errors::UnsafeIdentityHost},
    {"fe80::1", errors::UnsafeIdentityHost},
    {"fc00::1", errors::UnsafeIdentityHost},
    {"ff02::1", errors::UnsafeIdentityHost},
    {"2001:0:1::1", errors::UnsafeIdentityHost},
    {"2001:1ff::1", errors::UnsafeIdentityHost},
    {"2001:db8::1", errors::UnsafeIdentityHost},
    {"2002::1", errors::UnsafeIdentityHost},
    // Both documentation prefixes: 2001:db8::/32 and 3fff::/20.
    {"3fff::1", errors::UnsafeIdentityHost},
    {"3fff:fff:ffff::1", errors::UnsafeIdentityHost},
    {"3fff:1000::1", kPass},
    {"3ffe:ffff::1", kPass},
    {"2001:200::1", kPass},
    {"2600:1::1", kPass},
    {"[2600:1::1]", kPass},
};

TEST(IdentityHostScreen, RefusesLocalhostAndNonRoutableAddresses) {
  for (auto [host, error] : kHosts) {
    auto s = checkIdentityHost(host);
    if (error) {
      ASSERT_FALSE(s) << host;
      EXPECT_EQ(s.error(), *error) << host;
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(s) << host << ": " << s.error();
    }
  }
}

// Shared by the table for hostFromUrl and the one for the full screen. Both members are views, so
// the strings behind them must outlive the table.
struct UrlCase {
  std::string_view url;
  std::optional<std::string_view> host;  // none: `error`
  Error error{};
};

// Three labels of 63 bytes, one of 61 and four dots make 189 + 61 + 4 = 254. Without the final dot
// that is 253, the longest name DNS allows, and no label is over 63.
const std::string kLongHost = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(61, 'd') + ".";  // 254 bytes with the trailing dot

TEST(IdentityHostScreen, TakesTheHostOfAUrlAsDialledWhenItIsADnsName) {
  // These strings are named variables because the rows keep views of them; a temporary inside the
  // table would be gone before the loop reads it.
  const std::string too_long = "https://x" + kLongHost + "/";
  const std::string longest = "https://" + kLongHost + "/";
  const std::string long_label = "https://" + std::string(64, 'a') + ".example/";
  // The host comes back as written: letter case and final dot are kept, and the port is dropped.
  // An IPv4 literal fits the rules for a DNS name and passes this step, while a bracketed IPv6
  // literal does not. Text that is no URL at all keeps the transport's InvalidUrl; a URL without a
  // usable host gives MissingHost.
  const UrlCase cases[] = {
      {"https://Web.Example./.well-known/did.json", "Web.Example."},
      {"https://web.example:8443/x", "web.example"},
      // Escapes are not decoded: the transport dials the host as written.
      {"https://we%62.example/x", std::nullopt, errors::MissingHost},
      {"https://%35.6.7.8/x", std::nullopt, errors::MissingHost},
      {"https://%3127.0.0.1/x", std::nullopt, errors::MissingHost},
      // A name that begins with a dotted quad is a name.
      {"https://10.0.0.1.example.com/x", "10.0.0.1.example.com"},
      {"https://1.2.3.4/x", "1.2.3.4"},
      {"https://123.example/x", "123.example"},
      {longest, std::string_view(kLongHost)},
      {too_long, std::nullopt, errors::MissingHost},
      {"https://[2600:1::8]/x", std::nullopt, errors::MissingHost},
      {"https:///x", std::nullopt, errors::MissingHost},
      {"mailto:alice@example.com", std::nullopt, errors::MissingHost},
      {"https://-a.example/", std::nullopt, errors::MissingHost},
      {"https://a-.example/", std::nullopt, errors::MissingHost},
      {"https://a..example/", std::nullopt, errors::MissingHost},
      {"https://a_b.example/", std::nullopt, errors::MissingHost},
      {"https://a%20b.example/", std::nullopt, errors::MissingHost},
      {long_label, std::nullopt, errors::MissingHost},
      {"not a url", std::nullopt, transport::errors::InvalidUrl},
  };
  for (const auto& c : cases) {
    auto host = network_safety::hostFromUrl(c.url);
    if (c.host) {
      ASSERT_TRUE(host) << c.url << ": " << host.error();
      EXPECT_EQ(*host, *c.host) << c.url;
    } else {
      ASSERT_FALSE(host) << c.url;
      EXPECT_EQ(host.error(), c.error) << c.url;
    }
  }
}

TEST(IdentityHostScreen, MapsOnlyIpv4MappedAddresses) {
  // The result of parseIp6 is dereferenced unchecked, which is fine for literals known to be well
  // formed.
  auto mapped = network_safety::ip4FromIp6Mapped(*network_safety::parseIp6("::ffff:10.1.2.3"));
  ASSERT_TRUE(mapped);
  // The extra parentheses keep the commas of the braced value from splitting the macro's
  // arguments.
  EXPECT_EQ(*mapped, (network_safety::Ip4Bytes{10, 1, 2, 3}));
  // ::a.b.c.d (IPv4-compatible) and other embeddings are not mapped: :: and ::1 stay IPv6 rules.
  EXPECT_FALSE(network_safety::ip4FromIp6Mapped(*network_safety::parseIp6("::10.1.2.3")));
  // 64:ff9b:: is the NAT64 prefix. It also carries an IPv4 address in its last four bytes, but
  // only ::ffff:0:0/96 counts as mapped.
  EXPECT_FALSE(network_safety::ip4FromIp6Mapped(*network_safety::parseIp6("64:ff9b::10.1.2.3")));
  EXPECT_TRUE(network_safety::isIpLiteral("[2600:1::1]"));
  EXPECT_TRUE(network_safety::isIpLiteral("5.6.7.8"));
  // With a final dot the text is no longer an address literal and is treated as a name.
  EXPECT_FALSE(network_safety::isIpLiteral("5.6.7.8."));
  EXPECT_FALSE(network_safety::isIpLiteral("web.example"));
}

// The screen of whole URLs against a loopback resolver; each case uses a host of its own.
class ScreenTest : public ::testing::Test {
 protected:
  // Runs the whole screen with the fixture's client and endpoint: host from the URL, the check of
  // its text, then the A and AAAA queries.
  Result<CheckedIdentityUrl> screen(const std::string& url) {
    return network_safety::resolveIdentityUrl(client, endpoint, url);
  }

  DohServer doh;
  std::string endpoint = doh.endpoint();
  io::Io io;
  Client client{io, user_agent::kAtLibrary};
};

// A row gives the records for both queries and either the address to dial or the error.
struct DnsCase {
  const char* host;
  std::vector<DnsRecord> a;
  std::vector<DnsRecord> aaaa;
  std::optional<std::string_view> dial_host;  // none: `error`
  Error error{};
  // Two stands for A followed by AAAA. Rows that are refused because of an A answer set it to 1,
  // since the second query is then never sent.
  size_t queries = 2;
};

TEST_F(ScreenTest, ScreensEveryAddressAnswerAndPinsTheFirstA) {
  const DnsCase cases[] = {
      {"one.example", {{1, "93.184.216.34"}, {1, "93.184.216.35"}}, {{28, "2600:1::1"}}, "93.184.216.34"},
      {"cname.example", {{5, "target.example."}, {1, "5.6.7.8"}}, {}, "5.6.7.8"},
      {"late-private.example", {{1, "93.184.216.34"}, {1, "10.0.0.1"}}, {}, std::nullopt, errors::UnsafeIdentityHost, 1},
      {"first-private.example", {{1, "127.0.0.1"}}, {{28, "2600:1::1"}}, std::nullopt, errors::UnsafeIdentityHost, 1},
      {"v6-loopback.example", {{1, "93.184.216.34"}}, {{28, "::1"}}, std::nullopt, errors::UnsafeIdentityHost},
      {"mapped.example", {{1, "93.184.216.34"}}, {{28, "::ffff:192.168.0.1"}}, std::nullopt,
       errors::UnsafeIdentityHost},
      // An A answer in the AAAA query is screened too.
      {"mixed.example", {{1, "93.184.216.34"}}, {{1, "169.254.0.1"}}, std::nullopt, errors::UnsafeIdentityHost},
      {"named-localhost.example", {{1, "localhost"}}, {}, std::nullopt, errors::UnsafeIdentityHost, 1},
      // An A answer that is not an address would be looked up again when dialled, unscreened.
      {"named-a.example", {{1, "127.1"}}, {}, std::nullopt, errors::UnsafeIdentityHost, 1},
      {"late-name.example", {{1, "5.6.7.8"}, {1, "other.example"}}, {}, std::nullopt, errors::UnsafeIdentityHost, 1},
      {"empty-data.example", {{1, ""}}, {}, std::nullopt, errors::MissingHost, 1},
      // The address parser would stop at the NUL; the text behind it would be dialled.
      {"nul-tail.example", {{1, "93.184.216.34\\u0000.evil.example"}}, {}, std::nullopt,
       errors::UnsafeIdentityHost, 1},
      {"nul-tail-v6.example", {{1, "93.184.216.34"}}, {{28, "2600:1::1\\u0000"}}, std::nullopt,
       errors::UnsafeIdentityHost},
      // A name that starts with a dotted quad is screened by its answers, not as that address.
      {"10.0.0.1.example.com", {{1, "5.6.7.8"}}, {}, "5.6.7.8"},
      {"only-v6.example", {}, {{28, "2600:1::1"}}, std::nullopt, errors::IdentityDnsResolutionFailed},
      {"nothing.example", {}, {}, std::nullopt, errors::IdentityDnsResolutionFailed},
      {"only-cname.example", {{5, "target.example."}}, {{5, "target.example."}}, std::nullopt,
       errors::IdentityDnsResolutionFailed},
      {"a.localhost", {{1, "5.6.7.8"}}, {}, "5.6.7.8"},
  };
  for (const auto& c : cases) {
    doh.setRecords(c.host, "A", c.a);
    doh.setRecords(c.host, "AAAA", c.aaaa);
    // The URL always has a name as its host, including the one that begins with a dotted quad, so
    // these rows do reach the DNS queries.
    auto checked = screen(std::string("https://") + c.host + "/.well-known/atproto-did");
    if (c.dial_host) {
      ASSERT_TRUE(checked) << c.host << ": " << checked.error();
      EXPECT_EQ(checked->host, c.host);
      EXPECT_EQ(checked->dial_host, *c.dial_host) << c.host;
      // The pin keeps both names apart: the screened address to dial and the host the URL asked
      // for.
      auto pin = checked->resolvedConnection();
      ASSERT_TRUE(pin) << c.host;
      EXPECT_EQ(pin->dial_host, *c.dial_host);
      EXPECT_EQ(pin->logical_host, c.host);
    } else {
      ASSERT_FALSE(checked) << c.host;
      EXPECT_EQ(checked.error(), c.error) << c.host;
    }
    std::vector<std::string> expected = {std::string(c.host) + " A", std::string(c.host) + " AAAA"};
    // Cuts the list down to the expected number of queries, so 1 leaves just the A query.
    // Comparing whole lists checks the order too and catches a repeated query.
    expected.resize(c.queries);
    EXPECT_EQ(doh.queriesFor(c.host), expected) << c.host;
  }
}

// The resolver's endpoint is on loopback, an address the screen refuses for identity hosts, so the
// success below shows that the endpoint itself is exempt.
TEST_F(ScreenTest, AsksTheResolverForJsonWithoutScreeningIt) {
  doh.setRecords("web.example", "A", {{1, "5.6.7.8"}});
  ASSERT_TRUE(screen("https://web.example/x"));
  auto requests = doh.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/dns-query?name=web.example&type=A");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/dns-json");
  EXPECT_EQ(requests[0].header("User-Agent"), user_agent::kAtLibrary);
  EXPECT_EQ(requests[1].target, "/dns-query?name=web.example&type=AAAA");
}

TEST_F(ScreenTest, RefusesHostsByTextBeforeAnyQuery) {
  // The verdict depends on the text of the URL alone. The IPv6 literal is refused although its
  // address is routable, because hostFromUrl does not take it as a DNS name.
  const UrlCase cases[] = {
      {"https://localhost/x", std::nullopt, errors::UnsafeIdentityHost},
      {"https://LOCALHOST./x", std::nullopt, errors::UnsafeIdentityHost},
      {"https://127.0.0.1:8443/x", std::nullopt, errors::UnsafeIdentityHost},
      {"https://[2600:1::8]/x", std::nullopt, errors::MissingHost},
      {"https:///x", std::nullopt, errors::MissingHost},
      // A routable literal is dialled as it is: nothing to pin.
      {"https://5.6.7.8/x", "5.6.7.8"},
  };
  for (const auto& c : cases) {
    auto checked = screen(std::string(c.url));
    if (c.host) {
      ASSERT_TRUE(checked) << c.url << ": " << checked.error();
      EXPECT_EQ(checked->host, *c.host);
      // Neither an address nor a pin is set, which tells the caller to dial the host of the URL
      // directly.
      EXPECT_FALSE(checked->dial_host);
      EXPECT_FALSE(checked->resolvedConnection());
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), c.error) << c.url;
    }
  }
  // Checked once after the loop, so it covers all rows, the accepted literal included.
  EXPECT_TRUE(doh.server.requests().empty());
}

struct BodyCase {
  const char* host;
  Answer answer;
  Error error;
};

// Refused redirects, error statuses, bad bodies and resets all end as IdentityDnsResolutionFailed.
// The oversized body is the exception and keeps the transport's ResponseTooLarge.
TEST_F(ScreenTest, TurnsResolverFailuresIntoOneName) {
  // The start of a record without its braces; the rows add "TTL" and "data", or leave one out, and
  // close the object.
  const std::string a = R"("name":"x","type":1)";
  // The status 500 row holds a good address that must not be used. "Status" and "TTL" are
  // required. A flag such as "TC" may be absent, but if it is there it has to be a boolean. A
  // repeated member is refused even when both values agree.
  const BodyCase cases[] = {
      {"moved.example", Answer::redirect(301, "http://elsewhere.invalid/"), errors::IdentityDnsResolutionFailed},
      {"broken.example", Answer::withStatus(500, testing::dnsJson({{1, "5.6.7.8"}})),
       errors::IdentityDnsResolutionFailed},
      {"huge.example", Answer::ok(std::string(2 * 1048576, ' ')), transport::errors::ResponseTooLarge},
      {"not-json.example", Answer::ok("<html>"), errors::IdentityDnsResolutionFailed},
      {"no-status.example", Answer::ok(R"({"Answer":[{)" + a + R"(,"TTL":1,"data":"5.6.7.8"}]})"),
       errors::IdentityDnsResolutionFailed},
      {"no-ttl.example", Answer::ok(R"({"Status":0,"Answer":[{)" + a + R"(,"data":"5.6.7.8"}]})"),
       errors::IdentityDnsResolutionFailed},
      {"numeric-data.example", Answer::ok(R"({"Status":0,"Answer":[{)" + a + R"(,"TTL":1,"data":5}]})"),
       errors::IdentityDnsResolutionFailed},
      {"string-flag.example", Answer::ok(R"({"Status":0,"TC":"false"})"), errors::IdentityDnsResolutionFailed},
      {"repeated.example", Answer::ok(R"({"Status":0,"Status":0})"), errors::IdentityDnsResolutionFailed},
      {"connection-reset.example", Answer::reset(), errors::IdentityDnsResolutionFailed},
  };
  for (const auto& c : cases) {
    // Just the A answer is set. If the screen went on after the failure, the AAAA query would show
    // up in the list checked below.
    doh.set(c.host, "A", c.answer);
    auto checked = screen(std::string("https://") + c.host + "/");
    ASSERT_FALSE(checked) << c.host;
    EXPECT_EQ(checked.error(), c.error) << c.host;
    // A failing A query ends the screen: no AAAA query (a reset one is retried by the client).
    for (const std::string& query : doh.queriesFor(c.host)) EXPECT_EQ(query, std::string(c.host) + " A");
  }
}

TEST_F(ScreenTest, ReadsLooseAnswers) {
  // No header flags, a null "data" skipped, undeclared members at every level, no "Question".
  const std::string a = R"({"name":"x","type":1,"TTL":1,)";
  // The fragment opens a record and leaves it open, so each use adds its "data" and the closing
  // brace. Status 2 does not stop the screen from using the records that came with it.
  doh.set("loose.example", "A",
          Answer::ok(R"({"Status":2,"Extra":[1,{"x":2}],"Answer":[)" + a + R"("data":null},)" + a +
                     R"("data":"5.6.7.8","comment":"x"}]})"));
  auto checked = screen("https://loose.example/");
  ASSERT_TRUE(checked) << checked.error();
  // The address can come only from the second record, as the first one has null data. The AAAA
  // query finds no entry and gets an empty answer, which does not undo the pin.
  EXPECT_EQ(checked->dial_host, "5.6.7.8");
}

}  // namespace
}  // namespace kelvarin
