// An allocator that overwrites memory before giving it back: request heads carry bearer tokens
// and DPoP proofs, which must not linger in freed memory.
#pragma once

#include "platform/secret.hpp"

#include <cstddef>
#include <memory>

namespace kelvarin::transport {

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    secureZero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace kelvarin::transport
