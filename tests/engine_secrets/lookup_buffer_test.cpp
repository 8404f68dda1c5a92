// The store's 16 KiB lookup buffer lives on the calling thread's stack: whatever the lookup
// answers, no byte of the secret may stay there. Each load runs on a thread whose stack is ours
// to search after it has ended (against a real, throw-away Secret Service).
#include "keychain/keychain.hpp"
#include "src/engine/store.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using kelvarin::Store;

constexpr std::string_view kMarker = "Lk4Vb8Qz1Rm6Tn3Wx9Ps2Hd7Jf5Gc0Ya";
constexpr size_t kStackBytes = 1 << 20;

struct FreeStack {
  void operator()(char* p) const { std::free(p); }
};

// Runs `body` on a new thread with `stack` as its stack, and waits for it.
void runOnStack(char* stack, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, stack, kStackBytes), 0);
  pthread_t thread;
  auto trampoline = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A secret of `size` bytes that carries the marker at its start and at its end.
std::string secretOfSize(size_t size) {
  std::string s(size, 's');
  s.replace(0, kMarker.size(), kMarker);
  s.replace(size - kMarker.size(), kMarker.size(), kMarker);
  return s;
}

struct LookupCase {
  const char* what;
  size_t stored;  // 0: nothing stored
  bool found;
};
constexpr LookupCase kCases[] = {
    {"a session", 900, true},
    {"exactly the buffer", Store::kLookupBufferSize, true},
    {"one byte too long", Store::kLookupBufferSize + 1, false},
    {"nothing stored", 0, false},
};

TEST(StoreLookupBuffer, HoldsNothingOfTheSecretAfterAnyLookup) {
  std::unique_ptr<char, FreeStack> stack(static_cast<char*>(std::aligned_alloc(4096, kStackBytes)));
  ASSERT_NE(stack, nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string service = std::string("dev.kelvarin.test.lookup-buffer.") + std::to_string(c.stored);
    if (c.stored > 0) {
      ASSERT_TRUE(kelvarin::keychain::store(service, "did:plc:alice", secretOfSize(c.stored)));
    }
    std::memset(stack.get(), 0, kStackBytes);
    bool found = false;
    runOnStack(stack.get(), [&] {
      Store store(service);
      found = store.load("did:plc:alice").has_value();
    });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(memmem(stack.get(), kStackBytes, kMarker.data(), kMarker.size()), nullptr)
        << "the secret stayed on the stack";
    kelvarin::keychain::remove(service, "did:plc:alice");
  }
}

}  // namespace
