/*
 * Checks how a session is written to and read from its stored JSON, how it is built from a
 * server's answer, and how its expiry is found and used. Small builders paste raw JSON fragments
 * into tokens and session texts, and the tables run them through the readers. The expiry rules are
 * tested at three levels: converting a float, decoding a token, and reading a whole session, where
 * a token that cannot be decoded gives expiry 0 instead of an error.
 */
#include "src/engine/session.hpp"

#include "platform/base64.hpp"
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kelvarin {
namespace {

// A JWT whose payload is the given JSON; header and signature are never looked at.
std::string jwt(std::string_view payload) { return "eyJhbGciOiJFUzI1NiJ9." + base64::encodeUrl(payload) + ".c2ln"; }
// The value goes into the payload as raw JSON, so callers can pass 1.5, 1e999 or a text with its
// own quotes.
std::string jwtExp(std::string_view exp) { return jwt("{\"sub\":\"did:plc:a\",\"exp\":" + std::string(exp) + "}"); }

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

Session passwordSession() {
  Session s;
  s.did = "did:plc:abc";
  s.handle = "al\"ice\\.example\x01\xc3\xa9";  // escapes, a control byte and UTF-8
  s.access_jwt = Secret(jwtExp("1700000000"));
  s.refresh_jwt = Secret("refresh.token.x");
  s.pds_host = "https://pds.example";
  s.expires_at = 1700000000;  // what reading back derives from the token
  return s;
}

Session oauthSession() {
  Session s;
  s.did = "did:plc:xyz";
  s.handle = "bob.example";
  s.access_jwt = Secret("at");
  s.refresh_jwt = Secret("rt");
  s.pds_host = "http://127.0.0.1:2583";
  // The access token "at" has no payload to derive an expiry from, so this value survives a round
  // trip only through the stored expiresAt; being negative, it also covers the sign.
  s.expires_at = -5;
  s.kind = session::Kind::oauth;
  OAuthState o;
  o.dpop_key = Secret("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  o.pds_nonce = "pn";
  o.as_nonce = "";
  o.issuer = "https://as.example";
  o.token_endpoint = "https://as.example/token";
  o.revocation_endpoint = "";
  o.client_id = "http://localhost?redirect_uri=x";
  o.scope = "atproto transition:generic";
  s.oauth = std::move(o);
  return s;
}

TEST(StoredSession, WritesTheTwoShapesByteForByte) {
  const std::string password =
      "{\"did\":\"did:plc:abc\",\"handle\":\"al\\\"ice\\\\.example\\u0001\xc3\xa9\",\"accessJwt\":\"" +
      jwtExp("1700000000") +
      "\",\"refreshJwt\":\"refresh.token.x\",\"pdsHost\":\"https://pds.example\"}";
  // Empty texts such as asNonce are written as "" and not left out, and the member order is part
  // of the expectation.
  const std::string oauth =
      "{\"kind\":\"oauth\",\"did\":\"did:plc:xyz\",\"handle\":\"bob.example\",\"accessJwt\":\"at\","
      "\"refreshJwt\":\"rt\",\"pdsHost\":\"http://127.0.0.1:2583\",\"expiresAt\":-5,\"oauth\":{"
      "\"dpopKey\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\",\"pdsNonce\":\"pn\",\"asNonce\":\"\","
      "\"issuer\":\"https://as.example\",\"tokenEndpoint\":\"https://as.example/token\","
      "\"revocationEndpoint\":\"\",\"clientId\":\"http://localhost?redirect_uri=x\","
      "\"scope\":\"atproto transition:generic\"}}";
  struct Shape { const char* name; Session session; std::string json; };
  Shape shapes[] = {{"password", passwordSession(), password}, {"oauth", oauthSession(), oauth}};
  for (auto& [name, s, json] : shapes) {
    Secret written = session::toJson(s);
    EXPECT_EQ(written.view(), json) << name;
    // Both shapes store their host, so the fallback must not show up in the session read back.
    auto back = session::fromJson(written.view(), "https://fallback.example");
    ASSERT_TRUE(back) << name;
    EXPECT_TRUE(*back == s) << name;
    // Writing the session again must give the same bytes, so reading may neither lose nor
    // normalise anything.
    EXPECT_EQ(session::toJson(*back).view(), json) << name;
  }
}

// Rows that leave out the last two fields expect expiry 0 and a password session; refused rows do
// not use them.
struct ReadCase {
  std::string name;
  std::string body;
  bool ok;
  int64_t expires_at = 0;
  session::Kind kind = session::Kind::password;
};

// The leading comma lets the result be appended after an existing member. The value is raw JSON,
// so a text needs its own quotes, as in member("kind", "\"oauth\"").
std::string member(std::string_view key, std::string_view json) {
  return ",\"" + std::string(key) + "\":" + std::string(json);
}
std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A stored session around the given access token, with extra members appended.
std::string stored(std::string_view access, std::string_view extra = "") {
  return "{\"did\":\"did:plc:a\",\"handle\":\"a.example\",\"accessJwt\":" + inQuotes(access) +
         ",\"refreshJwt\":\"r\"" + std::string(extra) + "}";
}
// Holds just the four members that an OAuth session cannot do without; a later test renames them
// one at a time.
const std::string kOAuth =
    member("oauth",
           "{\"dpopKey\":\"k\",\"issuer\":\"https://as\",\"tokenEndpoint\":\"https://as/t\","
           "\"clientId\":\"c\"}");
std::string oauthStored(std::string_view access, std::string_view extra) {
  return stored(access, member("kind", "\"oauth\"") + std::string(extra) + kOAuth);
}

TEST(StoredSession, ReadsExpiryKindAndRefusesMalformedText) {
  const std::string exp42 = jwtExp("42");
  std::string padded = jwtExp("42");
  // The last dot ends the payload, so the "=" lands right behind the encoded text. The strict
  // decoder refuses that padding, but the session is still read, with expiry 0.
  padded.insert(padded.rfind('.'), "=");
  // An integer expiresAt wins over the token's exp, even when it is 0 or negative and whatever the
  // kind. As a float, a text or 9223372036854775808, one more than a signed 64-bit integer holds,
  // it is ignored and the token's 42 counts. Only the text "oauth" as kind makes the oauth object
  // necessary. The session object is itself one level, so 63 nested arrays inside it make 64 and
  // pass, while 64 make 65 and are refused.
  const ReadCase cases[] = {
      {"integer exp", stored(exp42), true, 42},
      {"padded payload", stored(padded), true, 0},
      {"token without payload", stored("opaque"), true, 0},
      {"exp 1.5", stored(jwtExp("1.5")), true, 1},
      {"exp -1.5", stored(jwtExp("-1.5")), true, -1},
      {"exp just below the float limit", stored(jwtExp("3.2499e12")), true, 3249900000000},
      {"exp 3.25e12", stored(jwtExp("3.25e12")), true, 0},
      {"exp infinite", stored(jwtExp("1e999")), true, 0},
      {"exp beyond 64 bits", stored(jwtExp("99999999999999999999")), true, 0},
      {"oauth expiresAt 0 beats the token", oauthStored(exp42, member("expiresAt", "0")), true, 0,
       session::Kind::oauth},
      {"oauth expiresAt float is ignored", oauthStored(exp42, member("expiresAt", "1.7e9")), true,
       42, session::Kind::oauth},
      {"negative expiresAt", stored(exp42, member("expiresAt", "-7")), true, -7},
      {"expiresAt as text", stored(exp42, member("expiresAt", "\"9\"")), true, 42},
      {"expiresAt beyond 64 bits", stored(exp42, member("expiresAt", "9223372036854775808")), true,
       42},
      {"kind password", stored(exp42, member("kind", "\"password\"")), true, 42},
      {"kind numeric", stored(exp42, member("kind", "1")), true, 42},
      {"kind oauth without oauth", stored(exp42, member("kind", "\"oauth\"")), false},
      {"oauth not an object", stored(exp42, member("kind", "\"oauth\"") + member("oauth", "[]")), false},
      {"oauth object on a password session is ignored", stored(exp42, kOAuth), true, 42},
      {"empty texts count as present", "{\"did\":\"\",\"handle\":\"\",\"accessJwt\":\"\",\"refreshJwt\":\"\"}",
       true, 0},
      {"did missing", "{\"handle\":\"h\",\"accessJwt\":\"a\",\"refreshJwt\":\"r\"}", false},
      {"refreshJwt missing", "{\"did\":\"d\",\"handle\":\"h\",\"accessJwt\":\"a\"}", false},
      {"handle not text", "{\"did\":\"d\",\"handle\":1,\"accessJwt\":\"a\",\"refreshJwt\":\"r\"}", false},
      {"accessJwt null", "{\"did\":\"d\",\"handle\":\"h\",\"accessJwt\":null,\"refreshJwt\":\"r\"}", false},
      {"repeated member", stored(exp42, member("did", "\"did:plc:b\"")), false},
      {"top-level array", "[" + stored(exp42) + "]", false},
      {"not JSON", "{\"did\":", false},
      {"64 levels", stored(exp42, member("x", repeat("[", 63) + repeat("]", 63))), true, 42},
      {"65 levels", stored(exp42, member("x", repeat("[", 64) + repeat("]", 64))), false},
  };
  for (const auto& c : cases) {
    auto s = session::fromJson(c.body, "https://fallback.example");
    // Has to be an ASSERT, since the lines below read the value or the error on the strength of
    // this match.
    ASSERT_EQ(s.has_value(), c.ok) << c.name;
    if (!s) {
      EXPECT_EQ(s.error(), session::errors::InvalidResponse) << c.name;
      continue;
    }
    EXPECT_EQ(s->expires_at, c.expires_at) << c.name;
    EXPECT_EQ(s->kind, c.kind) << c.name;
    // OAuth state is present exactly when the kind is oauth, so an oauth object stored with a
    // password session must not come through.
    EXPECT_EQ(s->oauth.has_value(), c.kind == session::Kind::oauth) << c.name;
  }
}

TEST(StoredSession, OptionalMembersReadAsEmptyAndRequiredOnesFail) {
  auto s = session::fromJson(oauthStored("a", ""), "https://fallback.example");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pds_host, "https://fallback.example");
  ASSERT_TRUE(s->oauth);
  EXPECT_EQ(s->oauth->dpop_key.view(), "k");
  EXPECT_EQ(s->oauth->client_id, "c");
  // The stored text leaves these four out, and that must read as empty instead of refusing the
  // session.
  for (const std::string* empty : {&s->oauth->pds_nonce, &s->oauth->as_nonce,
                                   &s->oauth->revocation_endpoint, &s->oauth->scope})
    EXPECT_EQ(*empty, "");

  for (std::string_view required : {"dpopKey", "issuer", "tokenEndpoint", "clientId"}) {
    std::string body = oauthStored("a", "");
    // Searching with the quotes included finds the key itself and not the same letters inside a
    // value or a longer key.
    size_t at = body.find("\"" + std::string(required) + "\"");
    // Renaming the key keeps the text valid JSON, so the missing member is the only reason to
    // refuse it. The two extra characters are the quotes: for "issuer", 6 + 2 = 8 are replaced.
    body.replace(at, required.size() + 2, "\"other\"");
    EXPECT_EQ(session::fromJson(body, "h").error(), session::errors::InvalidResponse) << required;
  }
}

TEST(StoredSession, ServerResponseBecomesAPasswordSessionOnThatHost) {
  // Carries members a session has no field for, didDoc and active, which must not make the answer
  // unreadable.
  std::string body = "{\"accessJwt\":" + inQuotes(jwtExp("1800000000")) +
                     ",\"refreshJwt\":\"r\",\"handle\":\"a.example\",\"did\":\"did:plc:a\","
                     "\"didDoc\":{\"id\":\"did:plc:a\"},\"active\":true}";
  auto s = session::fromResponse(body, "https://pds.example");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pds_host, "https://pds.example");
  EXPECT_EQ(s->expires_at, 1800000000);
  EXPECT_EQ(s->kind, session::Kind::password);
  EXPECT_EQ(s->refresh_jwt.view(), "r");
}

// The expected result is either the seconds or the exact error, so a row also pins which error is
// given.
struct ExpCase {
  std::string name;
  std::string token;
  Result<int64_t> expected;
};

TEST(TokenExpiry, DecodesThePayloadStrictly) {
  // Six "~" hold an aligned byte triple whatever the offset, which encodes with a "-".
  const std::string tilde = jwt("{\"exp\":4,\"a\":\"~~~~~~\"}");
  // Three "~" bytes of 0x7E split into the six-bit values 31, 39, 57 and 62, and 62 is "-" in the
  // URL-safe alphabet. Without a "-" the two altered tokens below would equal the accepted one.
  ASSERT_NE(tilde.find('-'), std::string::npos);
  std::string plus = tilde, slash = tilde;
  for (char& c : plus) if (c == '-') c = '+';
  for (char& c : slash) if (c == '-') c = '/';
  // Text that the JSON reader refuses keeps the reader's own error. Valid JSON without a usable
  // exp, and a payload that does not decode, give InvalidJwt.
  const ExpCase cases[] = {
      {"integer", jwtExp("1700000000"), 1700000000},
      {"URL-safe alphabet", tilde, 4},
      {"no signature segment", "h." + base64::encodeUrl("{\"exp\":7}"), 7},
      {"negative integer", jwtExp("-3"), -3},
      {"float truncated", jwtExp("2.9"), 2},
      {"no second segment", "just-one-segment", session::errors::InvalidJwt},
      {"padding", "h." + base64::encodeUrl("{\"exp\":7}") + "=.s", session::errors::InvalidJwt},
      {"plus sign", plus, session::errors::InvalidJwt},
      {"slash", slash, session::errors::InvalidJwt},
      {"not JSON", jwt("exp"), json::errors::SyntaxError},
      {"repeated exp", jwt("{\"exp\":1,\"exp\":2}"), json::errors::DuplicateField},
      {"array", jwt("[1]"), session::errors::InvalidJwt},
      {"no exp", jwt("{\"iat\":1}"), session::errors::InvalidJwt},
      {"exp as text", jwtExp("\"5\""), session::errors::InvalidJwt},
      {"exp too large a float", jwtExp("-3.25e12"), session::errors::InvalidJwt},
      {"exp beyond 64 bits", jwtExp("99999999999999999999"), session::errors::InvalidJwt},
  };
  for (const auto& c : cases) EXPECT_EQ(session::jwtExp(c.token), c.expected) << c.name;
}

TEST(TokenExpiry, FloatSecondsAreTruncatedWithinTheLimit) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double f; std::optional<int64_t> seconds; };
  // The limit is exclusive in both directions: 3.2499999e12 converts, 3.25e12 does not. Infinity
  // and NaN have to be caught before the cast, because converting them to an integer is undefined
  // in C++.
  const Case cases[] = {
      {0.0, 0}, {1.5, 1}, {-1.5, -1}, {1.7e9, 1700000000}, {3.2499999e12, 3249999900000},
      {3.25e12, std::nullopt}, {-3.25e12, std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (auto [f, seconds] : cases) EXPECT_EQ(session::floatToSeconds(f), seconds) << f;
}

TEST(SessionModel, RefreshIsDueWithinTheSkew) {
  constexpr int64_t now = 1700000000, max = std::numeric_limits<int64_t>::max();
  struct Case { int64_t expires_at, now_s, skew_s; bool due; };
  // Expiry 0 never makes a refresh due, while -1 counts as a time long past. The bound is
  // inclusive: with a skew of 60, now + 60 is due and now + 61 is not. The rows with max and -max
  // would overflow a plain now_s + skew_s, so the comparison must hold at the ends of the range
  // too.
  const Case cases[] = {
      {0, now, 60, false}, {0, max, max, false},  {now + 60, now, 60, true},
      {now + 61, now, 60, false}, {-1, now, 60, true}, {now, max, 60, true},
      {now, -max, -60, false},
  };
  for (auto [expires_at, now_s, skew_s, due] : cases) {
    Session s;
    s.expires_at = expires_at;
    EXPECT_EQ(s.needsRefresh(now_s, skew_s), due) << expires_at << " " << now_s << " " << skew_s;
  }
}

TEST(SessionModel, ClonesAreIndependentAndNoncesReplaceTheirOwnSlot) {
  Session original = oauthSession();
  Session copy = original.clone();
  EXPECT_TRUE(copy == original);
  // Equal contents at different addresses show that the clone has its own buffers for the secrets.
  EXPECT_NE(copy.access_jwt.data(), original.access_jwt.data());
  EXPECT_NE(copy.oauth->dpop_key.data(), original.oauth->dpop_key.data());

  // Both nonces are set on the copy alone; the original must keep "pn" and "", and neither call
  // may touch the other slot.
  copy.oauth->setNonce(OAuthState::Nonce::pds, "fresh-pds");
  copy.oauth->setNonce(OAuthState::Nonce::as, "fresh-as");
  EXPECT_EQ(copy.oauth->pds_nonce, "fresh-pds");
  EXPECT_EQ(copy.oauth->as_nonce, "fresh-as");
  EXPECT_EQ(original.oauth->pds_nonce, "pn");
  EXPECT_EQ(original.oauth->as_nonce, "");

  // Without OAuth state there is nothing nested to copy, and the clone must not create an empty
  // one.
  Session password = passwordSession().clone();
  EXPECT_FALSE(password.oauth);
  EXPECT_TRUE(password == passwordSession());
}

}  // namespace
}  // namespace kelvarin
