// Small helpers for reading fuzz input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvarin::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first "\n" and, when there is one, the text after it.
inline std::pair<std::string_view, std::optional<std::string_view>> firstLine(std::string_view input) {
  size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return {input, std::nullopt};
  return {input.substr(0, newline), input.substr(newline + 1)};
}

}  // namespace kelvarin::fuzz
