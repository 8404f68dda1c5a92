// What every degraded store does, however it came to fail: answers from memory only.
#pragma once

#include "src/engine/store.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::store_test {

using namespace std::string_literals;

inline const std::string kTooLongAccount(256, 'x');

inline std::string warningLine(std::string_view op, std::string_view why) {
  return "warning: kelvarin: keychain " + std::string(op) + " failed (" + std::string(why) +
         "); sessions kept in memory only\n";
}

// Runs on a store that has just degraded; writes nothing on standard error.
inline void expectAnswersFromMemory(Store& store) {
  EXPECT_TRUE(store.isDegraded());
  EXPECT_FALSE(store.load("did:plc:unsaved"));

  const std::string session = "{\"accessJwt\":\"a\0b\"}"s;
  store.save("did:plc:alice", session);
  store.save("@active", "did:plc:bob");
  store.save("@active", "did:plc:alice");  // replaces the value under the same key
  auto active = store.load("@active");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->view(), "did:plc:alice");
  auto saved = store.load("did:plc:alice");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->view(), session);

  store.remove("@active");
  EXPECT_FALSE(store.load("@active"));
  store.remove("@active");  // nothing left to remove

  // Failures are no longer possible: the service is never asked again.
  store.save(kTooLongAccount, "x");
  EXPECT_TRUE(store.load(kTooLongAccount));
  store.remove(kTooLongAccount);

  // The map is not tied to the service id, and the store stays degraded for good.
  store.setService("dev.kelvarin.elsewhere");
  EXPECT_TRUE(store.isDegraded());
  saved = store.load("did:plc:alice");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->view(), session);
}

}  // namespace kelvarin::store_test
