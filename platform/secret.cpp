#include "platform/secret.hpp"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvarin {

void secureZero(void* data, size_t size) {
  // glibc's explicit_bzero is memset (vector stores) behind a barrier: as sure as OPENSSL_cleanse
  // and several times faster on the megabytes a parsed document can span.
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void zero(std::string& text) {
  // Bytes between the size and the capacity may hold what an earlier, longer text left.
  text.resize(text.capacity());
  secureZero(text.data(), text.size());
  text.clear();
}

Secret Secret::ofSize(size_t size) {
  Secret secret;
  secret.resize(size);
  return secret;
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void Secret::release() {
  if (data_) secureZero(data_.get(), capacity_ + 1);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void Secret::reserve(size_t capacity) {
  if (capacity <= capacity_ && data_) return;
  // Grow by copying into a fresh buffer and wiping the old one: realloc could leave copies behind.
  size_t grown = std::max(capacity, capacity_ + capacity_ / 2);
  auto fresh = std::make_unique<char[]>(grown + 1);
  if (size_ > 0) std::memcpy(fresh.get(), data_.get(), size_);
  std::memset(fresh.get() + size_, 0, grown + 1 - size_);
  if (data_) secureZero(data_.get(), capacity_ + 1);
  data_ = std::move(fresh);
  capacity_ = grown;
}

void Secret::append(std::string_view text) {
  if (text.empty() && data_) return;
  reserve(size_ + text.size());
  if (!text.empty()) std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
}

void Secret::resize(size_t size) {
  reserve(size);
  if (size < size_) secureZero(data_.get() + size, size_ - size);
  else std::memset(data_.get() + size_, 0, size - size_);
  size_ = size;
  data_[size_] = '\0';
}

void Secret::clear() { release(); }

}  // namespace kelvarin
