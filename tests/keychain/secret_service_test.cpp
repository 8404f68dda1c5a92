// The keychain against a real, throw-away Secret Service (run inside with-secret-service).
#include "keychain/keychain.hpp"
#include "keychain/libsecret_bridge.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

namespace kelvarin::keychain {
namespace {

// The secret stored under service/account, or a marker for not_found / err.
std::string lookupText(std::string_view service, std::string_view account, size_t capacity = 256) {
  std::vector<char> buffer(capacity);
  auto found = lookup(service, account, buffer);
  if (!found) return "error " + std::string(found.error().name());
  switch (found->tag) {
    case Result::Tag::success: return std::string(found->bytes);
    case Result::Tag::not_found: return "<not found>";
    case Result::Tag::err: return "<err " + std::string(found->message) + ">";
  }
  return "<?>";
}

using namespace std::string_literals;

TEST(KeychainNames, LongestNamesAreStoredAndFound) {
  const std::string service(255, 's'), account(255, 'a');
  ASSERT_TRUE(store(service, account, "long names"));
  EXPECT_EQ(lookupText(service, account), "long names");
  ASSERT_TRUE(remove(service, account));
  EXPECT_EQ(lookupText(service, account), "<not found>");
}

// A name one byte too long is refused before the service is asked: it is never cut to fit, so the
// item under the 255-byte prefix is neither written, read nor removed.
TEST(KeychainNames, NameOfTooManyBytesIsRefusedUntouched) {
  const std::string prefix(255, 'p');
  const std::string too_long = prefix + "q";
  struct Case { std::string service, account; };
  const Case cases[] = {{too_long, "acct"}, {"svc.names", too_long}};
  for (const auto& c : cases) {
    const std::string short_service = c.service.substr(0, 255);
    const std::string short_account = c.account.substr(0, 255);
    ASSERT_TRUE(remove(short_service, short_account));

    EXPECT_EQ(store(c.service, c.account, "x").error(), errors::NameTooLong);
    EXPECT_EQ(lookupText(short_service, short_account), "<not found>");

    ASSERT_TRUE(store(short_service, short_account, "kept"));
    std::array<char, 8> buffer{};
    auto found = lookup(c.service, c.account, buffer);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), errors::NameTooLong);
    EXPECT_EQ(remove(c.service, c.account).error(), errors::NameTooLong);
    EXPECT_EQ(lookupText(short_service, short_account), "kept");
  }
}

TEST(KeychainSecrets, ComeBackByteForByte) {
  struct Case { const char* account; std::string secret; };
  const Case cases[] = {
      {"empty", ""},
      {"nul-bytes", "\0a\0\0b\0"s},
      {"all-bytes", [] {
         std::string all;
         for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
         return all;
       }()},
      {"json", R"({"did":"did:plc:abc","accessJwt":"x.y.z"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store("svc.bytes", c.account, c.secret)) << c.account;
    std::vector<char> buffer(512, '#');
    auto found = lookup("svc.bytes", c.account, buffer);
    ASSERT_TRUE(found) << c.account;
    ASSERT_EQ(found->tag, Result::Tag::success) << c.account;
    EXPECT_EQ(found->bytes, c.secret) << c.account;
    EXPECT_EQ(found->bytes.data(), buffer.data()) << "the secret is read into the caller's buffer";
    // Nothing is written after the secret: no terminator.
    EXPECT_EQ(buffer[c.secret.size()], '#') << c.account;
  }
}

// The buffer's size is the limit: one byte more is a failure and leaves the buffer as it was.
TEST(KeychainSecrets, SecretLongerThanTheBufferIsAFailure) {
  constexpr size_t kCapacity = 16384;
  struct Case { size_t secret_size; bool fits; };
  const Case cases[] = {{kCapacity, true}, {kCapacity + 1, false}, {kCapacity * 4, false}};
  for (auto [secret_size, fits] : cases) {
    std::string secret(secret_size, '\0');
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(store("svc.size", "acct", secret)) << secret_size;
    std::vector<char> buffer(kCapacity, '#');
    auto found = lookup("svc.size", "acct", buffer);
    ASSERT_TRUE(found) << secret_size;
    if (fits) {
      ASSERT_EQ(found->tag, Result::Tag::success);
      EXPECT_EQ(found->bytes, secret);
    } else {
      ASSERT_EQ(found->tag, Result::Tag::err) << secret_size;
      EXPECT_EQ(found->message, "libsecret lookup failed");
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char b) { return b == '#'; }));
    }
  }
}

