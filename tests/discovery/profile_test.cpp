// The strict profile checks of the OAuth client library, without a network: URL joining, the
// simple https origin rule, the JSON content-type test and the metadata requirements.
#include "platform/json/reader.hpp"
#include "protocol/internal/oauth/discovery_errors.hpp"
#include "protocol/internal/oauth/metadata.hpp"
#include "protocol/internal/oauth/protected_resource.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::client {
namespace {

// Checks five functions of the client library against tables whose rows pair an input with the
// expected answer. Most tables are walked by one loop that prints the row's input on failure. The
// metadata cases take a longer path: documentWith edits a complete document, parseDocument reads
// it as JSON and passes it to the metadata parser, and the resulting error name is compared with
// the row's. In the tables with an optional error, none means success. The tests share constant
// data only, so they can run in any order.
struct JoinCase {
  std::string_view base;
  std::string_view path;
  std::string_view url;
};
constexpr JoinCase kJoins[] = {
    {"https://pds.example", "/.well-known/x", "https://pds.example/.well-known/x"},
    {"https://pds.example/", "/.well-known/x", "https://pds.example/.well-known/x"},
    // Only one slash is removed.
    {"https://pds.example//", "/.well-known/x", "https://pds.example//.well-known/x"},
    {"https://pds.example", ".well-known/x", "https://pds.example/.well-known/x"},
    {"https://pds.example/", ".well-known/x", "https://pds.example/.well-known/x"},
    {"", "/x", "/x"},
    {"", "x", "x"},
    {"https://pds.example/", "", "https://pds.example/"},
};

TEST(JoinUrl, PutsExactlyOneSlashBetweenWhenBothSidesAreGiven) {
  // EXPECT_EQ lets the loop go on, so one run reports all the rows that fail.
  for (const auto& c : kJoins) EXPECT_EQ(joinUrl(c.base, c.path), c.url) << c.base << " + " << c.path;
}

// The expected error is a stable error name, not message text, so rewording a message does not
// touch this table.
struct OriginCase {
  std::string_view url;
  std::optional<std::string_view> error;  // none: a simple https origin
};
// InvalidUrl is for text that cannot be read as a URL at all, such as "auth.example" with no
// scheme or a host with a space. InvalidIssuer is for text that gets further but is more than a
// simple https origin. The port is compared as a number, so 0443 is refused like 443. 65979 is
// 65536 + 443: cut to 16 bits it would look like port 443, and it is refused too.
constexpr OriginCase kOrigins[] = {
    {"https://auth.example", std::nullopt},
    {"https://auth.example/", std::nullopt},
    {"https://auth.example:8443", std::nullopt},
    {"https://localhost:1", std::nullopt},
    {"https://[::1]:8443", std::nullopt},
    {"https://auth.example:443", "InvalidIssuer"},
    {"https://auth.example:0443", "InvalidIssuer"},
    // An empty port is the default one; a port past 65535 is none.
    {"https://auth.example:", "InvalidIssuer"},
    {"https://auth.example:65979", "InvalidIssuer"},
    // A name that starts with a dotted quad is a name, not an address with a path.
    {"https://10.0.0.1.example", std::nullopt},
    {"http://auth.example", "InvalidIssuer"},
    {"HTTPS://auth.example", "InvalidIssuer"},
    {"wss://auth.example", "InvalidIssuer"},
    {"https://auth.example/oauth", "InvalidIssuer"},
    {"https://auth.example//", "InvalidIssuer"},
    {"https://auth.example?x=1", "InvalidIssuer"},
    {"https://auth.example/?", "InvalidIssuer"},
    {"https://auth.example#top", "InvalidIssuer"},
    {"https://user@auth.example", "InvalidIssuer"},
    {"https://user:pw@auth.example", "InvalidIssuer"},
    {"https://@auth.example", "InvalidIssuer"},
    {"https:auth.example", "InvalidIssuer"},
    {"https://", "InvalidIssuer"},
    {"auth.example", "InvalidUrl"},
    {"", "InvalidUrl"},
    {"https://auth example", "InvalidUrl"},
};

TEST(SimpleHttpsOrigin, AcceptsOnlySchemeHostAndANonDefaultPort) {
  for (const auto& c : kOrigins) {
    auto r = validateSimpleHttpsOrigin(c.url);
    if (c.error) {
      // error() has a meaning only on a failed result, so a wrongly accepted URL ends the test
      // here instead of reaching the next line.
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().name(), *c.error) << c.url;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(r) << c.url << ": " << r.error().name();
    }
  }
}

