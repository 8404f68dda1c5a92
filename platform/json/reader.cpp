#include "platform/json/reader.hpp"

#include "platform/json/unescape.hpp"
#include "platform/json/zero.hpp"
#include "platform/secret.hpp"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <cmath>
#include <new>
#include <string_view>
#include <unordered_set>

namespace kelvarin::json {

namespace {

namespace od = simdjson::ondemand;

Error fromSimdjson(simdjson::error_code code) {
  switch (code) {
    case simdjson::DEPTH_ERROR:
      return errors::NestingTooDeep;
    case simdjson::MEMALLOC:
      throw std::bad_alloc();
    default:
      return errors::SyntaxError;
  }
}

std::string_view trimBlanks(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r'))
    token.remove_suffix(1);
  return token;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 8259 number grammar; the scanner only tells us where a token starts.
bool isJsonNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') ++i;
  else if (isDigit(t[i])) while (i < n && isDigit(t[i])) ++i;
  else return false;
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !isDigit(t[i])) return false;
    while (i < n && isDigit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !isDigit(t[i])) return false;
    while (i < n && isDigit(t[i])) ++i;
  }
  return i == n;
}

// Whether a number that from_chars could not hold is too large (as opposed to too small, which
// rounds to zero and so is still a finite double).
bool overflows(std::string_view t) {
  size_t i = t[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;  // decimal position of the first significant digit
  bool seen = false;
  int64_t beforePoint = 0, leadingFractionZeros = 0;
  for (; i < t.size() && isDigit(t[i]); ++i) {
    if (t[i] != '0' || seen) { seen = true; ++beforePoint; }
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && isDigit(t[i]); ++i) {
      if (seen) continue;
      if (t[i] == '0') ++leadingFractionZeros;
      else seen = true;
    }
  }
  magnitude = beforePoint > 0 ? beforePoint : -leadingFractionZeros;
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    for (; i < t.size(); ++i) {
      if (exponent < 100000000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

Result<Value> classifyNumber(std::string_view token) {
  token = trimBlanks(token);
  if (!isJsonNumber(token)) return errors::SyntaxError;
  bool integral = token.find_first_of(".eE") == std::string_view::npos;
  if (integral && token != "-0") {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec == std::errc() && end == token.data() + token.size()) return Value(v);
    return Value(NumberText{std::string(token)});
  }
  double d = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  if (ec == std::errc() && std::isfinite(d)) return Value(d);
  if (ec == std::errc::result_out_of_range && !overflows(token))
    return Value(token[0] == '-' ? -0.0 : 0.0);
  return Value(NumberText{std::string(token)});
}

simdjson::error_code rawToken(od::value& v, std::string_view& out) {
  out = v.raw_json_token();
  return simdjson::SUCCESS;
}
simdjson::error_code rawToken(od::document& d, std::string_view& out) { return d.raw_json_token().get(out); }

std::string_view trimLeading(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\n\r");
  return i == std::string_view::npos ? std::string_view() : text.substr(i);
}

class Walker {
 public:
  explicit Walker(const char* end) : end_(end) {}

  template <class Node>
  Result<Value> walk(Node& node, size_t depth) {
    if (depth > kMaxReaderDepth) return errors::NestingTooDeep;
    od::json_type type;
    if (auto e = node.type().get(type)) return fromSimdjson(e);
    switch (type) {
      case od::json_type::array: {
        od::array array;
        if (auto e = node.get_array().get(array)) return fromSimdjson(e);
        return walkArray(array, depth);
      }
      case od::json_type::object: {
        od::object object;
        if (auto e = node.get_object().get(object)) return fromSimdjson(e);
        return walkObject(object, depth);
      }
      case od::json_type::number: {
        std::string_view token;
        if (auto e = rawToken(node, token)) return fromSimdjson(e);
        return classifyNumber(token);
      }
      case od::json_type::string: {
        // Decoded by us, not into the parser's own string buffer, which nobody wipes.
        od::raw_json_string raw;
        if (auto e = node.get_raw_json_string().get(raw)) return fromSimdjson(e);
        std::string text;
        ZeroOnExit wipe{text};  // a refused string, or what a move left behind
        if (!unescapeInto(raw.raw(), static_cast<size_t>(end_ - raw.raw()), text)) return errors::SyntaxError;
        return Value(std::move(text));
      }
      case od::json_type::boolean: {
        bool b = false;
        if (auto e = node.get_bool().get(b)) return fromSimdjson(e);
        return Value(b);
      }
      case od::json_type::null: {
        bool isNull = false;
        if (auto e = node.is_null().get(isNull)) return fromSimdjson(e);
        if (!isNull) return errors::SyntaxError;
        return Value();
      }
    }
    return errors::SyntaxError;
  }

 private:
  Result<Value> walkArray(od::array& array, size_t depth) {
    Array out;
    ZeroOnExit wipe{out};  // what was built when the input is refused
    for (auto element : array) {
      od::value v;
      if (auto e = element.get(v)) return fromSimdjson(e);
      auto item = walk(v, depth + 1);
      if (!item) return item.error();
      out.push_back(std::move(*item));
    }
    return Value(std::move(out));
  }

  Result<Value> walkObject(od::object& object, size_t depth) {
    Object out;
    ZeroOnExit wipe{out};  // what was built when the input is refused
    for (auto field : object) {
      std::string_view key;
      if (auto e = field.unescaped_key().get(key)) return fromSimdjson(e);
      od::value v;
      if (auto e = field.value().get(v)) return fromSimdjson(e);
      auto item = walk(v, depth + 1);
      if (!item) return item.error();
      out.push_back(Member{std::string(key), std::move(*item)});
    }
    if (hasDuplicate(out)) return errors::DuplicateField;
    return Value(std::move(out));
  }

  const char* end_;  // one past the padded input

  static bool hasDuplicate(const Object& members) {
    constexpr size_t kLinearLimit = 16;
    if (members.size() <= kLinearLimit) {
      for (size_t i = 1; i < members.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (members[i].name == members[j].name) return true;
      return false;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(members.size());
    for (const auto& m : members)
      if (!seen.insert(m.name).second) return true;
    return false;
  }
};

// Whether malformed text is a value cut short: blank, or ending inside a string or an open
// bracket. The scanner's own codes do not tell "[1" from "[1] 2".
bool endsEarly(std::string_view text) {
  int64_t depth = 0;
  bool inString = false, escaped = false, any = false, rootDone = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false, rootDone = depth == 0;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (rootDone) return false;  // text after a complete value: malformed, not cut short
    any = true;
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') ++depth;
    else if ((c == ']' || c == '}') && depth > 0) rootDone = --depth == 0;
  }
  return !any || inString || depth > 0;
}

// Running out of memory is std::bad_alloc here as everywhere, never an error name.
Result<Value> parseText(std::string_view text) {
  // The copy simdjson needs (zero padding past the end) is wiped afterwards: the text may carry
  // tokens.
  const size_t capacity = text.size() + simdjson::SIMDJSON_PADDING;
  std::unique_ptr<char[]> padded(new char[capacity]);
  std::span<char> padded_bytes(padded.get(), capacity);
  ZeroOnExit wipe{padded_bytes};
  if (!text.empty()) std::memcpy(padded.get(), text.data(), text.size());
  std::memset(padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  od::parser parser;
  od::document doc;
  if (auto e = parser.iterate(padded.get(), text.size(), capacity).get(doc)) return fromSimdjson(e);
  auto value = Walker(padded.get() + text.size()).walk(doc, 1);
  if (!value) return value.error();
  // A tree refused for what follows it is wiped like one refused inside.
  auto refuse = [&value] {
    zero(*value);
    return errors::SyntaxError;
  };
  switch (value->kind()) {
    case Kind::array:
    case Kind::object: {
      // Past the closing bracket only the end of the text may follow.
      const char* where = nullptr;
      if (doc.current_location().get(where) == simdjson::SUCCESS) return refuse();
      break;
    }
    default: {
      // A root scalar must be the whole text: its token, blanks aside.
      std::string_view token;
      if (rawToken(doc, token) || trimBlanks(token) != trimBlanks(trimLeading(text))) return refuse();
      break;
    }
  }
  return value;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  auto value = parseText(text);
  if (!value && value.error() == errors::SyntaxError && endsEarly(text)) return errors::UnexpectedEndOfInput;
  return value;
}

}  // namespace kelvarin::json
