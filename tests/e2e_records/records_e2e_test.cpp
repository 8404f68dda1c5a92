// The record and blob operations against the reference PDS and PLC directory on loopback: a
// record's whole life, a blob, another account's record, and an expired token renewed mid-request.
#include "platform/io/io.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/engine.hpp"
#include "src/engine/session.hpp"
#include "tests/engine/stored.hpp"
#include "tests/peers/peers_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using kelvarin::Engine;
using kelvarin::Failure;
using kelvarin::Outcome;
using kelvarin::Session;
using kelvarin::testing::PeerAccount;
namespace json = kelvarin::json;
namespace outcome = kelvarin::outcome;

// note() spells this name out again in its "$type", so a change here has to be made there too.
constexpr std::string_view kCollection = "dev.kelvarin.note";
// A whole 1x1 PNG: the server refuses a truncated image.
constexpr std::string_view kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
// The decoded length: 92 base64 characters with one "=" of padding give 92 / 4 * 3 - 1 = 68. The
// upload test compares it with the size the server reports.
constexpr int64_t kPngBytes = 68;

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The text is pasted in without escaping, so it must hold no quotes, backslashes or control
// characters. The fixed createdAt makes the record depend on its text alone.
std::string note(std::string_view text) {
  return R"({"$type":"dev.kelvarin.note","text":")" + std::string(text) + R"(","createdAt":"2027-01-01T00:00:00.000Z"})";
}

// The answer's JSON, failing the test when the operation did not answer with a record.
json::Document answer(const Outcome& o) {
  // ADD_FAILURE marks the test as failed without leaving it, so the caller goes on with an empty
  // document in which every lookup finds nothing.
  if (auto* f = std::get_if<outcome::RequestFailed>(&o)) {
    ADD_FAILURE() << "request_failed: " << f->failure.code << " " << f->failure.message << " " << f->failure.status;
    return {};
  }
  auto* r = std::get_if<outcome::Record>(&o);
  if (!r) {
    ADD_FAILURE() << "answer of kind " << o.index();
    return {};
  }
  auto parsed = json::parse(r->json);
  EXPECT_TRUE(parsed) << r->json;
  return parsed ? std::move(*parsed) : json::Document{};
}

// Follows the names one object deeper each: {"value", "text"} on a getRecord answer gives "hello".
// A missing member and one that is not a string both give an empty string, so comparing two
// results means something only when one is known not to be empty.
std::string textAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (std::string_view name : path) {
    at = at->find(name);
    if (!at) return {};
  }
  return at->getString() ? std::string(*at->getString()) : std::string();
}

class RecordsAgainstPds : public kelvarin::testing::WithPeers<> {
 protected:
  RecordsAgainstPds() { engine_ = makeEngine(""); }

  // The suffix gives an engine a service id of its own, so the session it stores stays apart from
  // that of engine_. The member initializers have run before the constructor's body, so io_ and
  // service_ are ready when it calls this.
  std::unique_ptr<Engine> makeEngine(std::string_view suffix) {
    auto e = std::make_unique<Engine>(io_);
    e->configure(peers_->pdsUrl(), service_ + std::string(suffix));
    e->setPlcDirectory(peers_->plcUrl());
    return e;
  }

  // A failed ASSERT leaves only this helper, and the test's next line still runs.
  void signIn(Engine& engine, const PeerAccount& a) {
    ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine.login(a.handle, a.app_password)));
  }

  // Declared before engine_, and so destroyed after the engine that was built with it.
  kelvarin::io::Io io_;
  const std::string service_ = "dev.kelvarin.e2e.records." + name_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(RecordsAgainstPds, ARecordIsCreatedReadListedReplacedAndDeleted) {
  PeerAccount alice = account();
  signIn(*engine_, alice);

  json::Document created = answer(engine_->createRecord(kCollection, "first", "", note("hello")));
  EXPECT_EQ(textAt(created, {"uri"}), "at://" + alice.did + "/" + std::string(kCollection) + "/first");
  EXPECT_FALSE(textAt(created, {"cid"}).empty());

  // The empty first argument stands for the signed-in account. Further down the same record is
  // read by alice's DID.
  json::Document got = answer(engine_->getRecord("", kCollection, "first"));
  EXPECT_EQ(textAt(got, {"value", "text"}), "hello");
  EXPECT_EQ(textAt(got, {"cid"}), textAt(created, {"cid"}));

  answer(engine_->createRecord(kCollection, "", "", note("second")));  // the server picks the key
  // Two records are stored by now, so a limit of 1 has to leave one over and bring a cursor. The
  // account is named by handle here and by DID for the second page.
  json::Document listed = answer(engine_->listRecords(alice.handle, kCollection, 1, ""));
  const json::Value* records = listed.find("records");
  ASSERT_TRUE(records && records->getArray());
  EXPECT_EQ(records->getArray()->size(), 1u);  // the limit holds
  // Without a cursor the next call would start from the beginning and list both records, so the
  // test stops here.
  ASSERT_FALSE(textAt(listed, {"cursor"}).empty());
  json::Document rest = answer(engine_->listRecords(alice.did, kCollection, 100, textAt(listed, {"cursor"})));
  ASSERT_TRUE(rest.find("records") && rest.find("records")->getArray());
  EXPECT_EQ(rest.find("records")->getArray()->size(), 1u);

  // A put that names the version it replaces; a stale version is refused.
  json::Document put = answer(engine_->putRecord(kCollection, "first", "", textAt(got, {"cid"}), note("changed")));
  EXPECT_NE(textAt(put, {"cid"}), textAt(created, {"cid"}));
  // The cid in got is that of "hello", which the put above has replaced with "changed", so the
  // same call that worked once is now refused.
  Outcome stale = engine_->putRecord(kCollection, "first", "", textAt(got, {"cid"}), note("again"));
  auto* refused = std::get_if<outcome::RequestFailed>(&stale);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->failure.status, 400);
  EXPECT_EQ(textAt(answer(engine_->getRecord(alice.did, kCollection, "first")), {"value", "text"}), "changed");

  answer(engine_->deleteRecord(kCollection, "first", ""));
  Outcome gone = engine_->getRecord("", kCollection, "first");
  auto* missing = std::get_if<outcome::RequestFailed>(&gone);
  ASSERT_NE(missing, nullptr);
  // The stale put was refused with status 400 as well, so it is the code that tells a missing
  // record apart.
  EXPECT_EQ(missing->failure.code, "RecordNotFound");
  EXPECT_EQ(missing->failure.status, 400);
}

