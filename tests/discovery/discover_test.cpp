// Both discovery modes against loopback servers: strict over TLS with a run-time test CA (the
// profile wants an https issuer), relaxed over plain http as a local test server answers.
#include "platform/io/io.hpp"
#include "src/engine/oauth.hpp"
#include "src/engine/oauth_discovery.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/test_ca.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::oauth {
namespace {

using kelvarin::testing::Answer;
using kelvarin::testing::HttpServer;
using kelvarin::testing::ReceivedRequest;
using kelvarin::testing::sharedCa;
using kelvarin::testing::TestCa;

constexpr std::string_view kResourcePath = "/.well-known/oauth-protected-resource";
constexpr std::string_view kMetadataPath = "/.well-known/oauth-authorization-server";
// 256 * 1024 bytes. The {big} template is built from it, so it has to follow the limit that
// discovery applies.
constexpr size_t kLimit = 262144;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at every position and the loop
// would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Templates: {origin} is the server's own origin, {profile} every member the strict profile
// asks for but the issuer, {deep} arrays nested 65 levels, {big} a string over the size limit.
constexpr std::string_view kProfile =
    R"("authorization_endpoint":"{origin}/oauth/authorize","token_endpoint":"{origin}/oauth/token",)"
    R"("pushed_authorization_request_endpoint":"{origin}/oauth/par","response_types_supported":["code"],)"
    R"("grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],)"
    R"("token_endpoint_auth_methods_supported":["none","private_key_jwt"],)"
    R"("token_endpoint_auth_signing_alg_values_supported":["ES256"],"scopes_supported":["atproto"],)"
    R"("dpop_signing_alg_values_supported":["ES256"],"authorization_response_iss_parameter_supported":true,)"
    R"("require_pushed_authorization_requests":true,"client_id_metadata_document_supported":true)";

// Turns a template into the text a server sends. Text without placeholders comes back unchanged,
// so fixed bodies such as "nope" can go through the same path.
std::string expand(std::string_view body, std::string_view origin) {
  std::string text(body);
  replaceAll(text, "{profile}", kProfile);
  // 65 opening and 65 closing brackets are balanced, valid JSON, so a refusal is about depth and
  // not about syntax. Inside an object such as {"x":{deep}} the object itself adds one more level.
  replaceAll(text, "{deep}", std::string(65, '[') + std::string(65, ']'));
  // The string alone has kLimit characters before its quotes are counted, so the body is over the
  // limit whatever surrounds it.
  replaceAll(text, "{big}", "\"" + std::string(kLimit, 'a') + "\"");
  // Has to come last: the text put in for {profile} contains {origin} itself, and an earlier pass
  // would leave those placeholders in the body.
  replaceAll(text, "{origin}", origin);
  return text;
}

// One answer as a template. The body and location are only views, so the text behind them must
// last until serve has expanded it. The defaults describe an ordinary JSON answer, which lets most
// cases give the body alone.
struct Document {
  std::string_view body;
  int status = 200;
  // No value sends no Content-Type header at all, which is a different case from sending a wrong
  // one.
  std::optional<std::string_view> content_type = "application/json";
  // Empty means no Location header; otherwise it is expanded like the body.
  std::string_view location = {};
};

// The usual first document: a server that names itself as its only authorization server, so both
// requests reach the same origin.
constexpr std::string_view kOneServer = R"({"authorization_servers":["{origin}"]})";
constexpr std::string_view kStrictMetadata =
    R"({"issuer":"{origin}",{profile},"revocation_endpoint":"{origin}/oauth/revoke"})";
// Has just the four members that relaxed mode needs. Strict mode refuses the same text with
// MissingMetadataField, which one of the cases relies on.
constexpr std::string_view kRelaxedMetadata =
    R"({"issuer":"{origin}","authorization_endpoint":"{origin}/a","pushed_authorization_request_endpoint":"{origin}/p",)"
    R"("token_endpoint":"{origin}/t"})";

