#include "tests/host/value.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelvarin::host {

size_t decodeUtf8Into(std::string_view bytes, char32_t* out, bool* valid) {
  char32_t* const start = out;
  bool ok = true;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    // Plain ASCII eight bytes at a time, as the engine's parser takes it.
    while (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080u) break;
      for (int k = 0; k < 8; ++k) out[k] = static_cast<unsigned char>(bytes[i + k]);
      out += 8;
      i += 8;
    }
    if (i >= n) break;
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      *out++ = c;
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((c >> 5) == 6) extra = 1, cp = c & 0x1F;
    else if ((c >> 4) == 14) extra = 2, cp = c & 0x0F;
    else if ((c >> 3) == 30) extra = 3, cp = c & 0x07;
    bool bad = extra == 0 || i + static_cast<size_t>(extra) >= n;
    for (int k = 1; !bad && k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc >> 6) != 2) bad = true;
      cp = (cp << 6) | (cc & 0x3F);
    }
    constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (!bad && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) bad = true;
    if (bad) {
      ok = false;
      *out++ = 0xFFFD;
      ++i;
      continue;
    }
    *out++ = cp;
    i += extra + 1;
  }
  if (valid) *valid = ok;
  return static_cast<size_t>(out - start);
}

std::u32string decodeUtf8(std::string_view bytes, bool* valid) {
  std::u32string out(bytes.size(), U'\0');
  out.resize(decodeUtf8Into(bytes, out.data(), valid));
  return out;
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::string(std::string_view utf8) {
  Value x;
  x.type = Type::string;
  x.s = decodeUtf8(utf8, nullptr);
  return x;
}

std::string Value::utf8() const { return encodeUtf8(s); }

const Value* Value::get(std::string_view key) const {
  for (const auto& [k, v] : dict)
    if (k.type == Type::string && k.utf8() == key) return &v;
  return nullptr;
}

std::vector<std::string> Value::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : dict) out.push_back(entry.first.utf8());
  return out;
}

std::string Value::describe() const {
  switch (type) {
    case Type::nil: return "null";
    case Type::boolean: return b ? "true" : "false";
    case Type::integer: return std::to_string(i);
    case Type::floating: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%g", f);
      return buffer;
    }
    case Type::string: return "\"" + utf8() + "\"";
    case Type::string_name: return "&\"" + utf8() + "\"";
    case Type::array: {
      std::string out = "[";
      for (size_t k = 0; k < array.size(); ++k) out += (k ? ", " : "") + array[k].describe();
      return out + "]";
    }
    case Type::dictionary: {
      std::string out = "{";
      for (size_t k = 0; k < dict.size(); ++k)
        out += (k ? ", " : "") + dict[k].first.describe() + ": " + dict[k].second.describe();
      return out + "}";
    }
    default: return "<object>";
  }
}

}  // namespace kelvarin::host
