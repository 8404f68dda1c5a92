// Bytes that must not outlive their use: passwords, tokens, keys, stored session JSON and the
// request bodies that carry them. Every buffer it ever owned is overwritten before it is freed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin {

// Zeroes memory in a way the optimiser cannot remove.
void secureZero(void* data, size_t size);

// The holders of secret bytes that are not Secrets; other types may add a zero() of their own.
void zero(std::string& text);  // its whole capacity, also bytes past the end a shrink left
inline void zero(std::span<char> bytes) { secureZero(bytes.data(), bytes.size()); }
inline void zero(std::span<uint8_t> bytes) { secureZero(bytes.data(), bytes.size()); }
template <class T, size_t N>
void zero(std::array<T, N>& bytes) {
  secureZero(bytes.data(), sizeof(T) * N);
}

// Zeroes what it is given when the scope ends, on every way out:
//   std::string answer = ...;
//   ZeroOnExit wipe{answer};
template <class T>
class ZeroOnExit {
 public:
  explicit ZeroOnExit(T& target) noexcept : target_(target) {}
  ~ZeroOnExit() { zero(target_); }
  ZeroOnExit(const ZeroOnExit&) = delete;
  ZeroOnExit& operator=(const ZeroOnExit&) = delete;

 private:
  T& target_;
};

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) { append(text); }
  static Secret ofSize(size_t size);  // zero-filled

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { release(); }

  // Copies are explicit so that a secret is never duplicated by accident.
  Secret clone() const { return Secret(view()); }

  void append(std::string_view text);
  void append(char c) { append(std::string_view(&c, 1)); }
  void reserve(size_t capacity);
  void resize(size_t size);  // new bytes are zero
  void clear();              // zeroes, keeps nothing

  std::string_view view() const { return {data_.get() ? data_.get() : "", size_}; }
  std::span<const uint8_t> bytes() const {
    return {reinterpret_cast<const uint8_t*>(data_.get()), size_};
  }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  // Always NUL-terminated, for C interfaces.
  const char* c_str() const { return data_.get() ? data_.get() : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const Secret& a, const Secret& b) { return a.view() == b.view(); }

 private:
  void release();

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes usable before the terminating NUL
};

}  // namespace kelvarin