// Answers the two well-known documents from a loopback server, plain or TLS, as `localhost`.
class DiscoveryServer {
 public:
  explicit DiscoveryServer(bool tls)
      : server_(tls ? std::make_unique<HttpServer>(sharedCa().issueLocalhost()) : std::make_unique<HttpServer>()) {
    // The port is known only once the server exists, so the origin is put together here and not in
    // the initializer list.
    origin_ = std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(server_->port());
    // The handler keeps a pointer to this object, so the object must stay where it was built for
    // as long as the server can answer.
    server_->setHandler([this](const ReceivedRequest& request) {
      auto found = answers_.find(request.target);
      // Targets are matched exactly, and anything not served gets a 404. Cases without metadata
      // depend on this, and so do the slash tests, where one slash too many finds no answer.
      return found == answers_.end() ? Answer::withStatus(404) : found->second;
    });
  }

  // Before any request: the handler reads the map unguarded.
  void serve(std::string_view target, const Document& d) {
    // Expansion happens here, with this server's own origin, so one template works for any port
    // and scheme. Serving the same target again replaces its answer.
    Answer a = Answer::withStatus(d.status, expand(d.body, origin_));
    if (d.content_type) a.headers.emplace_back("Content-Type", *d.content_type);
    if (!d.location.empty()) a.headers.emplace_back("Location", expand(d.location, origin_));
    answers_[std::string(target)] = std::move(a);
  }

  const std::string& origin() const { return origin_; }
  std::vector<ReceivedRequest> requests() const { return server_->requests(); }

 private:
  // Declared before server_ and therefore destroyed after it, so the map outlives the server whose
  // handler reads it.
  std::map<std::string, Answer> answers_;
  std::unique_ptr<HttpServer> server_;
  std::string origin_;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the test CA is already trusted when the first TLS connection is
  // made.
  DiscoveryTest() { sharedCa().trustInThisProcess(); }
  io::Io io;
};

// One run of discovery: what the server answers, and either the error it must end with or the
// revocation endpoint it must return. The flag also picks the transport, TLS for strict and plain
// http for relaxed.
struct Case {
  std::string_view why;
  bool relaxed;
  Document resource;
  std::optional<Document> metadata;  // none: not served (404)
  // No value means that discovery must succeed; otherwise this is the exact error name.
  std::optional<std::string_view> error;
  // Tells at which document a run stopped. A 404 for the metadata still counts as a request, so
  // "metadata not found" expects 2, while "resource not found" expects 1.
  size_t requests;                     // both documents, or the first only
  // A template like the bodies. Empty is also a valid expectation: metadata with a missing or
  // non-string revocation endpoint is accepted and yields an empty one.
  std::string_view revocation = {};    // when accepted
};

