// Reads JSON text into the value tree. Strict: the text must be one well-formed value, valid
// UTF-8, with no member name repeated within an object (compared after unescaping).
#pragma once

#include "platform/error.hpp"
#include "platform/json/value.hpp"

#include <string_view>

namespace kelvarin::json {

namespace errors {
inline constexpr Error SyntaxError{"SyntaxError"};
inline constexpr Error UnexpectedEndOfInput{"UnexpectedEndOfInput"};
inline constexpr Error DuplicateField{"DuplicateField"};
// Nesting deeper than the reader can walk safely; far beyond what any caller's guard admits.
inline constexpr Error NestingTooDeep{"NestingTooDeep"};
}  // namespace errors

inline constexpr size_t kMaxReaderDepth = 1024;

// The tree and its memory; the memory is wiped when the Document goes, and at once when the text
// is refused, however far the reading got.
Result<Document> parse(std::string_view text);

}  // namespace kelvarin::json
