// Decodes the body of a JSON string (the bytes after its opening quotation mark) straight into
// the caller's std::string, so that no other buffer ever holds the text: these strings carry
// tokens. Refuses bad escapes and unpaired surrogates.
#pragma once

#include <cstddef>
#include <string>

namespace kelvarin::json {

// `body` points just past the opening quotation mark of a string in text whose closing mark is
// within `available` bytes. Returns false for malformed string text.
bool unescapeInto(const char* body, size_t available, std::string& out);

}  // namespace kelvarin::json