// Built once, on the first call. The same answer can have a different error in each mode, so a
// case cannot be moved by flipping its flag: a 404 for the resource is HttpStatus when strict and
// NoAuthorizationServers when relaxed, and a redirect of it is HttpStatus when strict and
// RedirectRefused when relaxed.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Strict mode.
      {"strict: complete", false, {kOneServer}, Document{kStrictMetadata}, std::nullopt, 2, "{origin}/oauth/revoke"},
      {"strict: trailing slash on the discovered issuer", false, {R"({"authorization_servers":["{origin}/"]})"},
       Document{kStrictMetadata}, std::nullopt, 2, "{origin}/oauth/revoke"},
      {"strict: metadata issuer with a trailing slash", false, {kOneServer},
       Document{R"({"issuer":"{origin}/",{profile}})"}, "IssuerMismatch", 2},
      {"strict: metadata names another issuer", false, {kOneServer},
       Document{R"({"issuer":"https://auth.example",{profile}})"}, "IssuerMismatch", 2},
      {"strict: no revocation endpoint", false, {kOneServer}, Document{R"({"issuer":"{origin}",{profile}})"},
       std::nullopt, 2, ""},
      {"strict: revocation endpoint a number", false, {kOneServer},
       Document{R"({"issuer":"{origin}",{profile},"revocation_endpoint":7})"}, std::nullopt, 2, ""},
      {"strict: a profile requirement unmet", false, {kOneServer},
       Document{R"({"issuer":"{origin}",{profile},"require_request_uri_registration":false})"},
       "InvalidAuthorizationServerMetadata", 2},
      {"strict: minimal metadata", false, {kOneServer}, Document{kRelaxedMetadata}, "MissingMetadataField", 2},
      {"strict: redirect not followed", false, {"", 302, std::nullopt, "{origin}/elsewhere"}, std::nullopt,
       "HttpStatus", 1},
      {"strict: resource not found", false, {kOneServer, 404}, Document{kStrictMetadata}, "HttpStatus", 1},
      {"strict: charset parameter", false, {kOneServer, 200, "application/json; charset=utf-8"},
       Document{kStrictMetadata}, std::nullopt, 2, "{origin}/oauth/revoke"},
      {"strict: upper-case media type", false, {kOneServer, 200, "Application/JSON"}, Document{kStrictMetadata},
       std::nullopt, 2, "{origin}/oauth/revoke"},
      {"strict: jrd+json", false, {kOneServer, 200, "application/jrd+json"}, std::nullopt, "InvalidContentType", 1},
      {"strict: text/plain", false, {kOneServer, 200, "text/plain"}, std::nullopt, "InvalidContentType", 1},
      {"strict: no content type", false, {kOneServer, 200, std::nullopt}, std::nullopt, "InvalidContentType", 1},
      {"strict: no servers", false, {R"({"authorization_servers":[]})"}, std::nullopt, "NoAuthorizationServers", 1},
      {"strict: two equal servers", false, {R"({"authorization_servers":["{origin}","{origin}"]})"}, std::nullopt,
       "NoAuthorizationServers", 1},
      {"strict: server a number", false, {R"({"authorization_servers":[1]})"}, std::nullopt,
       "NoAuthorizationServers", 1},
      {"strict: servers a string", false, {R"({"authorization_servers":"{origin}"})"}, std::nullopt,
       "NoAuthorizationServers", 1},
      {"strict: servers missing", false, {R"({"resource":"{origin}"})"}, std::nullopt, "NoAuthorizationServers", 1},
      {"strict: plain http issuer", false, {R"({"authorization_servers":["http://localhost:1"]})"}, std::nullopt,
       "InvalidIssuer", 1},
      {"strict: issuer with a path", false, {R"({"authorization_servers":["{origin}/oauth"]})"}, std::nullopt,
       "InvalidIssuer", 1},
      {"strict: issuer not a URI", false, {R"({"authorization_servers":["localhost"]})"}, std::nullopt,
       "InvalidUrl", 1},
      {"strict: resource not JSON", false, {"{"}, std::nullopt, "UnexpectedEndOfInput", 1},
      {"strict: resource repeats a member", false,
       {R"({"authorization_servers":["{origin}"],"authorization_servers":["{origin}"]})"}, std::nullopt,
       "DuplicateField", 1},
      // The nesting guard is the metadata's only in strict mode; the reader still takes this.
      {"strict: deep resource document", false, {R"({"x":{deep},"authorization_servers":["{origin}"]})"},
       Document{kStrictMetadata}, std::nullopt, 2, "{origin}/oauth/revoke"},
      {"strict: resource over the size limit", false, {R"({"x":{big}})"}, std::nullopt, "ResponseTooLarge", 1},
      {"strict: metadata not found", false, {kOneServer}, std::nullopt, "AuthServerMetadataUnavailable", 2},
      {"strict: metadata redirect refused", false, {kOneServer}, Document{"", 301, std::nullopt, "{origin}/m"},
       "RedirectRefused", 2},
      {"strict: metadata nested 65 levels", false, {kOneServer}, Document{R"({"issuer":"{origin}","x":{deep}})"},
       "InvalidAuthorizationServerMetadata", 2},
      {"strict: metadata repeats a member", false, {kOneServer},
       Document{R"({"issuer":"{origin}","issuer":"{origin}",{profile}})"}, "DuplicateField", 2},
      {"strict: metadata over the size limit", false, {kOneServer},
       Document{R"({"issuer":"{origin}",{profile},"x":{big}})"}, "ResponseTooLarge", 2},

      // Relaxed mode.
      {"relaxed: minimal metadata over http", true, {kOneServer}, Document{kRelaxedMetadata}, std::nullopt, 2, ""},
      {"relaxed: revocation endpoint read", true, {kOneServer},
       Document{R"({"issuer":"{origin}","authorization_endpoint":"a","pushed_authorization_request_endpoint":"p",)"
                R"("token_endpoint":"t","revocation_endpoint":"{origin}/r"})"},
       std::nullopt, 2, "{origin}/r"},
      {"relaxed: content type not checked", true, {kOneServer, 200, "text/plain"}, Document{kRelaxedMetadata},
       std::nullopt, 2, ""},
      {"relaxed: no content type", true, {kOneServer, 200, std::nullopt}, Document{kRelaxedMetadata, 200, std::nullopt},
       std::nullopt, 2, ""},
      {"relaxed: issuer form not checked", true, {R"({"authorization_servers":["{origin}/"]})"},
       Document{kRelaxedMetadata}, std::nullopt, 2, ""},
      {"relaxed: metadata issuer with a trailing slash", true, {kOneServer},
       Document{R"({"issuer":"{origin}/","authorization_endpoint":"a","pushed_authorization_request_endpoint":"p",)"
                R"("token_endpoint":"t"})"},
       "IssuerMismatch", 2},
      {"relaxed: no issuer", true, {kOneServer},
       Document{R"({"authorization_endpoint":"a","pushed_authorization_request_endpoint":"p","token_endpoint":"t"})"},
       "InvalidAuthorizationServerMetadata", 2},
      {"relaxed: authorization endpoint a number", true, {kOneServer},
       Document{R"({"issuer":"{origin}","authorization_endpoint":1,"pushed_authorization_request_endpoint":"p",)"
                R"("token_endpoint":"t"})"},
       "InvalidAuthorizationServerMetadata", 2},
      {"relaxed: no pushed authorization endpoint", true, {kOneServer},
       Document{R"({"issuer":"{origin}","authorization_endpoint":"a","token_endpoint":"t"})"},
       "InvalidAuthorizationServerMetadata", 2},
      {"relaxed: no token endpoint", true, {kOneServer},
       Document{R"({"issuer":"{origin}","authorization_endpoint":"a","pushed_authorization_request_endpoint":"p"})"},
       "InvalidAuthorizationServerMetadata", 2},
      {"relaxed: redirect refused", true, {"", 302, std::nullopt, "{origin}/elsewhere"}, std::nullopt,
       "RedirectRefused", 1},
      {"relaxed: resource not found", true, {kOneServer, 404}, Document{kStrictMetadata}, "NoAuthorizationServers", 1},
      {"relaxed: no servers", true, {R"({"authorization_servers":[]})"}, std::nullopt, "NoAuthorizationServers", 1},
      {"relaxed: two servers", true, {R"({"authorization_servers":["{origin}","x"]})"}, std::nullopt,
       "NoAuthorizationServers", 1},
      {"relaxed: deep resource document", true, {R"({"x":{deep},"authorization_servers":["{origin}"]})"},
       std::nullopt, "InvalidAuthorizationServerMetadata", 1},
      {"relaxed: resource not JSON", true, {"nope"}, std::nullopt, "SyntaxError", 1},
      {"relaxed: metadata not found", true, {kOneServer}, std::nullopt, "AuthServerMetadataUnavailable", 2},
      {"relaxed: metadata nested 65 levels", true, {kOneServer}, Document{R"({"issuer":"{origin}","x":{deep}})"},
       "InvalidAuthorizationServerMetadata", 2},
      {"relaxed: metadata repeats a member", true, {kOneServer},
       Document{R"({"issuer":"{origin}","issuer":"{origin}","authorization_endpoint":"a",)"
                R"("pushed_authorization_request_endpoint":"p","token_endpoint":"t"})"},
       "DuplicateField", 2},
  };
  return all;
}

TEST_F(DiscoveryTest, FollowsTheModesChecksToTheFirstFailure) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.why);
    // A new server for each case starts with an empty request list and no answers left from the
    // case before, which the exact request count below needs.
    DiscoveryServer server(!c.relaxed);
    server.serve(kResourcePath, c.resource);
    // Left unserved when the case has none, so a request for it meets the 404 of the handler.
    if (c.metadata) server.serve(kMetadataPath, *c.metadata);

    auto r = discover(io, server.origin(), c.relaxed);
    if (c.error) {
      // A failed ASSERT leaves the whole test, so later cases do not run; it is needed because the
      // next line reads the error, which exists only on failure.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().name(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().name();
      // Holds for the cases whose resource document lists "{origin}/" too: the result carries the
      // issuer without the slash.
      EXPECT_EQ(r->issuer, server.origin());
      EXPECT_EQ(r->revocation_endpoint, expand(c.revocation, server.origin()));
    }
    // Also shows that redirects are not followed: a request to /elsewhere would be recorded as
    // well and raise the count from 1 to 2.
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

