// The game process may end while requests still run on their threads: that must not crash it.
#include "tests/host/host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvarin::host {
namespace {

// Nothing listens there: each sign-in sets up its TLS client and then fails to connect.
constexpr const char* kUnreachablePds = "https://127.0.0.1:1";
constexpr int kSignIns = 16;
constexpr int kRounds = 8;

TEST(ProcessExit, EndingTheProcessWhileRequestsRunDoesNotCrashIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EXIT(
        {
          Host host({4, 7, 0});
          if (!host.load()) std::abort();
          host.initialize();
          for (int k = 0; k < kSignIns; ++k) {
            Object* node = host.create();
            host.call(node, "configure", {Value::string(kUnreachablePds), Value::string("")});
            host.call(node, "login", {Value::string("alice.test"), Value::string("not-a-password")});
          }
          std::exit(0);  // as a game quits: its nodes and their running jobs are left behind
        },
        testing::ExitedWithCode(0), "")
        << "round " << round;
  }
}

}  // namespace
}  // namespace kelvarin::host
