// The store with no session bus at all: the first operation fails and the store keeps to memory.
#include "memory_only.hpp"

#include <functional>

namespace kelvarin::store_test {
namespace {

TEST(StoreWithoutService, FirstFailingOperationWarnsOnceAndDegrades) {
  struct Case {
    const char* op;
    std::function<void(Store&)> first;
    std::string warning;
  };
  const Case cases[] = {
      {"save", [](Store& s) { s.save("@active", "did:plc:alice"); },
       warningLine("store", "StoreFailed")},
      {"load", [](Store& s) { EXPECT_FALSE(s.load("@active")); },
       warningLine("lookup", "libsecret lookup failed")},
      {"remove", [](Store& s) { s.remove("@active"); }, warningLine("delete", "DeleteFailed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // A new store for each case, because degrading is lasting state of one store.
    Store store;
    EXPECT_FALSE(store.isDegraded()) << "a store starts secure and does not probe the service";
    testing::internal::CaptureStderr();
    c.first(store);
    // Runs inside the capture: if any of these later operations warned again, the comparison below
    // would fail.
    expectAnswersFromMemory(store);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
  }
}

TEST(StoreWithoutService, FailedSaveKeepsTheValue) {
  Store store;
  testing::internal::CaptureStderr();
  store.save("did:plc:alice", "session json");
  auto loaded = store.load("did:plc:alice");
  // Ends the capture before the ASSERT, which may return early. The text itself is not needed
  // here.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), "session json");
}

TEST(StoreWithoutService, EachStoreWarnsForItself) {
  testing::internal::CaptureStderr();
  // Both stores live in one process and both warn, so the "already warned" state belongs to the
  // store and is not shared.
  Store first, second;
  first.save("@active", "did:plc:alice");
  second.remove("@active");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            warningLine("store", "StoreFailed") + warningLine("delete", "DeleteFailed"));
}

}  // namespace
}  // namespace kelvarin::store_test