// Follows one strict run in detail: each endpoint must land in its own field, and both requests
// must carry the right headers. The endpoints have different paths, so two swapped fields would be
// noticed.
TEST_F(DiscoveryTest, StrictModeReturnsTheMetadataEndpoints) {
  DiscoveryServer server(true);
  server.serve(kResourcePath, {kOneServer});
  server.serve(kMetadataPath, {kStrictMetadata});

  auto r = discover(io, server.origin(), false);
  ASSERT_TRUE(r) << r.error().name();
  const std::string& o = server.origin();
  EXPECT_EQ(r->issuer, o);
  EXPECT_EQ(r->authorization_endpoint, o + "/oauth/authorize");
  EXPECT_EQ(r->par_endpoint, o + "/oauth/par");
  EXPECT_EQ(r->token_endpoint, o + "/oauth/token");
  EXPECT_EQ(r->revocation_endpoint, o + "/oauth/revoke");

  auto requests = server.requests();
  // Must stop the test on a mismatch, as the two indexes below would otherwise read past the end.
  ASSERT_EQ(requests.size(), 2u);
  // The order is fixed because the address of the second document comes from the first.
  EXPECT_EQ(requests[0].target, kResourcePath);
  EXPECT_EQ(requests[1].target, kMetadataPath);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), kUserAgent);
    // Discovery runs without credentials, so no request may carry an Authorization header.
    EXPECT_FALSE(request.header("Authorization"));
  }
}

