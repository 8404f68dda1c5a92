// Refresh of OAuth sessions with their stored DPoP key, through the request pipeline too, and
// revocation at sign-out, against a loopback authorization server that is also the PDS.
#include "tests/engine_oauth/oauth_flow_fixture.hpp"
#include "tests/engine_records/records_fixture.hpp"

#include "protocol/internal/crypto/random.hpp"
#include "protocol/internal/oauth/primitives.hpp"

#include <gmock/gmock.h>

#include <array>

namespace oauth_flow_test {
namespace {

using kelvarin::oauth::testing::isProof;
using Kind = Engine::RefreshResult::Kind;
using ::testing::ElementsAre;
using ::testing::Pair;

// Refreshes and revokes OAuth sessions, first by calling refreshOauth on a hand-built session,
// then through an engine that has the session installed and meets the refresh during a write, a
// read, refreshShared or logout. The checks cover the form and the DPoP proof the server received,
// the kind of result, and the session in memory or in the store. A terminal result ends the
// session, while a transient one keeps it for another try. freshKeyText makes 32 random bytes in
// the base64url form that a session stores, so each hand-built session gets its own key unless a
// test supplies one.
std::string freshKeyText() {
  std::array<uint8_t, 32> secret{};
  kelvarin::crypto::fillRandom(secret);
  return std::string(kelvarin::oauth::b64urlEncode(secret).view());
}

class OAuthRefreshTest : public OAuthFlowTest {
 protected:
  // An OAuth session of kDid whose tokens the server at `as` issued.
  Session oauthSession(std::string_view as_nonce = "as-nonce-1", std::string key = freshKeyText()) {
    Session s;
    s.kind = kelvarin::session::Kind::oauth;
    s.did = kDid;
    s.handle = kHandle;
    s.pds_host = as.base();
    s.access_jwt = Secret("old-access");
    s.refresh_jwt = Secret("old-refresh");
    // Long past. Tests that hand the session to an engine set their own expiry, because the engine
    // acts on it before it sends a request.
    s.expires_at = 1000;
    kelvarin::OAuthState& o = s.oauth.emplace();
    o.dpop_key = Secret(key);
    // The PDS and the authorization server each have their own nonce, and token requests use only
    // as_nonce.
    o.pds_nonce = "pds-nonce-1";
    o.as_nonce = as_nonce;
    o.issuer = as.base();
    o.token_endpoint = as.url(kTokenPath);
    o.revocation_endpoint = as.url(kRevokePath);
    o.client_id = kelvarin::oauth::loopbackClientId(kRedirect, "atproto transition:generic");
    o.scope = "atproto transition:generic";
    return s;
  }
};

TEST_F(OAuthRefreshTest, RefreshSendsTheRefreshGrantSignedWithTheStoredKeyAndReplacesOnlyTokensExpiryAndNonce) {
  Session s = oauthSession();
  // refreshOauth changes the session in place, so the old state has to be copied first.
  const Session before = s.clone();
  as.set(kTokenPath, tokens({.access = "new-access", .refresh = "new-refresh", .expires_in = 900,
                             .nonce = "as-nonce-2"}));
  // Read before the call, so that the expiry can be bracketed below. If the call starts at 1000
  // and ends by 1002, the new expiry must lie between 1900 and 1902.
  const int64_t earliest = engine_test::now();
  Engine::RefreshResult r = engine->refreshOauth(io, s);
  ASSERT_EQ(r.kind, Kind::ok) << r.failure.code << ": " << r.failure.message;

  auto sent = as.at(kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  // ElementsAre fixes the order and also rejects any extra form field.
  EXPECT_THAT(decodeForm(sent[0].body),
              ElementsAre(Pair("grant_type", "refresh_token"), Pair("refresh_token", "old-refresh"),
                          Pair("client_id", before.oauth->client_id)));
  auto key = kelvarin::oauth::keypairFromStored(before.oauth->dpop_key.view());
  ASSERT_TRUE(key.has_value());
  // The proof must be signed with the key from before the refresh and carry the authorization
  // server's nonce, not the one for the PDS.
  EXPECT_TRUE(isProof(sent[0].header("DPoP").value_or(""), *key,
                      {.htm = "POST", .htu = as.url(kTokenPath), .nonce = "as-nonce-1"}));

  EXPECT_EQ(s.access_jwt.view(), "new-access");
  EXPECT_EQ(s.refresh_jwt.view(), "new-refresh");
  EXPECT_GE(s.expires_at, earliest + 900);
  EXPECT_LE(s.expires_at, engine_test::now() + 900);
  // The expected session starts from the old one and takes over just the two tokens, the expiry
  // and the server nonce. A change to any other field makes the comparison fail.
  Session expected = before.clone();
  expected.access_jwt = s.access_jwt.clone();
  expected.refresh_jwt = s.refresh_jwt.clone();
  expected.expires_at = s.expires_at;
  expected.oauth->as_nonce = "as-nonce-2";
  EXPECT_EQ(s, expected);  // scope, PDS nonce, key and endpoints as they were
}

struct RefreshCase {
  std::string_view name;
  std::vector<Answer> answers;
  Kind kind;
  std::string_view code;
  uint16_t status;
};

// A failed refresh leaves the session exactly as it was.
TEST_F(OAuthRefreshTest, RefreshJudgesTheAnswerTerminalOnlyForRefusalsAndAnotherAccount) {
  // A 429 is transient although it is a 4xx, since waiting can cure it. An error body without a
  // code falls back to token_request_failed, and a malformed 200 keeps its status of 200. A
  // different subject is terminal, but a missing one is accepted.
  const RefreshCase cases[] = {
      {"refused 400", {json(400, R"({"error":"invalid_grant"})")}, Kind::terminal, "invalid_grant", 400},
      {"refused 401", {json(401, R"({"error":"invalid_client"})")}, Kind::terminal, "invalid_client", 401},
      {"another account", {tokens({.sub = kOtherDid})}, Kind::terminal, "SubjectMismatch", 0},
      {"rate limited", {json(429, R"({"error":"rate_limited"})")}, Kind::transient, "rate_limited", 429},
      {"server error", {json(500, "{}")}, Kind::transient, "token_request_failed", 500},
      {"malformed 200", {json(200, R"({"access_token":"a"})")}, Kind::transient, "invalid_response", 200},
      {"connection reset", {Answer::reset()}, Kind::transient, "NetworkError", 0},
      {"no subject", {tokens({.sub = std::nullopt})}, Kind::ok, "", 0},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row queues one answer and uses it up, so nothing is left over for the next row.
    as.once(kTokenPath, c.answers);
    Session s = oauthSession();
    const Session before = s.clone();
    Engine::RefreshResult r = engine->refreshOauth(io, s);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::ok) {
      EXPECT_EQ(s.access_jwt.view(), "oauth-access-1");
      // A successful refresh does change the session, so the comparison with the old one at the
      // end does not apply.
      continue;
    }
    EXPECT_EQ(r.failure.code, c.code);
    EXPECT_EQ(r.failure.status, c.status);
    if (c.code == "SubjectMismatch") {
      EXPECT_EQ(r.failure.message, "refreshed token belongs to a different account");
    }
    if (c.code == "NetworkError") {
      // The transport supplies this message, so its wording is not fixed here.
      EXPECT_FALSE(r.failure.message.empty());
    }
    EXPECT_EQ(s, before);
  }
}

TEST_F(OAuthRefreshTest, RefreshWithoutAnyNonceLeavesTheServerNonceEmpty) {
  // Neither the session nor the default token answer has a nonce, so there is none to send and
  // none to store.
  Session s = oauthSession("");
  Engine::RefreshResult r = engine->refreshOauth(io, s);
  ASSERT_EQ(r.kind, Kind::ok);
  EXPECT_EQ(s.oauth->as_nonce, "");
  auto key = kelvarin::oauth::keypairFromStored(s.oauth->dpop_key.view());
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(isProof(as.at(kTokenPath).at(0).header("DPoP").value_or(""), *key,
                      {.htm = "POST", .htu = as.url(kTokenPath)}));
}

TEST_F(OAuthRefreshTest, UnreadableStoredKeyGivesUpTheSessionWithoutSending) {
  // Being valid base64url is not enough: the 16-byte row decodes, but to half the length of a key.
  const std::string cases[] = {
      "",
      "not base64url!",
      std::string(kelvarin::oauth::b64urlEncode(std::array<uint8_t, 16>{1}).view()),  // 16 bytes
      std::string(kelvarin::oauth::b64urlEncode(std::array<uint8_t, 32>{}).view()),   // zero scalar
  };
  for (const std::string& key : cases) {
    SCOPED_TRACE(key);
    Session s = oauthSession("as-nonce-1", key);
    Engine::RefreshResult r = engine->refreshOauth(io, s);
    // Terminal, because no later attempt could sign a proof with this key either.
    EXPECT_EQ(r.kind, Kind::terminal);
    EXPECT_EQ(r.failure.code, "InvalidSession");
    EXPECT_EQ(r.failure.message, "stored DPoP key is unreadable");
  }
  // Checked once after the loop, and so covers all the rows.
  EXPECT_TRUE(as.server.requests().empty());
}

// Through the installed session: the refreshed tokens and the new server nonce are what the
// next run of the game restores.
TEST_F(OAuthRefreshTest, SharedRefreshOfAnInstalledOAuthSessionStoresItsNewTokensAndNonce) {
  Outcome o = complete(begin());
  ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o)) << failureText(o);
  // Set only after the sign-in has completed; before it, the code exchange would already have
  // received these tokens.
  as.set(kTokenPath, tokens({.access = "second-access", .refresh = "second-refresh", .nonce = "as-nonce-3"}));
  // The argument is the access token the caller holds, here the one that the default token answer
  // issued.
  Engine::RefreshResult r = engine->refreshShared(io, "oauth-access-1");
  ASSERT_EQ(r.kind, Kind::ok) << r.failure.code;
  auto stored = storedSession();
  ASSERT_TRUE(stored && stored->oauth);
  EXPECT_EQ(stored->access_jwt.view(), "second-access");
  EXPECT_EQ(stored->refresh_jwt.view(), "second-refresh");
  EXPECT_EQ(stored->oauth->as_nonce, "as-nonce-3");
  // The code exchange went to the same path earlier, so the refresh is the last request there, and
  // it must spend the refresh token from the sign-in.
  EXPECT_EQ(field(decodeForm(as.at(kTokenPath).back().body), "refresh_token"), "oauth-refresh-1");
}

