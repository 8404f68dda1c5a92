/*
 * Replaces the malloc family with thin wrappers over glibc's own allocator, so that blocks pass
 * through free() while their content is still readable. Once arm has set a marker, check searches
 * each freed block for it, counts the hits and reports the first few. The marker, its size and the
 * counter are atomics, because any thread may free at any time.
 */
#include "tests/support/freed_marker.hpp"

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t n, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace kelvarin::testing::freed {
namespace {

constexpr size_t kReportedHits = 8;
constexpr int kFrames = 32;

std::atomic<const char*> g_marker{nullptr};
std::atomic<size_t> g_marker_size{0};
std::atomic<size_t> g_hits{0};
// Reporting may itself free memory and so re-enter check; this flag stops that from recursing on
// the same thread.
thread_local bool t_reporting = false;

void report(size_t block_size) {
  if (t_reporting) return;
  t_reporting = true;
  // The text and the frames stay on the stack and go out by file descriptor, since this runs
  // inside free().
  char line[96];
  int n = std::snprintf(line, sizeof line, "freed block of %zu bytes holds the marker:\n", block_size);
  if (n > 0) (void)!write(2, line, static_cast<size_t>(n));
  void* frames[kFrames];
  int depth = backtrace(frames, kFrames);
  backtrace_symbols_fd(frames, depth, 2);
  t_reporting = false;
}

void check(void* p) {
  if (p == nullptr) return;
  const char* marker = g_marker.load(std::memory_order_acquire);
  if (marker == nullptr) return;
  // Covers the whole usable block, which can be larger than what was asked for.
  const size_t size = malloc_usable_size(p);
  if (memmem(p, size, marker, g_marker_size.load(std::memory_order_relaxed)) == nullptr) return;
  // fetch_add returns the count before this hit, so hits 0 to 7 print and later ones are only
  // counted.
  if (g_hits.fetch_add(1, std::memory_order_relaxed) < kReportedHits) report(size);
}

}  // namespace

void arm(std::string_view marker) {
  // The first backtrace loads the unwinder, which allocates: do it before anything counts.
  void* frame[1];
  backtrace(frame, 1);
  // Stored before the marker's release store, so a thread that sees the marker also sees its size.
  g_marker_size.store(marker.size(), std::memory_order_relaxed);
  g_marker.store(marker.data(), std::memory_order_release);
}

void disarm() { g_marker.store(nullptr, std::memory_order_release); }
size_t hits() { return g_hits.load(std::memory_order_relaxed); }
void resetHits() { g_hits.store(0, std::memory_order_relaxed); }

}  // namespace kelvarin::testing::freed

using kelvarin::testing::freed::check;

extern "C" {

void* malloc(size_t size) { return __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return __libc_calloc(n, size); }
void* memalign(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
void* valloc(size_t size) { return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with pages of 4096, 5000 becomes 9095 / 4096 * 4096 = 8192.
  return __libc_memalign(page, (size + page - 1) / page * page);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  // A power of two shares no bit with itself less one: 16 & 15 is 0, but 24 & 23 is 16 and is
  // refused.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void free(void* p) {
  // Must come before the release, while the block still belongs to the caller.
  check(p);
  __libc_free(p);
}

// Always a fresh block when growing, so that the old one passes through free() and is searched.
void* realloc(void* p, size_t size) {
  if (p == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  const size_t old = malloc_usable_size(p);
  // The block already has room, so nothing is released and there is nothing to search.
  if (old >= size) return p;
  void* q = __libc_malloc(size);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, old);
  free(p);
  return q;
}

void* reallocarray(void* p, size_t n, size_t size) {
  // Dividing avoids the overflow that testing n * size would suffer.
  if (size != 0 && n > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, n * size);
}

}  // extern "C"