// Neither document has a Content-Type here, which strict mode would refuse with
// InvalidContentType.
TEST_F(DiscoveryTest, RelaxedModeTakesTheFourMembersAsWritten) {
  DiscoveryServer server(false);
  server.serve(kResourcePath, {kOneServer, 200, std::nullopt});
  server.serve(kMetadataPath, {kRelaxedMetadata, 200, std::nullopt});

  auto r = discover(io, server.origin(), true);
  ASSERT_TRUE(r) << r.error().name();
  const std::string& o = server.origin();
  EXPECT_EQ(r->issuer, o);
  EXPECT_EQ(r->authorization_endpoint, o + "/a");
  EXPECT_EQ(r->par_endpoint, o + "/p");
  EXPECT_EQ(r->token_endpoint, o + "/t");
  // The relaxed template has no revocation endpoint, and its absence gives an empty string instead
  // of an error.
  EXPECT_EQ(r->revocation_endpoint, "");
  // The Accept header is sent in this mode too, although the type of the answer is not checked.
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Accept"), "application/json");
}

// The strict URL is joined with one slash removed; the relaxed one drops every trailing slash.
struct SlashCase {
  // Added to the origin to form the PDS URL that discovery is given; target is the request path
  // that must result.
  std::string_view suffix;
  bool relaxed;
  std::string_view target;
};
// For "//" strict mode removes one slash and joins the other with "/.well-known/...", so the path
// starts with two. Relaxed mode removes both. With a single slash the modes agree.
constexpr SlashCase kSlashes[] = {
    {"/", false, "/.well-known/oauth-protected-resource"},
    {"/", true, "/.well-known/oauth-protected-resource"},
    {"//", false, "//.well-known/oauth-protected-resource"},
    {"//", true, "/.well-known/oauth-protected-resource"},
};

