// Byte classes shared by the NSID, DID and handle rules. ASCII only: no locale, no allocation.
#pragma once

namespace kelvarin::syntax {

constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLetter(char c) { return isLower(c) || isUpper(c); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace kelvarin::syntax
