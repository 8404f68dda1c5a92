// Engine values as the tests see them: deep copies of what the library handed the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::host {

enum class Type : int32_t { nil = 0, boolean = 1, integer = 2, floating = 3, string = 4, string_name = 21,
                            object = 24, dictionary = 27, array = 28 };

struct Value {
  Type type = Type::nil;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::u32string s;  // string and string_name
  std::vector<Value> array;
  std::vector<std::pair<Value, Value>> dict;  // insertion order

  // Defined where Value is complete: the members hold Values themselves.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value nil() { return {}; }
  static Value boolean(bool v) { Value x; x.type = Type::boolean; x.b = v; return x; }
  static Value integer(int64_t v) { Value x; x.type = Type::integer; x.i = v; return x; }
  static Value floating(double v) { Value x; x.type = Type::floating; x.f = v; return x; }
  static Value string(std::string_view utf8);
  static Value string32(std::u32string text) { Value x; x.type = Type::string; x.s = std::move(text); return x; }
  static Value stringName(std::string_view utf8) { Value x = string(utf8); x.type = Type::string_name; return x; }

  std::string utf8() const;  // of a string or string_name
  // The entry of a dictionary under a String key, or null.
  const Value* get(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::string describe() const;  // for failure messages and the demo's output
};

std::u32string decodeUtf8(std::string_view bytes, bool* valid);
// The same into `out`, which has room for bytes.size() characters; returns how many it wrote.
size_t decodeUtf8Into(std::string_view bytes, char32_t* out, bool* valid);
std::string encodeUtf8(std::u32string_view text);

}  // namespace kelvarin::host
