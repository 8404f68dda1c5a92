// A GoogleTest suite sharing one pair of peers (tests/peers) across its tests: started before the
// first test, stopped after the last. Each test makes its accounts and keychain service ids from
// its own name, so tests never see each other's state.
//
//   class RecordsAgainstPds : public kelvarin::testing::WithPeers<> { ... };
//   PeerAccount alice = account();
#pragma once

#include "tests/peers/peers.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace kelvarin::testing {

// The running test's name in lower case (handles are lower case).
inline std::string lowerTestName() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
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