TEST_F(RecordsAgainstPds, ASmallPngIsUploaded) {
  PeerAccount bob = account();
  signIn(*engine_, bob);
  json::Document uploaded = answer(engine_->uploadBlob(kPngBase64, "image/png"));
  const json::Value* blob = uploaded.find("blob");
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(textAt(*blob, {"mimeType"}), "image/png");
  ASSERT_TRUE(blob->find("size") && blob->find("size")->getInt());
  EXPECT_EQ(*blob->find("size")->getInt(), kPngBytes);
  EXPECT_FALSE(textAt(*blob, {"ref", "$link"}).empty());
}

TEST_F(RecordsAgainstPds, AnotherAccountsRecordIsReadThroughItsDid) {
  PeerAccount owner = account("o");
  // The owner needs an engine of its own because engine_ is signed in as the reader below, and
  // each engine has one session installed.
  auto owners_engine = makeEngine(".owner");
  signIn(*owners_engine, owner);
  answer(owners_engine->createRecord(kCollection, "shared", "", note("for everyone")));

  // Signed in as someone else, and signed out.
  PeerAccount reader = account("r");
  signIn(*engine_, reader);
  EXPECT_EQ(textAt(answer(engine_->getRecord(owner.did, kCollection, "shared")), {"value", "text"}), "for everyone");
  // No login is made on this engine and its service id is new, so the list is answered without any
  // session.
  auto signed_out = makeEngine(".out");
  json::Document listed = answer(signed_out->listRecords(owner.did, kCollection, 10, ""));
  ASSERT_TRUE(listed.find("records") && listed.find("records")->getArray());
  EXPECT_EQ(listed.find("records")->getArray()->size(), 1u);
}

TEST_F(RecordsAgainstPds, AnExpiredAccessTokenIsRefreshedAndTheRequestSentAgain) {
  PeerAccount carol = account();
  signIn(*engine_, carol);
  // Only the server knows the token has expired: the recorded expiry is far away, so the first
  // send is refused with "ExpiredToken".
  for (int64_t recorded_expiry : {now() + 3600, now() - 60}) {
    std::string expired = peers_->mintAccessToken(carol.did, now() - 60);
    // Read anew in each round: the first round's refresh replaced the refresh token, and the
    // second has to start from the one stored then.
    auto installed = kelvarin::testing::stored(service_, carol.did);
    ASSERT_TRUE(installed);
    auto real = kelvarin::session::fromJson(*installed, "");
    ASSERT_TRUE(real);
    // Only the access token and the recorded expiry are changed. The refresh token stays the real
    // one, so the server accepts the refresh, and real is kept to compare with afterwards.
    Session stale = real->clone();
    stale.access_jwt = kelvarin::Secret(expired);
    stale.expires_at = recorded_expiry;
    ASSERT_TRUE(std::holds_alternative<outcome::Authenticated>(engine_->adopt(std::move(stale))));

    answer(engine_->createRecord(kCollection, "", "", note("after refresh")));

    auto stored = kelvarin::testing::stored(service_, carol.did);
    ASSERT_TRUE(stored);
    auto renewed = kelvarin::session::fromJson(*stored, "");
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->access_jwt.view(), expired);
    EXPECT_NE(renewed->refresh_jwt.view(), real->refresh_jwt.view());
  }
}

TEST_F(RecordsAgainstPds, AWriteWithARevokedSessionExpiresIt) {
  PeerAccount dave = account();
  signIn(*engine_, dave);
  auto kept = kelvarin::testing::stored(service_, dave.did);
  ASSERT_TRUE(kept);
  auto real = kelvarin::session::fromJson(*kept, "");
  ASSERT_TRUE(real);
  // The session is ended at the server directly, with its refresh token, so the engine still
  // believes it is signed in.
  auto revoked = kelvarin::testing::postJson(peers_->pdsAddressUrl() + "/xrpc/com.atproto.server.deleteSession", "",
                                             real->refresh_jwt.view());
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  Session stale = real->clone();
  // The expired access token forces a refresh, and the server refuses that because the session is
  // gone. With a token still in date the write might not need a refresh at all.
  stale.access_jwt = kelvarin::Secret(peers_->mintAccessToken(dave.did, now() - 60));
  engine_->adopt(std::move(stale));

  // The caller gets SessionExpired and not the RequestFailed of an ordinary refusal, and the
  // engine is signed out by the same call.
  EXPECT_TRUE(std::holds_alternative<outcome::SessionExpired>(
      engine_->createRecord(kCollection, "", "", note("never written"))));
  EXPECT_FALSE(engine_->isAuthenticated());
}

}  // namespace
