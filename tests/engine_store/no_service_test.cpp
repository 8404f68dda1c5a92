// The store with no session bus at all: the first operation fails and the store keeps to memory.
#include "memory_only.hpp"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelvarin::store_test {
namespace {

TEST(StoreWithoutService, FirstFailingOperationWarnsOnceAndDegrades) {
  struct Case {
    const char* op;
    std::function<void(Store&)> first;
    std::string warning;
  };
  // The operation named in the warning is the keychain's, not the method's: save reports "store"
  // and remove reports "delete".
  const Case cases[] = {
      {"save", [](Store& s) { s.save("@active", "did:plc:alice"); },
       warningLine("store", "StoreFailed")},
      {"load", [](Store& s) { EXPECT_FALSE(s.load("@active")); },
       warningLine("lookup", "libsecret lookup failed")},
      {"remove", [](Store& s) { s.remove("@active"); }, warningLine("delete", "DeleteFailed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    Store store;
    EXPECT_FALSE(store.isDegraded()) << "a store starts secure and does not probe the service";
    // The capture spans the first call and all of expectAnswersFromMemory, so matching a single
    // line also proves that the later calls stay silent.
    testing::internal::CaptureStderr();
    c.first(store);
    expectAnswersFromMemory(store);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
  }
}

// The value handed to the very call that fails must land in memory, or the session would be lost
// at the moment the service gives out.
TEST(StoreWithoutService, FailedSaveKeepsTheValue) {
  Store store;
  testing::internal::CaptureStderr();
  store.save("did:plc:alice", "session json");
  auto loaded = store.load("did:plc:alice");
  // Ends the capture before ASSERT_TRUE can leave the test early; the warning text itself is
  // checked elsewhere.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), "session json");
}

// Degrading belongs to one store: the second still tries the service and warns after the first has
// given up, and the lines come out in call order.
TEST(StoreWithoutService, EachStoreWarnsForItself) {
  testing::internal::CaptureStderr();
  Store first, second;
  first.save("@active", "did:plc:alice");
  second.remove("@active");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            warningLine("store", "StoreFailed") + warningLine("delete", "DeleteFailed"));
}

// Job threads save and load while the main thread reads the state and changes the service id.
TEST(StoreWithoutService, ConcurrentCallersEachSeeTheirOwnValues) {
  Store store;
  testing::internal::CaptureStderr();
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> jobs;
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    jobs.emplace_back([&store, &mismatches, t] {
      const std::string account = "did:plc:job" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        const std::string value = account + " round " + std::to_string(round);
        store.save(account, value);
        auto loaded = store.load(account);
        if (!loaded || loaded->view() != value) ++mismatches[t];
        // Removing on odd rounds makes the next save insert afresh, while the save after an even
        // round replaces a value already there.
        if (round % 2 == 1) store.remove(account);
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    store.setService(round % 2 ? "dev.kelvarin.a" : "dev.kelvarin.b");
    (void)store.isDegraded();
  }
  for (auto& job : jobs) job.join();
  // Four threads may meet the failure at once, yet one warning may appear. It names "store"
  // whichever thread is first, since each job begins with a save.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warningLine("store", "StoreFailed"));
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  EXPECT_TRUE(store.isDegraded());
}

}  // namespace
}  // namespace kelvarin::store_test
