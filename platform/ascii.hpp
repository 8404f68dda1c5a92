// ASCII text helpers shared by every layer: byte classes, case folding and trimming. No locale,
// and nothing here allocates except toLower of a whole text.
#pragma once

#include <string>
#include <string_view>

namespace kelvarin::ascii {

constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLetter(char c) { return isLower(c) || isUpper(c); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLower(c);
  return out;
}

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toLower(a[i]) != toLower(b[i])) return false;
  return true;
}

// The blanks of configuration and protocol text: space, tab, carriage return, line feed.
inline constexpr std::string_view kBlanks = " \t\r\n";

constexpr std::string_view trim(std::string_view text, std::string_view set) {
  size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

constexpr std::string_view trimBlanks(std::string_view text) { return trim(text, kBlanks); }

}  // namespace kelvarin::ascii
