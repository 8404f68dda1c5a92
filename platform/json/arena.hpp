// The memory of one parsed document: blocks handed out by bumping a pointer, and wiped and given
// back all at once when the document goes. Parsed trees may hold tokens, so every byte ever handed
// out is overwritten before its block is let go, whatever path ends the parse. Wiped blocks of the
// standard size wait, up to a bound, for the next document on the same thread: fresh memory costs
// a page fault per page, more than reading the text does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace kelvarin::json {

class Arena {
 public:
  Arena() = default;
  // For a document expected to need about `expected` bytes: blocks start that small and double up
  // to the standard size, so that the many small documents a server answers with do not each hold
  // a standard block.
  explicit Arena(size_t expected) : next_block_(expected) {}
  Arena(Arena&& other) noexcept;
  Arena& operator=(Arena&& other) noexcept;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { release(); }

  struct Block;  // a header, then the bytes handed out

  // Uninitialised room for `count` objects of T (trivially destructible: nothing is destroyed),
  // rounded up to 16 bytes: a reader may write whole 16-byte steps into it.
  template <class T>
  T* allocate(size_t count) {
    static_assert(alignof(T) <= kAlign);
    if (count > (SIZE_MAX - kAlign) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(bytes(count * sizeof(T)));
  }

  // Hands the unused end of the latest allocation back; `start` is what it returned and `used`
  // how many of its bytes are kept. What was written there is still wiped at release.
  void shrinkLatest(const void* start, size_t used) {
    char* keep = static_cast<char*>(const_cast<void*>(start)) + round(used);
    if (keep > cursor_) return;
    if (cursor_ > high_) high_ = cursor_;
    cursor_ = keep;
  }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);

  static size_t round(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
  void* bytes(size_t n) {
    n = round(n);
    if (static_cast<size_t>(end_ - cursor_) < n) grow(n);
    void* p = cursor_;
    cursor_ += n;
    return p;
  }
  void grow(size_t n);
  void release() noexcept;
  void closeHead() noexcept;

  Block* head_ = nullptr;  // the block being filled; earlier ones behind it
  size_t next_block_ = SIZE_MAX;  // bytes of the next block, header included (at most the standard size)
  char* cursor_ = nullptr;
  char* high_ = nullptr;  // the furthest the cursor reached in the head block
  char* end_ = nullptr;
};

}  // namespace kelvarin::json
