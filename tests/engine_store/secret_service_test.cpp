// The store against a real, throw-away Secret Service (run inside with-secret-service).
#include "keychain/keychain.hpp"
#include "memory_only.hpp"

#include <functional>
#include <vector>

namespace kelvarin::store_test {
namespace {

// What the Secret Service itself holds for service/account, read past the store.
std::optional<std::string> inService(std::string_view service, std::string_view account) {
  // Twice the store's own limit, so an entry one byte too long for the store to load would still
  // fit here.
  std::vector<char> buffer(Store::kLookupBufferSize * 2);
  auto found = keychain::lookup(service, account, buffer);
  // A failed call and any answer other than success both become nullopt, so this cannot tell an
  // absent entry from an unreadable one.
  if (!found || found->tag != keychain::Result::Tag::success) return std::nullopt;
  return std::string(found->bytes);
}

// A missing entry is an ordinary answer, not a failure: neither load nor remove may warn or switch
// the store to memory.
TEST(StoreSecure, MissingAccountIsAbsentAndTheStoreStaysSecure) {
  Store store("dev.kelvarin.test.missing");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.load("did:plc:nobody"));
  store.remove("did:plc:nobody");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(store.isDegraded());
}

TEST(StoreSecure, SessionsLiveInTheServiceAndOutliveTheStore) {
  const std::string service = "dev.kelvarin.test.lasting";
  // The s suffix keeps the NUL inside the token, where a plain C string would end; the value must
  // come back byte for byte.
  const std::string session = "{\"refreshJwt\":\"r\0t\"}"s;
  {
    Store store(service);
    store.save("did:plc:alice", session);
    store.save("@active", "did:plc:alice");
    EXPECT_EQ(inService(service, "did:plc:alice"), session);
  }
  // The first store is already destroyed, so whatever this one loads can only have come from the
  // service.
  Store next_run(service);
  auto loaded = next_run.load("did:plc:alice");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), session);
  next_run.remove("did:plc:alice");
  EXPECT_FALSE(inService(service, "did:plc:alice"));
  EXPECT_FALSE(next_run.load("did:plc:alice"));
  EXPECT_FALSE(next_run.isDegraded());
}

TEST(StoreSecure, TheDefaultServiceIdIsUsedUntilChanged) {
  Store store;
  store.save("@active", "did:plc:default");
  EXPECT_EQ(inService("dev.kelvarin.godot", "@active"), "did:plc:default");
  // The default id is not particular to this test, so the entry is taken out again.
  store.remove("@active");
}

TEST(StoreSecure, LargestSecretThatFitsTheBufferIsRead) {
  Store store("dev.kelvarin.test.largest");
  // Exactly the buffer size is still readable. One byte more can be saved but not loaded, which is
  // the oversized case further down.
  const std::string largest(Store::kLookupBufferSize, 's');
  store.save("did:plc:large", largest);
  auto loaded = store.load("did:plc:large");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), largest);
  EXPECT_FALSE(store.isDegraded());
}

// The same account name holds a separate value under each id: the second id starts without
// "@active", and switching back finds "did:plc:first" untouched.
TEST(StoreSecure, ChangingTheServiceIdLeavesOldEntriesWhereTheyAre) {
  Store store("dev.kelvarin.test.first");
  store.save("@active", "did:plc:first");
  store.setService("dev.kelvarin.test.second");
  EXPECT_FALSE(store.load("@active"));
  store.save("@active", "did:plc:second");
  store.setService("dev.kelvarin.test.first");
  auto first = store.load("@active");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->view(), "did:plc:first");
  EXPECT_EQ(inService("dev.kelvarin.test.second", "@active"), "did:plc:second");
  EXPECT_FALSE(store.isDegraded());
}

// However the service first fails, the store warns once and never asks it again: what the service
// held before is no longer seen, and what is saved afterwards never reaches it.
TEST(StoreDegraded, FirstFailureSwitchesToMemoryForGood) {
  const std::string oversized(Store::kLookupBufferSize + 1, 'o');
  struct Case {
    const char* name;
    std::function<void(Store&)> first;
    std::string warning;
  };
  // The first three rows fail on the length of the account name, 256 characters, before any stored
  // value matters. The last uses a valid name and fails only when the secret is read back.
  const Case cases[] = {
      {"save", [](Store& s) { s.save(kTooLongAccount, "x"); }, warningLine("store", "NameTooLong")},
      {"load", [](Store& s) { EXPECT_FALSE(s.load(kTooLongAccount)); },
       warningLine("lookup", "NameTooLong")},
      {"remove", [](Store& s) { s.remove(kTooLongAccount); }, warningLine("delete", "NameTooLong")},
      {"oversized secret",
       [&](Store& s) {
         s.save("did:plc:big", oversized);
         EXPECT_FALSE(s.isDegraded()) << "storing it works; reading it back does not";
         EXPECT_FALSE(s.load("did:plc:big"));
       },
       warningLine("lookup", "libsecret lookup failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A service id per row keeps entries left by one row from being found by the next.
    const std::string service = std::string("dev.kelvarin.test.degraded.") + c.name;
    Store store(service);
    store.save("did:plc:before", "saved securely");
    // Shows that the service works for this store beforehand, so the change seen below is due to
    // c.first alone.
    ASSERT_FALSE(store.isDegraded());

    testing::internal::CaptureStderr();
    c.first(store);
    EXPECT_TRUE(store.isDegraded());
    EXPECT_FALSE(store.load("did:plc:before")) << "the service is not read any more";
    store.save("@active", "did:plc:after");
    EXPECT_FALSE(inService(service, "@active")) << "the service is not written any more";
    // Deletes still go to the service: a session saved before the failure must not outlive the
    // sign-out that removes it.
    store.remove("did:plc:before");
    EXPECT_FALSE(inService(service, "did:plc:before"));
    // Runs after the checks on the service because it moves the store to another service id, and
    // the remove above has to reach the original one.
    expectAnswersFromMemory(store);
    // The helper also removes kTooLongAccount, the call that warns in the "remove" row; on a store
    // already degraded it must add no second line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
  }
}

}  // namespace
}  // namespace kelvarin::store_test
