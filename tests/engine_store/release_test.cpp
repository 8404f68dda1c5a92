// Every value the memory fallback held is zeroed before its memory goes back. The global
// allocator is replaced in this binary so that each block can be looked at just before it is
// freed: a block that still holds a secret's bytes then was released without being zeroed.
#include "src/engine/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t kHeader = alignof(std::max_align_t);  // keeps the caller's block aligned
constexpr std::string_view kMarker = "kelvarin-release-marker";

std::atomic<bool> watching{false};
std::atomic<int> unzeroed_blocks{0};

void* allocate(std::size_t size) noexcept {
  auto* base = static_cast<char*>(std::malloc(size + kHeader));
  if (base == nullptr) return nullptr;
  std::memcpy(base, &size, sizeof size);
  return base + kHeader;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  char* base = static_cast<char*>(block) - kHeader;
  std::size_t size;
  std::memcpy(&size, base, sizeof size);
  if (watching.load() && memmem(block, size, kMarker.data(), kMarker.size()) != nullptr) {
    unzeroed_blocks.fetch_add(1);
  }
  std::free(base);
}

}  // namespace

#include "tests/support/replaced_new.inc"

namespace kelvarin {
namespace {

// Counts the blocks freed with the marker still in them while it runs.
class FreedWithSecrets {
 public:
  FreedWithSecrets() {
    unzeroed_blocks = 0;
    watching = true;
  }
  ~FreedWithSecrets() { watching = false; }
  int count() const { return unzeroed_blocks.load(); }
};

TEST(StoreRelease, TheWatchSeesABlockFreedUnzeroed) {
  FreedWithSecrets watch;
  delete new std::string("kelvarin-release-marker held in a plain string");
  EXPECT_EQ(watch.count(), 1);
}

TEST(StoreRelease, EveryValueHeldInMemoryIsZeroedWhenFreed) {
  static constexpr char kFirst[] = "kelvarin-release-marker: first session";
  static constexpr char kSecond[] = "kelvarin-release-marker: second session";
  static constexpr char kOther[] = "kelvarin-release-marker: another account";

  FreedWithSecrets watch;
  testing::internal::CaptureStderr();
  {
    Store store;
    store.save("did:plc:alice", kFirst);  // no session bus: the store degrades and keeps it
    ASSERT_TRUE(store.isDegraded());
    store.save("did:plc:alice", kSecond);  // the first value is replaced
    store.save("did:plc:bob", kOther);
    store.remove("did:plc:bob");
    {
      auto loaded = store.load("did:plc:alice");  // the caller's copy
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->view(), kSecond);
    }
  }  // the second value is released with the store
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(watch.count(), 0);
}

}  // namespace
}  // namespace kelvarin