constexpr std::string_view kWritePath = "/xrpc/com.atproto.repo.createRecord";
constexpr std::string_view kReadPath = "/xrpc/com.atproto.repo.getRecord";

Outcome writeOnce(Engine& engine) { return engine.write("com.atproto.repo.createRecord", "{}", "application/json"); }
Outcome readOwn(Engine& engine) {
  return engine.read("com.atproto.repo.getRecord", Engine::Target{std::string(kDid), std::nullopt}, {});
}

// The ath claim is a hash of the access token, which ties a proof to the one token it was made
// for. No value means that the claims could not be read or lack it.
std::optional<std::string> athOf(const ReceivedRequest& r) {
  auto claims = records_test::proofClaims(r.header("DPoP"));
  return claims ? records_test::claim(*claims, "ath") : std::nullopt;
}

TEST_F(OAuthRefreshTest, ADpopRequestRefusedAsInvalidTokenIsRefreshedAndResentWithTheNewToken) {
  for (bool is_read : {false, true}) {
    SCOPED_TRACE(is_read ? "read" : "write");
    // A new engine for each round, so that no session from the round before is still installed.
    engine = makeEngine();
    Session s = oauthSession();
    // Tokens of its own each round: a token already refreshed is never sent again.
    const std::string old_access = std::string("old-access-") + (is_read ? "read" : "write");
    s.access_jwt = Secret(old_access);
    s.refresh_jwt = Secret(std::string("old-refresh-") + (is_read ? "read" : "write"));
    s.expires_at = 0;  // never due: only the refusal refreshes
    engine->adopt(std::move(s));
    std::string_view path = is_read ? kReadPath : kWritePath;
    // The refusal comes first, then success. Both answers are one-shot, so a third attempt would
    // get a 404.
    as.once(path, {json(401, R"({"error":"invalid_token","message":"token is no longer valid"})"), json(200, "{}")});
    // The server's log grows over both rounds, so the refresh is counted as a difference.
    size_t token_requests = as.at(kTokenPath).size();

    Outcome o = is_read ? readOwn(*engine) : writeOnce(*engine);

    auto* record = std::get_if<kelvarin::outcome::Record>(&o);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->json, "{}");
    EXPECT_EQ(as.at(kTokenPath).size(), token_requests + 1);
    auto sent = as.at(path);
    // Reads and writes have different paths, so each round finds just its own two requests here.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "DPoP " + old_access);
    EXPECT_EQ(sent[1].header("Authorization"), "DPoP oauth-access-1");
    EXPECT_EQ(athOf(sent[0]), kelvarin::primitives::accessTokenHash(old_access));
    // The repeat needs a new proof as well as a new token, as the old proof carries the hash of
    // the old token.
    EXPECT_EQ(athOf(sent[1]), kelvarin::primitives::accessTokenHash("oauth-access-1"));
  }
}

