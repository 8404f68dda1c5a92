#include "platform/json/arena.hpp"

#include "platform/secret.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kelvarin::json {

struct alignas(std::max_align_t) Arena::Block {
  Block* previous;
  size_t capacity;
  size_t used;  // set when the block stops being filled
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

Arena::Arena(Arena&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      next_block_(other.next_block_),
      cursor_(std::exchange(other.cursor_, nullptr)),
      high_(std::exchange(other.high_, nullptr)),
      end_(std::exchange(other.end_, nullptr)) {}

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    release();
    head_ = std::exchange(other.head_, nullptr);
    next_block_ = other.next_block_;
    cursor_ = std::exchange(other.cursor_, nullptr);
    high_ = std::exchange(other.high_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
  }
  return *this;
}

namespace {

// Blocks of this size (header included) are the arena's own; larger requests get a block of
// their size. Below 64 KiB, where freeing a chunk makes the C library sweep its small free lists.
constexpr size_t kBlockBytes = size_t{60} << 10;
constexpr size_t kSmallestBlockBytes = size_t{1} << 10;
// How much wiped memory one thread keeps between documents.
constexpr size_t kKeptBytes = size_t{8} << 20;

struct Kept {
  Arena::Block* first = nullptr;
  size_t bytes = 0;
  ~Kept() {
    while (first != nullptr) std::free(std::exchange(first, first->previous));
  }
};
thread_local Kept t_kept;

size_t sizeOf(const Arena::Block* block);

// A kept block with room for `capacity` bytes, taken off the list, or null.
Arena::Block* takeKept(size_t capacity);

}  // namespace


void Arena::grow(size_t n) {
  const size_t block_bytes = std::clamp(next_block_, kSmallestBlockBytes, kBlockBytes);
  next_block_ = block_bytes < kBlockBytes / 2 ? block_bytes * 2 : kBlockBytes;
  const size_t capacity = n > block_bytes - sizeof(Block) ? n : block_bytes - sizeof(Block);
  if (capacity > SIZE_MAX - sizeof(Block)) throw std::bad_alloc();
  Block* block = takeKept(capacity);
  if (block == nullptr) {
    block = static_cast<Block*>(std::malloc(sizeof(Block) + capacity));
    if (block == nullptr) throw std::bad_alloc();
    new (block) Block{nullptr, capacity, 0};
  }
  closeHead();
  block->previous = head_;
  block->used = 0;
  head_ = block;
  cursor_ = high_ = block->data();
  end_ = cursor_ + block->capacity;
}

namespace {

size_t sizeOf(const Arena::Block* block) { return sizeof(Arena::Block) + block->capacity; }

Arena::Block* takeKept(size_t capacity) {
  for (Arena::Block** link = &t_kept.first; *link != nullptr; link = &(*link)->previous) {
    Arena::Block* block = *link;
    if (block->capacity < capacity) continue;
    *link = block->previous;
    t_kept.bytes -= sizeOf(block);
    return block;
  }
  return nullptr;
}

}  // namespace

void Arena::closeHead() noexcept {
  if (head_ != nullptr) head_->used = static_cast<size_t>((cursor_ > high_ ? cursor_ : high_) - head_->data());
}

void Arena::release() noexcept {
  closeHead();
  while (head_ != nullptr) {
    Block* block = std::exchange(head_, head_->previous);
    secureZero(block->data(), block->used);
    // Smaller blocks are a small document's: not worth a place in the list.
    if (sizeOf(block) >= kBlockBytes && t_kept.bytes + sizeOf(block) <= kKeptBytes) {
      block->previous = t_kept.first;
      t_kept.first = block;
      t_kept.bytes += sizeOf(block);
    } else {
      std::free(block);
    }
  }
  cursor_ = high_ = end_ = nullptr;
}

}  // namespace kelvarin::json