// A missing header is nullopt and an empty one is "". The table holds both, and both must count as
// not JSON.
struct ContentTypeCase {
  std::optional<std::string_view> value;
  bool json;
};
// The accepted rows show that letter case, surrounding whitespace and whatever follows the first
// semicolon do not matter. The refused rows rule out shortcuts: "application/jsonx" would pass a
// prefix test, "application/jrd+json" a suffix test, and "text/plain; x=application/json" a
// substring search.
constexpr ContentTypeCase kContentTypes[] = {
    {"application/json", true},
    {"application/json; charset=utf-8", true},
    {"Application/JSON", true},
    {" \tapplication/json\r\n", true},
    {"application/json ;charset=utf-8", true},
    {"application/json;", true},
    {std::nullopt, false},
    {"", false},
    {"application/jrd+json", false},
    {"text/plain", false},
    {"application/jsonx", false},
    {"text/plain; x=application/json", false},
};

TEST(JsonContentType, ComparesTheMediaTypeWithoutParameters) {
  for (const auto& c : kContentTypes) {
    EXPECT_EQ(contentTypeIsJson(c.value), c.json) << c.value.value_or("(no header)");
  }
}

// A metadata document that meets every requirement; cases replace, add or remove one member.
struct Member {
  std::string_view name;
  // Raw JSON text, pasted into the document without quoting or escaping. A string value therefore
  // carries its own quotes, while true is written bare.
  std::string_view json;
};
// Names must be unique here, as documentWith applies a change to the member of the same name. If
// the parser gains a requirement, a member that meets it belongs in this table; otherwise the
// "complete" case and the others that expect success fail.
constexpr Member kComplete[] = {
    {"issuer", R"("https://auth.example")"},
    {"authorization_endpoint", R"("https://auth.example/oauth/authorize")"},
    {"token_endpoint", R"("https://auth.example/oauth/token")"},
    {"pushed_authorization_request_endpoint", R"("https://auth.example/oauth/par")"},
    {"response_types_supported", R"(["code"])"},
    {"grant_types_supported", R"(["authorization_code","refresh_token"])"},
    {"code_challenge_methods_supported", R"(["S256"])"},
    {"token_endpoint_auth_methods_supported", R"(["none","private_key_jwt"])"},
    {"token_endpoint_auth_signing_alg_values_supported", R"(["ES256"])"},
    {"scopes_supported", R"(["atproto","transition:generic"])"},
    {"dpop_signing_alg_values_supported", R"(["ES256"])"},
    {"authorization_response_iss_parameter_supported", "true"},
    {"require_pushed_authorization_requests", "true"},
    {"require_request_uri_registration", "true"},
    {"client_id_metadata_document_supported", "true"},
};

// json empty: the member is left out.
struct Change {
  std::string_view name;
  // "null" is not empty: it writes a member whose value is null, which is a different case from a
  // member left out.
  std::string_view json;
};

// Takes the changes by value because it uses them up. A change that names a member of kComplete
// replaces its value and is erased; what remains at the end is appended as new members. So
// {"token_endpoint", ""} drops that member, and {"revocation_endpoint", "5"} adds one.
std::string documentWith(std::vector<Change> changes) {
  std::string text = "{";
  auto add = [&](std::string_view name, std::string_view json) {
    if (json.empty()) return;
    // The text is just the opening brace until a member is written, so size 1 means no comma is
    // due. An omitted member has already returned above, so leaving out issuer, the first one,
    // does not leave a comma behind.
    if (text.size() > 1) text += ",";
    text.append("\"").append(name).append("\":").append(json);
  };
  for (const auto& m : kComplete) {
    std::string_view json = m.json;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it->name == m.name) {
        json = it->json;
        // erase invalidates the iterator, so the loop has to stop right here. It also means that
        // only the first change of a name replaces the member; a second one with the same name
        // would stay in the list and be appended as a duplicate key.
        changes.erase(it);
        break;
      }
    }
    add(m.name, json);
  }
  // A leftover change with empty json names no member of the document, and add skips it.
  for (const auto& c : changes) add(c.name, c.json);
  return text + "}";
}

Result<AuthorizationServerMetadata> parseDocument(const std::string& text) {
  auto value = json::parse(text);
  // Text that is not JSON returns the reader's own error, so a slip in a case's raw JSON does not
  // pass for a metadata result unless the names happen to agree.
  if (!value) return value.error();
  return parseAuthorizationServerMetadata(*value);
}

struct MetadataCase {
  // Printed when the case fails; the changes themselves are not, so each text should tell its case
  // apart.
  std::string_view why;
  std::vector<Change> changes;
  std::optional<std::string_view> error;  // none: accepted
};

// The cases hold vectors, so they are built at run time, once, on the first call. The returned
// reference stays valid for later calls.
const std::vector<MetadataCase>& metadataCases() {
  // The rows pin an order: issuer, then endpoints, then the presence of lists, then their
  // contents. A member of the wrong type counts as missing for the issuer, the endpoints and the
  // lists, but a list with a non-string entry is invalid instead. Flags differ:
  // require_request_uri_registration is true unless it is the boolean false, while the other three
  // must be the boolean true, so absent, "true" as text or 1 fail.
  static const std::vector<MetadataCase> cases = {
      {"complete", {}, std::nullopt},
      {"unknown members are ignored", {{"revocation_endpoint", "5"}, {"x", R"({"y":[]})"}}, std::nullopt},
      {"issuer with path /", {{"issuer", R"("https://auth.example/")"}}, std::nullopt},
      {"list entries beyond the required ones",
       {{"token_endpoint_auth_signing_alg_values_supported", R"(["ES384","ES256","ES256"])"}},
       std::nullopt},

      {"no issuer", {{"issuer", ""}}, "MissingIssuer"},
      {"issuer not a string", {{"issuer", "1"}}, "MissingIssuer"},
      {"issuer over http", {{"issuer", R"("http://auth.example")"}}, "InvalidIssuer"},
      {"issuer with a path", {{"issuer", R"("https://auth.example/oauth")"}}, "InvalidIssuer"},
      {"issuer with port 443", {{"issuer", R"("https://auth.example:443")"}}, "InvalidIssuer"},
      {"issuer not a URI", {{"issuer", R"("auth.example")"}}, "InvalidUrl"},
      // The issuer is checked before any endpoint is read.
      {"bad issuer and no endpoints",
       {{"issuer", R"("http://auth.example")"}, {"authorization_endpoint", ""}, {"token_endpoint", ""}},
       "InvalidIssuer"},

      {"no authorization endpoint", {{"authorization_endpoint", ""}}, "MissingAuthorizationEndpoint"},
      {"authorization endpoint null", {{"authorization_endpoint", "null"}}, "MissingAuthorizationEndpoint"},
      {"no token endpoint", {{"token_endpoint", ""}}, "MissingTokenEndpoint"},
      {"no pushed authorization endpoint", {{"pushed_authorization_request_endpoint", ""}}, "MissingParEndpoint"},
      {"pushed authorization endpoint a list",
       {{"pushed_authorization_request_endpoint", R"(["https://auth.example/par"])"}},
       "MissingParEndpoint"},
      {"endpoints before lists", {{"token_endpoint", ""}, {"scopes_supported", ""}}, "MissingTokenEndpoint"},

      {"no response types", {{"response_types_supported", ""}}, "MissingMetadataField"},
      {"no grant types", {{"grant_types_supported", ""}}, "MissingMetadataField"},
      {"no code challenge methods", {{"code_challenge_methods_supported", ""}}, "MissingMetadataField"},
      {"no auth methods", {{"token_endpoint_auth_methods_supported", ""}}, "MissingMetadataField"},
      {"no signing algs", {{"token_endpoint_auth_signing_alg_values_supported", ""}}, "MissingMetadataField"},
      {"no scopes", {{"scopes_supported", ""}}, "MissingMetadataField"},
      {"no DPoP algs", {{"dpop_signing_alg_values_supported", ""}}, "MissingMetadataField"},
      {"scopes as a string", {{"scopes_supported", R"("atproto")"}}, "MissingMetadataField"},
      {"a list entry not a string", {{"scopes_supported", R"(["atproto",1])"}}, "InvalidAuthorizationServerMetadata"},
      // A missing list is reported before a requirement another list fails.
      {"lists read before checks", {{"response_types_supported", "[]"}, {"dpop_signing_alg_values_supported", ""}},
       "MissingMetadataField"},

      {"no code response", {{"response_types_supported", R"(["token"])"}}, "InvalidAuthorizationServerMetadata"},
      {"no authorization_code grant", {{"grant_types_supported", R"(["refresh_token"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"no refresh_token grant", {{"grant_types_supported", R"(["authorization_code"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"no S256", {{"code_challenge_methods_supported", R"(["plain","s256"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"no none auth method", {{"token_endpoint_auth_methods_supported", R"(["private_key_jwt"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"no private_key_jwt", {{"token_endpoint_auth_methods_supported", R"(["none"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"signing alg none allowed", {{"token_endpoint_auth_signing_alg_values_supported", R"(["ES256","none"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"no ES256 signing", {{"token_endpoint_auth_signing_alg_values_supported", R"(["RS256"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"scope compared exactly", {{"scopes_supported", R"(["ATPROTO"])"}}, "InvalidAuthorizationServerMetadata"},
      {"no ES256 DPoP", {{"dpop_signing_alg_values_supported", R"(["ES384"])"}},
       "InvalidAuthorizationServerMetadata"},
      {"iss parameter missing", {{"authorization_response_iss_parameter_supported", ""}},
       "InvalidAuthorizationServerMetadata"},
      {"iss parameter as text", {{"authorization_response_iss_parameter_supported", R"("true")"}},
       "InvalidAuthorizationServerMetadata"},
      {"pushed requests optional", {{"require_pushed_authorization_requests", "false"}},
       "InvalidAuthorizationServerMetadata"},
      {"pushed requests missing", {{"require_pushed_authorization_requests", ""}},
       "InvalidAuthorizationServerMetadata"},
      {"request uri registration false", {{"require_request_uri_registration", "false"}},
       "InvalidAuthorizationServerMetadata"},
      {"request uri registration missing counts as true", {{"require_request_uri_registration", ""}}, std::nullopt},
      {"request uri registration as text keeps true", {{"require_request_uri_registration", R"("false")"}},
       std::nullopt},
      {"client id metadata missing", {{"client_id_metadata_document_supported", ""}},
       "InvalidAuthorizationServerMetadata"},
      {"client id metadata as 1", {{"client_id_metadata_document_supported", "1"}},
       "InvalidAuthorizationServerMetadata"},
  };
  return cases;
}

TEST(AuthorizationServerMetadata, MeetsEveryProfileRequirementOrNamesTheFirstFailure) {
  for (const auto& c : metadataCases()) {
    // documentWith works on its own copy of the changes, so the shared table stays as it is.
    auto r = parseDocument(documentWith(c.changes));
    if (c.error) {
      ASSERT_FALSE(r) << c.why;
      EXPECT_EQ(r.error().name(), *c.error) << c.why;
    } else {
      EXPECT_TRUE(r) << c.why << ": " << r.error().name();
    }
  }
}

TEST(AuthorizationServerMetadata, KeepsTextsAndEveryListEntryInOrder) {
  // The scopes differ from kComplete in order and hold "atproto" twice, so a parser that sorted
  // the list or dropped duplicates would fail below.
  auto r = parseDocument(documentWith({{"scopes_supported", R"(["transition:generic","atproto","atproto"])"},
                                       {"require_request_uri_registration", ""}}));
  // The lines below read through r, which needs a value, so a failure must end the test here.
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->issuer, "https://auth.example");
  EXPECT_EQ(r->authorization_endpoint, "https://auth.example/oauth/authorize");
  EXPECT_EQ(r->token_endpoint, "https://auth.example/oauth/token");
  EXPECT_EQ(r->pushed_authorization_request_endpoint, "https://auth.example/oauth/par");
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(r->scopes_supported, (StringList{"transition:generic", "atproto", "atproto"}));
  EXPECT_EQ(r->grant_types_supported, (StringList{"authorization_code", "refresh_token"}));
  // The document leaves this member out, so the true comes from the parser's default.
  EXPECT_TRUE(r->require_request_uri_registration);
  EXPECT_TRUE(r->client_id_metadata_document_supported);
}

TEST(AuthorizationServerMetadata, TopLevelValueMustBeAnObject) {
  // All three texts are valid JSON, so they pass json::parse and the refusal comes from the
  // metadata parser. A value without members has no issuer, and that is the first thing it
  // reports.
  for (std::string_view text : {"[]", R"("https://auth.example")", "null"}) {
    auto r = parseDocument(std::string(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().name(), "MissingIssuer") << text;
  }
}

struct ContainsCase {
  std::vector<std::string> list;
  std::string_view text;
  bool found;
};

TEST(ContainsString, MatchesWholeEntriesByteForByte) {
  // "ES2567" and "ES25" show that sharing a prefix is not a match, and "es256" that case counts.
  // Empty text is found only because that list has an empty entry.
  const ContainsCase cases[] = {
      {{"a", "ES256"}, "ES256", true},
      {{"es256"}, "ES256", false},
      {{"ES2567"}, "ES256", false},
      {{"ES25"}, "ES256", false},
      {{}, "ES256", false},
      {{""}, "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(containsString(c.list, c.text), c.found) << c.text;
}

}  // namespace
}  // namespace kelvarin::client
