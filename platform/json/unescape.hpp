// Decodes the body of a JSON string (the bytes after its opening quotation mark) straight into a
// document's arena, so that no other buffer ever holds the text: these strings carry tokens.
// Refuses bad escapes and unpaired surrogates.
#pragma once

#include "platform/json/arena.hpp"

#include <cstddef>
#include <string_view>

namespace kelvarin::json {

// `body` points just past the opening quotation mark of a string in text whose closing mark is
// within `available` bytes. Returns false for malformed string text.
bool unescapeInto(const char* body, size_t available, Arena& arena, std::string_view& out);
// The same when the closing mark is known to be at `quote` (the scanner has found it).
bool unescapeUntil(const char* body, const char* quote, Arena& arena, std::string_view& out);

}  // namespace kelvarin::json
