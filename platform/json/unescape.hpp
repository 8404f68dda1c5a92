// Decodes the body of a JSON string (the bytes after its opening quotation mark) straight into a
// document's arena, so that no other buffer ever holds the text: these strings carry tokens.
// Refuses bad escapes and unpaired surrogates.
#pragma once

#include "platform/json/arena.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvarin::json {

// A decoded text, or none for malformed string text. Returned in registers: a text handed back
// through memory is read again at once, in one piece where it was written in two, and the
// processor stalls on that.
class Decoded {
 public:
  static Decoded malformed() { return {nullptr, kMalformed}; }
  static Decoded of(const char* data, size_t size) { return {data, size}; }
  bool ok() const { return size_ != kMalformed; }
  std::string_view text() const { return {data_, size_}; }

 private:
  static constexpr size_t kMalformed = SIZE_MAX;
  Decoded(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_;
  size_t size_;
};

// Both read up to 15 bytes past the closing mark (the reader's copy of the text is padded).
// `body` points just past the opening quotation mark of a string in text whose closing mark is
// within `available` bytes.
Decoded unescapeInto(const char* body, size_t available, Arena& arena);
// The same when the closing mark is known to be at `quote` (the scanner has found it).
Decoded unescapeUntil(const char* body, const char* quote, Arena& arena);

}  // namespace kelvarin::json
