#include "platform/json/reader.hpp"

#include "platform/ascii.hpp"
#include "platform/json/unescape.hpp"
#include "platform/secret.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvarin::json {

namespace {

namespace od = simdjson::ondemand;

// How a walk fails; named errors only at the end, so that every step returns a byte.
enum class Fault : uint8_t { none, syntax, nesting, duplicate };

Fault faultOf(simdjson::error_code code) {
  switch (code) {
    case simdjson::SUCCESS:
      return Fault::none;
    case simdjson::DEPTH_ERROR:
      return Fault::nesting;
    case simdjson::MEMALLOC:
      throw std::bad_alloc();
    default:
      return Fault::syntax;
  }
}

Error errorOf(Fault fault) {
  switch (fault) {
    case Fault::nesting: return errors::NestingTooDeep;
    case Fault::duplicate: return errors::DuplicateField;
    default: return errors::SyntaxError;
  }
}

// A scanner token runs to the next structural character: its blanks are at its end.
std::string_view trimTrailingBlanks(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r'))
    token.remove_suffix(1);
  return token;
}

std::string_view copy(Arena& arena, std::string_view text) {
  char* out = arena.allocate<char>(text.size());
  std::memcpy(out, text.data(), text.size());
  return {out, text.size()};
}

// RFC 8259 number grammar; the scanner only tells us where a token starts.
bool isJsonNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') ++i;
  else if (ascii::isDigit(t[i])) while (i < n && ascii::isDigit(t[i])) ++i;
  else return false;
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !ascii::isDigit(t[i])) return false;
    while (i < n && ascii::isDigit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !ascii::isDigit(t[i])) return false;
    while (i < n && ascii::isDigit(t[i])) ++i;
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
  for (; i < t.size() && ascii::isDigit(t[i]); ++i) {
    if (t[i] != '0' || seen) { seen = true; ++beforePoint; }
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && ascii::isDigit(t[i]); ++i) {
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

// False for text that is no JSON number.
bool classifyNumber(std::string_view token, Arena& arena, Value& out) {
  token = trimTrailingBlanks(token);
  // Most numbers are short integers: read in the pass that checks them. Up to 18 digits always
  // fit; "-0" is a float and goes the long way.
  const size_t sign = !token.empty() && token[0] == '-' ? 1 : 0;
  if (const size_t digits = token.size() - sign;
      digits >= 1 && digits <= 18 && (token[sign] != '0' || (digits == 1 && sign == 0))) {
    uint64_t magnitude = 0;
    size_t i = sign;
    for (; i < token.size() && ascii::isDigit(token[i]); ++i)
      magnitude = magnitude * 10 + static_cast<uint64_t>(token[i] - '0');
    if (i == token.size()) {
      const auto v = static_cast<int64_t>(magnitude);
      out = Value::ofInt(sign ? -v : v);
      return true;
    }
  }
  if (!isJsonNumber(token)) return false;
  bool integral = token.find_first_of(".eE") == std::string_view::npos;
  if (integral && token != "-0") {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    out = ec == std::errc() && end == token.data() + token.size() ? Value::ofInt(v)
                                                                  : Value::ofNumberText(copy(arena, token));
    return true;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  if (ec == std::errc() && std::isfinite(d)) out = Value::ofFloat(d);
  else if (ec == std::errc::result_out_of_range && !overflows(token)) out = Value::ofFloat(token[0] == '-' ? -0.0 : 0.0);
  else out = Value::ofNumberText(copy(arena, token));
  return true;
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

// The stacks a walk gathers children on, kept with the scanner. Values and member names pass
// through them, so what a walk used of them is wiped when it ends (WipedStacks).
struct Stacks {
  std::vector<Value> values;
  std::vector<Member> members;
  size_t values_used = 0, members_used = 0;  // the most either held since the last wipe
};

struct WipedStacks {
  Stacks& stacks;
  ~WipedStacks() {
    // A refused text leaves what it pushed last on the stacks, beyond the recorded high marks.
    secureZero(stacks.values.data(), std::max(stacks.values_used, stacks.values.size()) * sizeof(Value));
    secureZero(stacks.members.data(), std::max(stacks.members_used, stacks.members.size()) * sizeof(Member));
    stacks.values.clear();
    stacks.members.clear();
    stacks.values_used = stacks.members_used = 0;
  }
};

// Walks the scanner's view of the text depth first. A container's children are gathered on a
// stack shared by the whole document and moved into the arena once, at their final size, when
// the container closes: no container grows in place and nothing is destroyed one by one.
class Walker {
 public:
  Walker(const char* end, Arena& arena, Stacks& stacks, size_t max_nesting)
      : end_(end), max_nesting_(max_nesting), arena_(arena), values_(stacks.values), members_(stacks.members),
        stacks_(stacks) {}

  // Writes the value of `node` into `out`.
  template <class Node>
  Fault walk(Node& node, size_t depth, Value& out) {
    od::json_type type;
    if (auto e = node.type().get(type)) return faultOf(e);
    return walkAs(node, type, depth, out);
  }

 private:
  static bool isContainer(od::json_type type) { return type == od::json_type::array || type == od::json_type::object; }

  // A container's children go on the stacks, so a reference into them does not survive its
  // walk: its value is written to `out` outside them. A scalar is written straight into its slot
  // (going through a copy costs a stall per value: the copy reads what was just written in
  // smaller pieces).
  template <class Node>
  Fault walkAs(Node& node, od::json_type type, size_t depth, Value& out) {
    if (depth > kMaxReaderDepth) return Fault::nesting;
    switch (type) {
      case od::json_type::array: {
        if (depth > max_nesting_) return Fault::nesting;
        od::array array;
        if (auto e = node.get_array().get(array)) return faultOf(e);
        return walkArray(array, depth, out);
      }
      case od::json_type::object: {
        if (depth > max_nesting_) return Fault::nesting;
        od::object object;
        if (auto e = node.get_object().get(object)) return faultOf(e);
        return walkObject(object, depth, out);
      }
      case od::json_type::number: {
        std::string_view token;
        if (auto e = rawToken(node, token)) return faultOf(e);
        return classifyNumber(token, arena_, out) ? Fault::none : Fault::syntax;
      }
      case od::json_type::string: {
        // Decoded by us, not into the parser's own string buffer, which nobody wipes. The token
        // runs from the opening mark to the next structural character: its closing mark is the
        // last one.
        std::string_view token;
        if (auto e = rawToken(node, token)) return faultOf(e);
        od::raw_json_string raw;
        if (auto e = node.get_raw_json_string().get(raw)) return faultOf(e);
        token = trimTrailingBlanks(token);
        const Decoded decoded = token.size() >= 2 && token.back() == '"'
                                    ? unescapeUntil(raw.raw(), token.data() + token.size() - 1, arena_)
                                    : unescapeInto(raw.raw(), available(raw.raw()), arena_);
        if (!decoded.ok()) return Fault::syntax;
        out = Value::ofString(decoded.text());
        return Fault::none;
      }
      case od::json_type::boolean: {
        bool b = false;
        if (auto e = node.get_bool().get(b)) return faultOf(e);
        out = Value::ofBool(b);
        return Fault::none;
      }
      case od::json_type::null: {
        bool isNull = false;
        if (auto e = node.is_null().get(isNull)) return faultOf(e);
        if (!isNull) return Fault::syntax;
        out = Value();
        return Fault::none;
      }
    }
    return Fault::syntax;
  }

  size_t available(const char* from) const { return static_cast<size_t>(end_ - from); }

  // The closing mark of a key whose body starts at `body`, found backwards from its value: blanks,
  // the colon, blanks. Null when the text between is not that (left to the full search).
  static const char* keyEnd(const char* body, const char* value) {
    const char* p = value;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (p > body && blank(p[-1])) --p;
    if (p <= body || p[-1] != ':') return nullptr;
    --p;
    while (p > body && blank(p[-1])) --p;
    if (p <= body || p[-1] != '"') return nullptr;
    return p - 1;
  }

  Fault walkArray(od::array& array, size_t depth, Value& out) {
    const size_t base = values_.size();
    for (auto element : array) {
      od::value v;
      if (auto e = element.get(v)) return faultOf(e);
      od::json_type type;
      if (auto e = v.type().get(type)) return faultOf(e);
      if (isContainer(type)) {
        Value item;
        if (Fault f = walkAs(v, type, depth + 1, item); f != Fault::none) return f;
        values_.push_back(item);
      } else if (Fault f = walkAs(v, type, depth + 1, values_.emplace_back()); f != Fault::none) {
        return f;
      }
    }
    if (values_.size() > stacks_.values_used) stacks_.values_used = values_.size();
    const size_t count = values_.size() - base;
    Value* elements = arena_.allocate<Value>(count);
    std::copy(values_.begin() + static_cast<ptrdiff_t>(base), values_.end(), elements);
    values_.resize(base);
    out = Value::ofArray({elements, count});
    return Fault::none;
  }

  Fault walkObject(od::object& object, size_t depth, Value& out) {
    const size_t base = members_.size();
    for (auto member : object) {
      if (auto e = member.error()) return faultOf(e);
      // Used where it is: a copy of the field costs more than the rest of the member's step.
      od::field& field = const_cast<od::field&>(member.value_unsafe());
      // The key too is decoded into the arena, never into the parser's buffer; it closes where
      // the blanks and the colon before its value begin.
      od::value& v = field.value();
      const char* raw = field.key().raw();
      const char* quote = keyEnd(raw, v.raw_json_token().data());
      const Decoded decoded =
          quote != nullptr ? unescapeUntil(raw, quote, arena_) : unescapeInto(raw, available(raw), arena_);
      if (!decoded.ok()) return Fault::syntax;
      const std::string_view name = decoded.text();
      od::json_type type;
      if (auto e = v.type().get(type)) return faultOf(e);
      if (isContainer(type)) {
        Member m{name, {}};
        if (Fault f = walkAs(v, type, depth + 1, m.value); f != Fault::none) return f;
        members_.push_back(m);
      } else {
        Member& m = members_.emplace_back();
        m.name = name;
        if (Fault f = walkAs(v, type, depth + 1, m.value); f != Fault::none) return f;
      }
    }
    if (members_.size() > stacks_.members_used) stacks_.members_used = members_.size();
    const size_t count = members_.size() - base;
    const Member* first = members_.data() + base;
    if (hasDuplicate(first, count)) return Fault::duplicate;
    Member* copied = arena_.allocate<Member>(count);
    std::copy(first, first + count, copied);
    members_.resize(base);
    out = Value::ofObject({copied, count});
    return Fault::none;
  }

  // Names of one length mostly differ in their first byte: compared before a library call.
  static bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
  }

  static bool hasDuplicate(const Member* members, size_t count) {
    constexpr size_t kLinearLimit = 16;
    if (count <= kLinearLimit) {
      for (size_t i = 1; i < count; ++i)
        for (size_t j = 0; j < i; ++j)
          if (sameName(members[i].name, members[j].name)) return true;
      return false;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (size_t i = 0; i < count; ++i)
      if (!seen.insert(members[i].name).second) return true;
    return false;
  }

  const char* end_;  // one past the padded input
  size_t max_nesting_;  // a container at walk depth d is nested d deep
  Arena& arena_;
  std::vector<Value>& values_;
  std::vector<Member>& members_;
  Stacks& stacks_;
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


// The scanner, the padded copy of the text it reads and the walk's stacks, kept by each thread
// between documents: making them anew costs more than reading a document. They hold nothing of
// the text once a parse is over (the copy and the stacks are wiped, the scanner keeps positions
// only), and texts beyond the limit get their own, so that a thread keeps at most a few times
// the limit.
struct Scanner {
  static constexpr size_t kKeptUpTo = size_t{4} << 20;
  od::parser parser;
  Stacks stacks;
  std::unique_ptr<char[]> padded;
  size_t capacity = 0;

  // The text, copied and zero-padded as simdjson needs; wiped again by its caller.
  char* copyOf(std::string_view text) {
    const size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (need > capacity) {
      padded.reset(new char[need]);
      capacity = need;
    }
    if (!text.empty()) std::memcpy(padded.get(), text.data(), text.size());
    std::memset(padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return padded.get();
  }
};

Scanner& scannerFor(std::string_view text, std::optional<Scanner>& own) {
  static thread_local Scanner kept;
  if (text.size() <= Scanner::kKeptUpTo) return kept;
  return own.emplace();
}

// Running out of memory is std::bad_alloc here as everywhere, never an error name.
Result<Document> parseText(std::string_view text, size_t max_nesting) {
  std::optional<Scanner> own;
  Scanner& scanner = scannerFor(text, own);
  // The copy may carry tokens: wiped on every way out.
  char* padded = scanner.copyOf(text);
  std::span<char> copied(padded, text.size());
  ZeroOnExit wipe_copy{copied};
  od::parser& parser = scanner.parser;
  od::document doc;
  if (auto e = parser.iterate(padded, text.size(), scanner.capacity).get(doc)) return errorOf(faultOf(e));
  // Every exit below releases the arena, and with it whatever part of the tree was built. A tree
  // takes a few times the bytes of its text.
  Arena arena(text.size() <= SIZE_MAX / 4 ? text.size() * 4 : SIZE_MAX);
  WipedStacks wipe_stacks{scanner.stacks};
  Value value;
  if (Fault f = Walker(padded + text.size(), arena, scanner.stacks, max_nesting).walk(doc, 1, value); f != Fault::none)
    return errorOf(f);
  switch (value.kind()) {
    case Kind::array:
    case Kind::object: {
      // Past the closing bracket only the end of the text may follow.
      const char* where = nullptr;
      if (doc.current_location().get(where) == simdjson::SUCCESS) return errors::SyntaxError;
      break;
    }
    default: {
      // A root scalar must be the whole text: its token, blanks aside.
      std::string_view token;
      if (rawToken(doc, token) || trimTrailingBlanks(token) != trimTrailingBlanks(trimLeading(text)))
        return errors::SyntaxError;
      break;
    }
  }
  return Document(value, std::move(arena));
}

}  // namespace

Result<Document> parse(std::string_view text) { return parse(text, kMaxReaderDepth); }

Result<Document> parse(std::string_view text, size_t max_nesting) {
  auto value = parseText(text, max_nesting);
  if (!value && value.error() == errors::SyntaxError && endsEarly(text)) return errors::UnexpectedEndOfInput;
  return value;
}

}  // namespace kelvarin::json
