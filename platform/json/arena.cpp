#include "platform/json/arena.hpp"

#include "platform/secret.hpp"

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
      cursor_(std::exchange(other.cursor_, nullptr)),
      high_(std::exchange(other.high_, nullptr)),
      end_(std::exchange(other.end_, nullptr)) {}

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    release();
    head_ = std::exchange(other.head_, nullptr);
    cursor_ = std::exchange(other.cursor_, nullptr);
    high_ = std::exchange(other.high_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
  }
  return *this;
}

namespace {

// Blocks of this size (header included) are the arena's own; larger requests get a block of
// their size, freed at once. Kept below the C library's threshold for mapping memory anew.
constexpr size_t kBlockBytes = size_t{64} << 10;
// What one thread keeps of wiped blocks between documents.
constexpr size_t kKeptBlocks = 128;

struct Kept {
  Arena::Block* first = nullptr;
  size_t count = 0;
  ~Kept() {
    while (first != nullptr) std::free(std::exchange(first, first->previous));
  }
};
thread_local Kept t_kept;

}  // namespace

void Arena::grow(size_t n) {
  Block* block = nullptr;
  size_t capacity = kBlockBytes - sizeof(Block);
  if (n <= capacity && t_kept.first != nullptr) {
    block = std::exchange(t_kept.first, t_kept.first->previous);
    --t_kept.count;
  } else {
    if (n > capacity) capacity = n;
    if (capacity > SIZE_MAX - sizeof(Block)) throw std::bad_alloc();
    block = static_cast<Block*>(std::malloc(sizeof(Block) + capacity));
    if (block == nullptr) throw std::bad_alloc();
  }
  closeHead();
  new (block) Block{head_, capacity, 0};
  head_ = block;
  cursor_ = high_ = block->data();
  end_ = cursor_ + capacity;
}

void Arena::closeHead() noexcept {
  if (head_ != nullptr) head_->used = static_cast<size_t>((cursor_ > high_ ? cursor_ : high_) - head_->data());
}

void Arena::release() noexcept {
  closeHead();
  while (head_ != nullptr) {
    Block* block = std::exchange(head_, head_->previous);
    secureZero(block->data(), block->used);
    if (sizeof(Block) + block->capacity == kBlockBytes && t_kept.count < kKeptBlocks) {
      block->previous = t_kept.first;
      t_kept.first = block;
      ++t_kept.count;
    } else {
      std::free(block);
    }
  }
  cursor_ = high_ = end_ = nullptr;
}

}  // namespace kelvarin::json