TEST_F(DiscoveryTest, TrailingSlashesOfThePdsUrl) {
  for (const auto& c : kSlashes) {
    SCOPED_TRACE(std::string(c.suffix) + (c.relaxed ? " relaxed" : " strict"));
    DiscoveryServer server(!c.relaxed);
    // Served at the expected path only, so a URL joined in another way gets a 404 and discovery
    // fails.
    server.serve(c.target, {kOneServer});
    // The metadata path is the same in all rows, because it follows from the issuer in the
    // document and not from the URL given to discover.
    server.serve(kMetadataPath, {c.relaxed ? kRelaxedMetadata : kStrictMetadata});

    auto r = discover(io, server.origin() + std::string(c.suffix), c.relaxed);
    ASSERT_TRUE(r) << r.error().name();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, c.target);
  }
}

// The metadata URL is built from the discovered issuer without its trailing slashes.
TEST_F(DiscoveryTest, MetadataIsFetchedAtTheTrimmedIssuer) {
  // Each mode needs its own server and metadata: strict wants https and the full profile, relaxed
  // works over plain http with the four members.
  for (bool relaxed : {false, true}) {
    SCOPED_TRACE(relaxed ? "relaxed" : "strict");
    DiscoveryServer server(!relaxed);
    // The slash is in the listed issuer this time, while the URL passed to discover has none, so
    // only the trimming of the issuer is tested.
    server.serve(kResourcePath, {R"({"authorization_servers":["{origin}/"]})"});
    server.serve(kMetadataPath, {relaxed ? kRelaxedMetadata : kStrictMetadata});

    auto r = discover(io, server.origin(), relaxed);
    ASSERT_TRUE(r) << r.error().name();
    EXPECT_EQ(r->issuer, server.origin());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Without the trimming the path would start with two slashes, match no served answer and end
    // in a 404.
    EXPECT_EQ(requests[1].target, kMetadataPath);
  }
}

// A relaxed issuer is used as written, so the metadata may live on another loopback server.
TEST_F(DiscoveryTest, RelaxedIssuerMayNameAnotherServer) {
  // Both servers run on localhost, so their origins differ only in the port.
  DiscoveryServer pds(false);
  DiscoveryServer auth(false);
  // The issuer is filled in here with the other server's origin, since serve would put in the
  // origin of pds. The expanded string is a temporary that Document only views; it lives until the
  // call ends, and by then serve has made its own copy.
  pds.serve(kResourcePath, {expand(R"({"authorization_servers":["{origin}"]})", auth.origin())});
  // Expanded with the origin of auth, so the issuer in the metadata matches the one that pds
  // lists; a different one would end in IssuerMismatch.
  auth.serve(kMetadataPath, {kRelaxedMetadata});

  auto r = discover(io, pds.origin(), true);
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->issuer, auth.origin());
  // One request on each side shows that the metadata was asked for only at the named issuer and
  // not at the PDS first.
  EXPECT_EQ(pds.requests().size(), 1u);
  EXPECT_EQ(auth.requests().size(), 1u);
}

}  // namespace
}  // namespace kelvarin::oauth
