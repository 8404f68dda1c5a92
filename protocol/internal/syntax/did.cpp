#include "protocol/internal/syntax/did.hpp"

#include "protocol/internal/syntax/ascii.hpp"

namespace kelvarin {

namespace {
constexpr size_t kMaxDidLength = 2048;
constexpr std::string_view kPrefix = "did:";

bool isIdentifierByte(char c) {
  return syntax::isLetter(c) || syntax::isDigit(c) || c == '%' || c == '-' || c == '.' ||
         c == ':' || c == '_';
}
}  // namespace

bool Did::isValidIdentifier(std::string_view text) {
  for (char c : text)
    if (!isIdentifierByte(c)) return false;
  return true;
}

std::optional<Did> Did::parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxDidLength) return std::nullopt;
  if (!text.starts_with(kPrefix)) return std::nullopt;
  size_t colon = text.find(':', method_start);
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view method = text.substr(method_start, colon - method_start);
  if (method.empty()) return std::nullopt;
  for (char c : method)
    if (!syntax::isLower(c)) return std::nullopt;
  std::string_view id = text.substr(colon + 1);
  // A trailing "%" could only start a truncated escape; a trailing ":" an empty segment.
  if (id.empty() || id.back() == ':' || id.back() == '%') return std::nullopt;
  if (!isValidIdentifier(id)) return std::nullopt;
  return Did(text, colon + 1);
}

Did::Method Did::method() const {
  std::string_view m = methodStr();
  if (m == "plc") return Method::plc;
  if (m == "web") return Method::web;
  return Method::other;
}

std::string_view Did::methodStr() const {
  return raw_.substr(method_start, id_start_ - 1 - method_start);
}

std::string_view Did::identifier() const { return raw_.substr(id_start_); }

}  // namespace kelvarin
