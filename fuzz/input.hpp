// Small helpers for reading fuzz input as text.
#pragma once

#include <charconv>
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

// An HTTP answer written as its status in decimal on the first line and the body after it; none
// without a first line. Text that is no number reads as status 0.
struct StatusAndBody {
  uint16_t status = 0;
  std::string_view body;
};
inline std::optional<StatusAndBody> statusAndBody(const uint8_t* data, size_t size) {
  auto [line, rest] = firstLine(text(data, size));
  if (!rest) return std::nullopt;
  StatusAndBody answer{0, *rest};
  std::from_chars(line.data(), line.data() + line.size(), answer.status);
  return answer;
}

}  // namespace kelvarin::fuzz