TEST_F(OAuthRefreshTest, ANearExpiryOauthSessionIsRefreshedBeforeSending) {
  Session s = oauthSession();
  // Inside the one-minute margin, so the refresh has to come before the write and not after a
  // refusal.
  s.expires_at = engine_test::now() + 30;
  engine->adopt(std::move(s));
  as.set(kWritePath, json(200, "{}"));

  Outcome o = writeOnce(*engine);

  ASSERT_NE(std::get_if<kelvarin::outcome::Record>(&o), nullptr);
  ASSERT_EQ(as.at(kTokenPath).size(), 1u);
  EXPECT_EQ(field(decodeForm(as.at(kTokenPath)[0].body), "grant_type"), "refresh_token");
  auto sent = as.at(kWritePath);
  // A single write with the new token shows that the old one was not tried first.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "DPoP oauth-access-1");
  auto kept = storedSession();
  ASSERT_TRUE(kept);
  // The new refresh token must reach the store as well, or the next run would restore one already
  // spent.
  EXPECT_EQ(kept->refresh_jwt.view(), "oauth-refresh-1");
}

TEST_F(OAuthRefreshTest, ARefreshBeforeSendingThatFailsEndsTheRequestWithoutSendingIt) {
  struct Case {
    const char* name;
    Answer answer;
    bool expired;  // terminal: signed out; else the refresh's failure and the session kept
  };
  const Case kCases[] = {
      {"unavailable", json(503, R"({"error":"temporarily_unavailable"})"), false},
      {"refused", json(400, R"({"error":"invalid_grant","error_description":"refresh token revoked"})"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    engine = makeEngine();
    Session s = oauthSession();
    // Each row has its own refresh token, because one that has been refreshed or refused is not
    // sent again.
    s.refresh_jwt = Secret(std::string("old-refresh-") + c.name);
    s.expires_at = engine_test::now() + 30;
    engine->adopt(std::move(s));
    as.set(kTokenPath, c.answer);
    // Nothing may be added to this count: a failed refresh must stop the write before it is sent.
    size_t writes = as.at(kWritePath).size();

    Outcome o = writeOnce(*engine);

    EXPECT_EQ(as.at(kWritePath).size(), writes);
    // After a refusal the engine drops the session and its entry, and the caller learns that it
    // has expired instead of seeing invalid_grant.
    if (c.expired) {
      EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::SessionExpired>(o));
      EXPECT_FALSE(engine->isAuthenticated());
      EXPECT_FALSE(storedSession());
    } else {
      auto* failed = std::get_if<kelvarin::outcome::RequestFailed>(&o);
      ASSERT_NE(failed, nullptr);
      // The caller gets the refresh's failure, not one of the write. The message is empty because
      // the answer has no error_description.
      EXPECT_EQ(failed->failure, (Failure{"temporarily_unavailable", "", 503}));
      // A 503 does not invalidate the refresh token, so the session stays and a later request can
      // refresh again.
      EXPECT_TRUE(engine->isAuthenticated());
      EXPECT_TRUE(storedSession());
    }
  }
}

// One sign-out. The size of nonces is also the number of revocation requests expected.
struct RevokeCase {
  std::string_view name;
  bool with_revocation;
  std::vector<Answer> answers;     // of the revocation endpoint, in order
  std::vector<std::string_view> nonces;  // of each revocation request's proof; empty: none
};

// Sign-out is not held up by revocation: it ends signed out whatever the server does. The
// refresh token is DPoP-bound, so its revocation carries a proof of the session's key.
TEST_F(OAuthRefreshTest, SignOutRevokesTheRefreshTokenWhenTheServerNamesAnEndpoint) {
  // Only the nonce challenge leads to a second request, with the nonce in its proof. A 500 or a
  // dropped connection is not tried again, and without an endpoint nothing is sent.
  const RevokeCase cases[] = {
      {"revoked", true, {Answer::ok()}, {""}},
      {"revoked after a nonce challenge", true, {nonceChallenge("revoke-nonce"), Answer::ok()}, {"", "revoke-nonce"}},
      {"revocation refused", true, {json(500, "{}")}, {""}},
      {"connection reset", true, {Answer::reset()}, {""}},
      {"no revocation endpoint", false, {}, {}},
  };
  for (const RevokeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has a server of its own, since the constructor decides whether the metadata names a
    // revocation endpoint.
    AuthServer auth(c.with_revocation);
    auth.once(kRevokePath, c.answers);
    engine = makeEngine();
    // The new engine does not have the directory that the fixture set on the earlier one.
    engine->setPlcDirectory(auth.base());
    Outcome url = engine->oauthBegin(kHandle, "", kRedirect, "");
    ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::OAuthUrl>(url));
    Outcome signed_in = engine->oauthComplete(
        "code-1", *queryParam(std::get<kelvarin::outcome::OAuthUrl>(url).url, "state"), auth.base());
    ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(signed_in)) << failureText(signed_in);
    auto session = storedSession();
    ASSERT_TRUE(session && session->oauth);
    // The key must be read before logout, which deletes the stored entry that holds it.
    auto key = kelvarin::oauth::keypairFromStored(session->oauth->dpop_key.view());
    ASSERT_TRUE(key.has_value());
    // Counts the requests of discovery and sign-in, so that the revocations start at this index.
    const size_t sent = auth.server.requests().size();

    EXPECT_TRUE(std::holds_alternative<kelvarin::outcome::LoggedOut>(engine->logout()));
    EXPECT_FALSE(engine->isAuthenticated());
    EXPECT_FALSE(stored(kDid).has_value());
    auto requests = auth.server.requests();
    // For the row without an endpoint this means that logout added no request at all.
    ASSERT_EQ(requests.size(), sent + c.nonces.size());
    for (size_t i = 0; i < c.nonces.size(); ++i) {
      const ReceivedRequest& revoke = requests[sent + i];
      EXPECT_EQ(revoke.method, "POST");
      EXPECT_EQ(revoke.target, kRevokePath);
      EXPECT_EQ(revoke.header("Content-Type"), "application/x-www-form-urlencoded");
      // The token to revoke travels in the form, and possession is shown by the proof alone.
      EXPECT_FALSE(revoke.header("Authorization").has_value());
      std::optional<std::string_view> nonce;
      // An empty text in the table stands for a proof without a nonce.
      if (!c.nonces[i].empty()) nonce = c.nonces[i];
      EXPECT_TRUE(isProof(revoke.header("DPoP").value_or(""), *key,
                          {.htm = "POST", .htu = auth.url(kRevokePath), .nonce = nonce}));
      // The refresh token is revoked under the same client id that the sign-in used, the loopback
      // one chosen for an empty client_id.
      EXPECT_THAT(decodeForm(revoke.body),
                  ElementsAre(Pair("token", "oauth-refresh-1"), Pair("token_type_hint", "refresh_token"),
                              Pair("client_id",
                                   kelvarin::oauth::loopbackClientId(kRedirect, "atproto transition:generic"))));
    }
  }
}

// A session whose key cannot sign cannot prove it holds its token: nothing is sent.
TEST_F(OAuthRefreshTest, RevocationWithAnUnreadableKeySendsNothing) {
  // The session does name a revocation endpoint, so the unreadable key is what has to stop the
  // request.
  Session s = oauthSession("", "not a key");
  engine->revokeOauth(io, s);
  EXPECT_TRUE(as.server.requests().empty());
}

}  // namespace
}  // namespace oauth_flow_test
