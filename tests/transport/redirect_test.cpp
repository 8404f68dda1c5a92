/*
 * Checks the redirect rules without a network, first one by one and then over whole chains. Tables
 * cover the method change for a status, the resolving of a Location against the current URL, and
 * the comparison of two origins. The chain tests mostly go through follow(), which feeds scripted
 * response heads to a Trail: target() judges a head and yields the next URL, advance() moves to it
 * and says what changes for the next request. follow() applies those changes and records each hop
 * as it would be sent. In the tables, an Error with an empty name stands for success.
 */
#include "transport/redirect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin::transport::redirect {
namespace {

TEST(RedirectMethod, RewritesByStatus) {
  struct Case {
    unsigned status;
    std::optional<MethodChange> change;  // none: unsupported
  };
  // Only five statuses are followed. The rest of the range, 399 included, is an error and is not
  // treated as one of its neighbours.
  const Case cases[] = {
      {301, MethodChange::post_to_get}, {302, MethodChange::post_to_get}, {303, MethodChange::to_get},
      {307, MethodChange::keep},        {308, MethodChange::keep},        {300, std::nullopt},
      {304, std::nullopt},              {305, std::nullopt},              {306, std::nullopt},
      {399, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = methodChangeFor(c.status);
    if (c.change) {
      ASSERT_TRUE(r) << c.status;
      EXPECT_EQ(*r, *c.change) << c.status;
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error(), errors::HttpRedirectUnsupported) << c.status;
    }
  }
}

TEST(RedirectLocation, ResolvesAsReference) {
  // Has a port, a nested path and a query, so that each case shows which of these parts the result
  // keeps.
  const std::string base = "http://a.example:8080/b/c/d?q=1";
  struct Case {
    std::optional<std::string_view> location;
    std::string_view resolved;  // empty: the error below
    Error error;
  };
  // A relative path replaces what follows the last slash, so it starts from /b/c/: "../g?z" goes
  // up to /b/ and gives /b/g?z, and "./g/./h/../i" shrinks to /b/c/g/i. "?r=2" keeps the path
  // /b/c/d and replaces the query, while an empty Location keeps both. "//other.example/p" takes
  // over only the scheme, not port 8080. An empty Location is thus a valid reference to the same
  // URL; only an absent one counts as missing.
  const Case cases[] = {
      {"/x/y", "http://a.example:8080/x/y", {}},  // absolute path keeps scheme, host and port
      {"g", "http://a.example:8080/b/c/g", {}},
      {"../g?z", "http://a.example:8080/b/g?z", {}},
      {"./g/./h/../i", "http://a.example:8080/b/c/g/i", {}},
      {"?r=2", "http://a.example:8080/b/c/d?r=2", {}},
      {"//other.example/p", "http://other.example/p", {}},
      {"https://x.example/", "https://x.example/", {}},
      {"", "http://a.example:8080/b/c/d?q=1", {}},
      {std::nullopt, "", errors::HttpRedirectLocationMissing},
      {"mailto:someone@a.example", "", errors::HttpRedirectLocationInvalid},  // no host
      {"http:g", "", errors::HttpRedirectLocationInvalid},
      {"/with space", "", errors::HttpRedirectLocationInvalid},
      {"http://[::1", "", errors::HttpRedirectLocationInvalid},
      // Texts that would read back naming another host than the one checked.
      {"https://good.example:443./@evil.example/p", "", errors::HttpRedirectLocationInvalid},
      {"B://.:80./@", "", errors::HttpRedirectLocationInvalid},
  };
  auto parsed = transport::readUrl(base);
  ASSERT_TRUE(parsed);
  for (const auto& c : cases) {
    auto r = resolveLocation(parsed->url(), base, c.location);
    // Keeps an absent Location apart from an empty one in the failure messages.
    const std::string label(c.location.value_or("<none>"));
    if (!c.resolved.empty()) {
      ASSERT_TRUE(r) << label << ": " << r.error();
      EXPECT_EQ(*r, c.resolved) << label;
    } else {
      // The value is read only when the assertion fails, which is just when there is one.
      ASSERT_FALSE(r) << label << " gave " << *r;
      EXPECT_EQ(r.error(), c.error) << label;
    }
  }
}

TEST(RedirectOrigin, ComparesSchemeHostAndEffectivePort) {
  struct Case {
    std::string_view a, b;
    // Three outcomes: same, different, or no answer because the URLs cannot be compared.
    std::optional<bool> same;  // none: error below
    Error error;
  };
  // A host of 254 characters; the comparison fails with an error although both sides are the same
  // text.
  const std::string long_host = "http://" + std::string(254, 'h') + "/";
  // An absent port, an empty one ("a.example:") and the scheme's own default all count as equal:
  // 80 for http, 443 for https. Host names are compared without regard to case. An upper-case HTTP
  // against http is reported as unsupported, not as a different origin. Two ftp URLs give that
  // error too, but ftp against http is simply false.
  const Case cases[] = {
      {"https://a.example/x", "https://a.example:443/y", true, {}},
      {"http://a.example/", "http://a.example:80/", true, {}},
      {"http://a.example/", "http://a.example:/", true, {}},
      {"https://A.Example/", "https://a.example/", true, {}},
      {"HTTP://a.example/", "http://a.example/", std::nullopt, errors::UnsupportedUriScheme},
      {"http://a.example/", "https://a.example/", false, {}},
      {"http://a.example/", "http://b.example/", false, {}},
      {"http://a.example:8080/", "http://a.example/", false, {}},
      {"ftp://a.example/", "ftp://a.example/", std::nullopt, errors::UnsupportedUriScheme},
      {"ftp://a.example/", "http://a.example/", false, {}},  // schemes differ before any check
      {long_host, long_host, std::nullopt, errors::HostNameTooLong},
  };
  for (const auto& c : cases) {
    auto a = transport::readUrl(c.a);
    auto b = transport::readUrl(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto r = sameOrigin(*a, *b);
    if (c.same) {
      ASSERT_TRUE(r) << c.a << " " << c.b << ": " << r.error();
      EXPECT_EQ(*r, *c.same) << c.a << " " << c.b;
    } else {
      ASSERT_FALSE(r) << c.a << " " << c.b;
      EXPECT_EQ(r.error(), c.error) << c.a << " " << c.b;
    }
  }
}

// Drives a Trail the way the client does: one scripted head per hop, the hop's method, body
// and Authorization changed as the trail says.
struct Head {
  unsigned status;
  std::optional<std::string_view> location;
};

// What the client would send for one hop, noted before the trail judges the answer to it.
struct SentHop {
  std::string url, method;
  bool has_body = false, has_authorization = false;
};

// `sent` is filled on failure too, up to and including the hop whose answer ended the run.
struct Run {
  std::vector<SentHop> sent;
  Error error;  // empty when the last head was final
  std::optional<std::string> final_url;
};

// Each head answers the hop recorded just before it. The run ends at the first error from target()
// or advance(), or at a head that leads nowhere further, so the heads after that are not read.
Run follow(std::string_view first_url, std::string method, const std::vector<Head>& heads,
           Reaction reaction = Reaction::follow, std::uint8_t max_hops = 3, bool allow_downgrade = false) {
  Run run;
  Trail trail(first_url, reaction, max_hops, allow_downgrade);
  bool body = method == "POST" || method == "PUT";
  // Starts as true and is only ever cleared, so a hop back to the first origin cannot bring the
  // header back.
  bool authorization = true;
  for (const auto& head : heads) {
    // Copied into a string, because the trail's current URL changes with advance().
    run.sent.push_back({std::string(trail.current()), method, body, authorization});
    // Two layers: a failed result is an error that ends the chain, while a result holding nothing
    // means that this response is the final one.
    auto next = trail.target(head.status, head.location);
    if (!next) {
      run.error = next.error();
      return run;
    }
    if (!*next) {
      run.final_url = trail.takeFinalUrl();
      return run;
    }
    // The target is handed over to the trail, which from then on reports it as the current URL.
    // The status goes along because it decides the method change.
    auto change = trail.advance(std::move(**next), head.status);
    if (!change) {
      run.error = change.error();
      return run;
    }
    if (change->drop_authorization) authorization = false;
    // post_to_get acts on POST alone: a PUT answered with 302 keeps its method and body. to_get
    // acts on every method, so PUT and HEAD become GET after a 303. The body goes with the change.
    if (change->method == MethodChange::to_get || (change->method == MethodChange::post_to_get && method == "POST")) {
      method = "GET";
      body = false;
    }
  }
  // Reached when every head was a redirect that was followed. A script therefore has to end with a
  // head that stops the run, such as {200, {}}; three 302 alone would land here with max_hops at
  // 3.
  ADD_FAILURE() << "script ran out";
  return run;
}

TEST(RedirectTrail, RewritesMethodAndBodyByStatus) {
  struct Case {
    std::string_view method;
    unsigned status;
    std::string_view next_method;
    bool next_body;
  };
  const Case cases[] = {
      {"POST", 302, "GET", false}, {"POST", 301, "GET", false}, {"PUT", 302, "PUT", true},
      {"HEAD", 303, "GET", false}, {"PUT", 303, "GET", false},  {"POST", 307, "POST", true},
      {"POST", 308, "POST", true},
  };
  for (const auto& c : cases) {
    // The 200 without Location ends the chain; the hop it answers is sent[1], the one under test.
    auto run = follow("http://a.example/one", std::string(c.method), {{c.status, "/two"}, {200, {}}});
    ASSERT_TRUE(run.error.name().empty()) << c.method << " " << c.status << ": " << run.error;
    ASSERT_EQ(run.sent.size(), 2u);
    EXPECT_EQ(run.sent[1].method, c.next_method) << c.method << " " << c.status;
    EXPECT_EQ(run.sent[1].has_body, c.next_body) << c.method << " " << c.status;
    EXPECT_EQ(run.final_url, "http://a.example/two");
  }
}

TEST(RedirectTrail, EndsWithTheRightOutcome) {
  struct Case {
    std::string_view name;
    std::string_view first;
    std::vector<Head> heads;
    Reaction reaction;
    // Counts redirects followed, not requests: 3 allows four requests, and 0 refuses the first
    // redirect.
    std::uint8_t max_hops;
    bool allow_downgrade;
    Error error;
    // Compared only when the case expects success; the error cases leave it empty.
    std::optional<std::string_view> final_url;
  };
  const Case cases[] = {
      {"no redirect", "http://a.example/", {{200, {}}}, Reaction::follow, 3, false, {}, std::nullopt},
      {"surfaced", "http://a.example/", {{302, "/b"}}, Reaction::surface, 3, false, {}, std::nullopt},
      {"surfaced 300", "http://a.example/", {{300, {}}}, Reaction::surface, 3, false, {}, std::nullopt},
      {"refused", "http://a.example/", {{302, "/b"}}, Reaction::refuse, 3, false, errors::RedirectRefused, {}},
      {"three hops",
       "http://a.example/0",
       {{302, "/1"}, {301, "/2"}, {307, "/3"}, {200, {}}},
       Reaction::follow,
       3,
       false,
       {},
       "http://a.example/3"},
      {"fourth refused",
       "http://a.example/0",
       {{302, "/1"}, {302, "/2"}, {302, "/3"}, {302, "/4"}},
       Reaction::follow,
       3,
       false,
       errors::TooManyRedirects,
       {}},
      {"no hops allowed", "http://a.example/", {{302, "/b"}}, Reaction::follow, 0, false, errors::TooManyRedirects, {}},
      {"loop by case", "http://a.example/x", {{302, "HTTP://A.EXAMPLE/X"}}, Reaction::follow, 3, false,
       errors::RedirectLoop, {}},
      {"A to B to A", "http://a.example/a", {{302, "/b"}, {302, "/a"}}, Reaction::follow, 3, false,
       errors::RedirectLoop, {}},
      {"downgrade", "https://a.example/", {{302, "http://a.example/"}}, Reaction::follow, 3, false,
       errors::SchemeDowngrade, {}},
      {"downgrade allowed", "https://a.example/", {{302, "http://a.example/"}, {200, {}}}, Reaction::follow, 3,
       true, {}, "http://a.example/"},
      {"upgrade", "http://a.example/", {{302, "https://a.example/"}, {200, {}}}, Reaction::follow, 3, false, {},
       "https://a.example/"},
      {"300 with Location", "http://a.example/", {{300, "/b"}}, Reaction::follow, 3, false,
       errors::HttpRedirectUnsupported, {}},
      {"304 with Location", "http://a.example/", {{304, "/b"}}, Reaction::follow, 3, false,
       errors::HttpRedirectUnsupported, {}},
      {"300 without Location", "http://a.example/", {{300, {}}}, Reaction::follow, 3, false,
       errors::HttpRedirectLocationMissing, {}},
      {"304 without Location", "http://a.example/", {{304, {}}}, Reaction::follow, 3, false,
       errors::HttpRedirectLocationMissing, {}},
  };
  for (const auto& c : cases) {
    auto run = follow(c.first, "GET", c.heads, c.reaction, c.max_hops, c.allow_downgrade);
    if (c.error.name().empty()) {
      EXPECT_TRUE(run.error.name().empty()) << c.name << ": " << run.error;
      EXPECT_EQ(run.final_url, c.final_url) << c.name;
    } else {
      EXPECT_EQ(run.error, c.error) << c.name;
    }
  }
}

TEST(RedirectTrail, ToFtpFailsOnTheNextRequestNotTheOriginCheck) {
  // Schemes that differ make the origins differ before the protocol is looked at, so the hop
  // to ftp is accepted here and the client's request for it fails instead.
  Trail trail("http://a.example/", Reaction::follow, 3, false);
  auto next = trail.target(302, "ftp://a.example/f");
  // Both layers must hold: no error, and a URL to go on to.
  ASSERT_TRUE(next && *next);
  auto change = trail.advance(std::move(**next), 302);
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->drop_authorization);
}

TEST(RedirectTrail, DropsAuthorizationForGoodOnceTheOriginChanges) {
  struct Case {
    std::string_view name;
    std::string_view first;
    std::vector<Head> heads;
    // One flag per request sent, so it has one entry more than there are redirects followed.
    std::vector<bool> authorization;  // per hop sent
  };
  const Case cases[] = {
      {"cross host and back",
       "https://a.example/1",
       {{302, "https://b.example/2"}, {302, "https://a.example/3"}, {200, {}}},
       {true, false, false}},
      {"explicit default port", "https://a.example/1", {{302, "https://a.example:443/2"}, {200, {}}}, {true, true}},
      {"same origin path", "https://a.example/1", {{302, "/2"}, {307, "3"}, {200, {}}}, {true, true, true}},
      {"http to https", "http://a.example/1", {{302, "https://a.example/1"}, {200, {}}}, {true, false}},
      {"other port", "http://a.example/1", {{302, "http://a.example:8080/1"}, {200, {}}}, {true, false}},
      {"host letter case", "https://a.example/1", {{302, "https://A.EXAMPLE/2"}, {200, {}}}, {true, true}},
  };
  for (const auto& c : cases) {
    auto run = follow(c.first, "GET", c.heads);
    ASSERT_TRUE(run.error.name().empty()) << c.name << ": " << run.error;
    // Must stop the test on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(run.sent.size(), c.authorization.size()) << c.name;
    for (size_t i = 0; i < run.sent.size(); ++i) {
      EXPECT_EQ(run.sent[i].has_authorization, c.authorization[i]) << c.name << " hop " << i;
    }
  }
}

TEST(RedirectTrail, FinalUrlIsTheLastHopsAndAbsentWithoutRedirect) {
  // The second Location names a host but no scheme: http comes from the current URL, while port
  // 8080 belongs to the old host and is not carried over.
  auto run = follow("http://a.example:8080/start", "GET", {{302, "/mid"}, {303, "//b.example/end?x"}, {200, {}}});
  ASSERT_TRUE(run.error.name().empty()) << run.error;
  ASSERT_EQ(run.sent.size(), 3u);
  EXPECT_EQ(run.sent[1].url, "http://a.example:8080/mid");
  EXPECT_EQ(run.sent[2].url, "http://b.example/end?x");
  EXPECT_EQ(run.final_url, "http://b.example/end?x");

  // A single final head with no redirect before it; final_url must be absent and not the first
  // URL.
  auto direct = follow("http://a.example/", "GET", {{204, {}}});
  EXPECT_EQ(direct.final_url, std::nullopt);
}

}  // namespace
}  // namespace kelvarin::transport::redirect