TEST(KeychainSecrets, EmptySecretWithoutStorageIsStored) {
  ASSERT_TRUE(store("svc.bytes", "no-storage", std::string_view{}));
  EXPECT_EQ(lookupText("svc.bytes", "no-storage"), "");
}

TEST(KeychainItems, StoringAgainReplacesTheOneSecret) {
  ASSERT_TRUE(store("svc.replace", "did:plc:replace", "first, and longer"));
  ASSERT_TRUE(store("svc.replace", "did:plc:replace", "second"));
  EXPECT_EQ(lookupText("svc.replace", "did:plc:replace"), "second");
  std::array<char, 64> names{};
  EXPECT_EQ(libsecret_bridge_search("did:plc:replace", names.data(), names.size()), 1);
}

TEST(KeychainItems, DeletingWhatWasNeverStoredSucceeds) {
  EXPECT_TRUE(remove("svc.never", "did:plc:never"));
  EXPECT_EQ(lookupText("svc.never", "did:plc:never"), "<not found>");
}

TEST(KeychainItems, ServicesWithOneAccountAreSeparate) {
  ASSERT_TRUE(store("svc.one", "@active", "did:plc:one"));
  ASSERT_TRUE(store("svc.two", "@active", "did:plc:two"));
  EXPECT_EQ(lookupText("svc.one", "@active"), "did:plc:one");
  EXPECT_EQ(lookupText("svc.two", "@active"), "did:plc:two");
  ASSERT_TRUE(remove("svc.one", "@active"));
  EXPECT_EQ(lookupText("svc.one", "@active"), "<not found>");
  EXPECT_EQ(lookupText("svc.two", "@active"), "did:plc:two");
}

// Items of another schema with the same attributes belong to another program.
TEST(KeychainItems, ItemsOfAnotherSchemaAreNotOurs) {
  const SecretSchema other = {"org.example.Other", SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", "theirs",
                                         nullptr, &error, "service", "svc.schema", "account",
                                         "acct", nullptr));
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(lookupText("svc.schema", "acct"), "<not found>");
  ASSERT_TRUE(remove("svc.schema", "acct"));
  gchar* theirs = secret_password_lookup_sync(&other, nullptr, &error, "service", "svc.schema",
                                              "account", "acct", nullptr);
  ASSERT_NE(theirs, nullptr) << "deleting ours must leave theirs";
  EXPECT_STREQ(theirs, "theirs");
  secret_password_free(theirs);
}

TEST(KeychainSearch, SkipsNamesThatDoNotFitAndWritesLaterOnes) {
  ASSERT_TRUE(store("sixsix", "did:plc:search", "1"));
  ASSERT_TRUE(store("abc", "did:plc:search", "2"));
  ASSERT_TRUE(store("unrelated", "did:plc:someone-else", "3"));

  // "sixsix" needs 7 bytes with its NUL; "abc" fits whichever order the service lists them in.
  std::array<char, 6> small;
  small.fill('#');
  EXPECT_EQ(libsecret_bridge_search("did:plc:search", small.data(), small.size()), 1);
  EXPECT_EQ(std::string(small.data(), small.size()), "abc\0##"s);

  // Room for either name but not both: the second is passed over, nothing lands past the end.
  std::array<char, 16> room;
  room.fill('#');
  constexpr size_t kRoom = 8;
  EXPECT_EQ(libsecret_bridge_search("did:plc:search", room.data(), kRoom), 1);
  const std::string written(room.data());
  EXPECT_TRUE(written == "abc" || written == "sixsix") << written;
  EXPECT_EQ(std::string(room.data() + kRoom, room.size() - kRoom), std::string(8, '#'));

  std::array<char, 64> large;
  large.fill('#');
  ASSERT_EQ(libsecret_bridge_search("did:plc:search", large.data(), large.size()), 2);
  // Two names, each ended by its NUL, in the service's order.
  const std::string first(large.data());
  const std::string second(large.data() + first.size() + 1);
  const std::set<std::string> names{first, second};
  EXPECT_EQ(names, (std::set<std::string>{"sixsix", "abc"}));
  EXPECT_EQ(large[11], '#') << "nothing is written after the last NUL";
}

TEST(KeychainSearch, AccountWithoutSecretsFindsNone) {
  std::array<char, 16> out;
  out.fill('#');
  EXPECT_EQ(libsecret_bridge_search("did:plc:nobody", out.data(), out.size()), 0);
  EXPECT_EQ(out[0], '#');
}

}  // namespace
}  // namespace kelvarin::keychain
