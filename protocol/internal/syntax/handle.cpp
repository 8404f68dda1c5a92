#include "protocol/internal/syntax/handle.hpp"

#include "protocol/internal/syntax/ascii.hpp"

namespace kelvarin {

namespace {
constexpr size_t kMaxHandleLength = 253;
constexpr size_t kMaxLabelLength = 63;
}  // namespace

bool Handle::isValidSegment(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!syntax::isLetter(c) && !syntax::isDigit(c) && c != '-') return false;
  return true;
}

bool Handle::isValidTld(std::string_view label) {
  return !label.empty() && syntax::isLetter(label.front());
}

bool Handle::isValid(std::string_view text) {
  if (text.empty() || text.size() > kMaxHandleLength) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  size_t labels = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view label = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!isValidSegment(label)) return false;
    ++labels;
    if (dot == std::string_view::npos) return labels >= 2 && isValidTld(label);
    start = dot + 1;
  }
}

std::optional<Handle> Handle::parse(std::string_view text) {
  if (!isValid(text)) return std::nullopt;
  return Handle(text);
}

}  // namespace kelvarin
