// Zeroing of a parsed document's memory. A document's arena, its padded copy of the text and the
// walk's stacks come to megabytes per parse, so the wipe is a plain memset (vector stores) that a
// barrier keeps the optimiser from removing: the memory is read again, as far as it can tell.
#pragma once

#include <cstddef>
#include <cstring>

namespace kelvarin::json {

inline void wipe(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace kelvarin::json
