// The one RFC 3986 percent-encoder of the system: unreserved bytes are copied, every other byte
// becomes "%" and two upper-case hex digits (a space is %20, never "+"). Form bodies of the OAuth
// requests and the query strings of XRPC calls are both built with it.
#pragma once

#include "platform/secret.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::primitives {

// "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_", "~"; every other byte, those above 0x7F included, is not.
constexpr bool isUnreserved(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Appends the encoded text to `out`.
void percentEncode(std::string& out, std::string_view text);
void percentEncode(Secret& out, std::string_view text);

struct FormField {
  std::string_view name;
  std::string_view value;
};

// An "application/x-www-form-urlencoded" body: name=value pairs in the given order, joined by
// "&", both halves percent-encoded. It is a Secret because these bodies carry codes, verifiers
// and refresh tokens.
Secret formEncode(std::span<const FormField> fields);
inline Secret formEncode(std::initializer_list<FormField> fields) {
  return formEncode(std::span<const FormField>(fields.begin(), fields.size()));
}

}  // namespace kelvarin::primitives
