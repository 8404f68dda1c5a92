#include "protocol/internal/syntax/nsid.hpp"

#include "protocol/internal/syntax/ascii.hpp"

namespace kelvarin {

namespace {
constexpr size_t kMaxNsidLength = 317;
constexpr size_t kMaxSegmentLength = 63;
constexpr size_t kMinSegments = 3;
}  // namespace

bool Nsid::isValidDomainSegment(std::string_view segment, bool is_first) {
  if (segment.empty() || segment.size() > kMaxSegmentLength) return false;
  if (segment.front() == '-' || segment.back() == '-') return false;
  for (char c : segment)
    if (!syntax::isLower(c) && !syntax::isDigit(c) && c != '-') return false;
  return !is_first || syntax::isLower(segment.front());
}

bool Nsid::isValidNameSegment(std::string_view segment) {
  if (segment.empty() || segment.size() > kMaxSegmentLength) return false;
  if (syntax::isDigit(segment.front())) return false;
  for (char c : segment)
    if (!syntax::isLetter(c) && !syntax::isDigit(c)) return false;
  return true;
}

std::optional<Nsid> Nsid::parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxNsidLength) return std::nullopt;
  size_t segments = 0;
  size_t start = 0;
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    if (!isValidDomainSegment(text.substr(start, dot - start), segments == 0)) return std::nullopt;
    ++segments;
    start = dot + 1;
  }
  if (!isValidNameSegment(text.substr(start))) return std::nullopt;
  if (++segments < kMinSegments) return std::nullopt;
  return Nsid(text, start);
}

}  // namespace kelvarin
