/*
 * Backs the replaced allocation functions with malloc and free; while the flag is set, an
 * allocation made under a current cancel signal returns null.
 */
#include "tests/transport/task_allocator.hpp"

#include "platform/io/io.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_fail_in_tasks{false};

void* allocate(size_t size) noexcept {
  if (g_fail_in_tasks.load() && kelvarin::io::currentCancel() != nullptr) return nullptr;
  // malloc(0) may return null, which would read as a failure.
  return std::malloc(size == 0 ? 1 : size);
}
void release(void* block) noexcept { std::free(block); }
}  // namespace

#include "tests/support/replaced_new.inc"

namespace kelvarin::testing {
void failTaskAllocations(bool fail) { g_fail_in_tasks.store(fail); }
}  // namespace kelvarin::testing
