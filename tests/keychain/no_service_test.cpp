// The keychain with no session bus at all: every call reaches libsecret and fails.
#include "keychain/keychain.hpp"
#include "keychain/libsecret_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace kelvarin::keychain {
namespace {

TEST(KeychainWithoutService, BridgeReportsEveryFailure) {
  std::array<char, 32> out;
  out.fill('#');
  EXPECT_EQ(libsecret_bridge_store("svc", "acct", "data", 4), -1);
  EXPECT_EQ(libsecret_bridge_lookup("svc", "acct", out.data(), out.size()), -2);
  EXPECT_EQ(libsecret_bridge_delete("svc", "acct"), -1);
  EXPECT_EQ(libsecret_bridge_search("acct", out.data(), out.size()), -1);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char b) { return b == '#'; }));
}

TEST(KeychainWithoutService, FacadeNamesEveryFailure) {
  EXPECT_EQ(store("svc", "acct", "data").error(), errors::StoreFailed);
  EXPECT_EQ(remove("svc", "acct").error(), errors::DeleteFailed);
  std::array<char, 32> out;
  out.fill('#');
  auto found = lookup("svc", "acct", out);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tag, Result::Tag::err);
  EXPECT_EQ(found->message, "libsecret lookup failed");
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char b) { return b == '#'; }));
}

}  // namespace
}  // namespace kelvarin::keychain
