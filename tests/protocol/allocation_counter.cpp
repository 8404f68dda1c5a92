/*
 * Supplies allocate and release, and counts each allocate call in an atomic.
 */
#include "tests/protocol/allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_allocations{0};

void* allocate(size_t size) noexcept {
  g_allocations.fetch_add(1);
  // malloc(0) may return null, which would look like a failed allocation.
  return std::malloc(size == 0 ? 1 : size);
}
void release(void* block) noexcept { std::free(block); }
}  // namespace

namespace kelvarin::testing {
size_t allocationCount() { return g_allocations.load(); }
}  // namespace kelvarin::testing

#include "tests/support/replaced_new.inc"
