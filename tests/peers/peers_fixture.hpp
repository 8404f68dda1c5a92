// A GoogleTest suite sharing one pair of peers (tests/peers) across its tests: started before the
// first test, stopped after the last. Each test makes its accounts and keychain service ids from
// its own name, so tests never see each other's state.
//
//   class RecordsAgainstPds : public kelvarin::testing::WithPeers<> { ... };
//   PeerAccount alice = account();
#pragma once

#include "platform/ascii.hpp"
#include "tests/peers/peers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvarin::testing {

// The running test's name in lower case (handles are lower case).
inline std::string lowerTestName() {
  return ascii::toLower(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

template <class Base = ::testing::Test>
class WithPeers : public Base {
 protected:
  static void SetUpTestSuite() { peers_ = Peers::start().release(); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }

  // A fresh account per call; handles are at most 18 characters before ".test".
  PeerAccount account(std::string_view prefix = "") {
    return peers_->createAccount((std::string(prefix) + name_).substr(0, 18));
  }

  static inline Peers* peers_ = nullptr;
  const std::string name_ = lowerTestName();
};

}  // namespace kelvarin::testing
